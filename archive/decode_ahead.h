// The archive as Restore reads it: record after record, and the chunks of
// each data segment decoded. With one thread everything is read and decoded
// on the calling thread at the moment it is asked for. With more, workers
// read the open volume ahead and decode its blocks, so that the calling
// thread only writes files, runs the message pump and raises the events.
//
// Nothing the workers do is observable. They read exactly what the calling
// thread would read, in the same order, from the volume the calling thread
// opened, and stop at the end marker and at a volume link: the next volume
// is asked for, looked for and opened by the calling thread in its turn.
// A read or a block that fails is kept and raised in its turn, in the
// same place and with the same exception as on one thread; nothing is read
// after it. Work done ahead of a cancellation or a failure is dropped, and
// the workers are stopped and joined before the volume is closed and
// before this object goes.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "stowpak/env.h"
#include "util/ordered_pipeline.h"

namespace stowpak {

class DecodeAhead {
public:
    // threads is 1 for everything on the calling thread; the workers never
    // call env, only read the volume streams it opened.
    DecodeAhead(Env& env, unsigned threads);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Opens the first volume and reads the archive header.
    ArchiveHeader Open(const std::string& firstVolume);
    // The next record where a name length stands.
    ArchiveRecord Next();

    // The data segment that follows an entry header or starts a further
    // volume: its magic and length (EInvalidArchiveType, EReadError).
    void BeginSegment();
    // Whether the segment holds another chunk.
    bool More() const;
    struct Chunk {
        const std::uint8_t* data = nullptr;  // the decoded bytes (extract only)
        std::uint16_t length = 0;            // their count
    };
    // The segment's next chunk. extract: decoded, raising the codec's
    // failure for a block that does not decode; otherwise only its decoded
    // length, 0 for a block that would not decode (its data is not wanted).
    // The bytes stay valid until the next call.
    Chunk NextChunk(bool extract);

    // After BeginSegment raised ECutSegment: stops the workers and decodes,
    // on the calling thread, the chunks that follow in the volume into
    // target, up to the first that is not whole (the volume ends inside
    // it) or does not decode. Returns the count of bytes written.
    std::uint64_t SalvageChunks(TStream& target);

    bool VolumeOpen() const { return reader_.VolumeOpen(); }
    // Stops the workers, then closes the volume.
    void CloseVolume();
    std::string CheckedLinkTarget(const ArchiveRecord& link) const { return reader_.CheckedLinkTarget(link); }
    std::uint32_t VolumeNumber() const { return reader_.VolumeNumber(); }
    // Opens the volume a link led to; the next thing read from it is its
    // first data segment.
    void OpenVolume(const std::string& name);

private:
    enum class Expect { Record, Segment, Chunk, Nothing };

    // One thing read from the volume, in its order.
    struct Unit {
        Expect kind = Expect::Record;
        ArchiveRecord record;
        bool more = false;  // Segment, Chunk: another chunk follows
        std::uint16_t blockLength = 0;
        std::uint16_t decodedLength = 0;
        std::size_t offset = 0;          // Chunk: of its block and decoded bytes in the item
        std::exception_ptr error;        // the read failed
        std::exception_ptr decodeError;  // the block does not decode
    };
    // What a worker reads in one go: a run of units, up to kChunksPerItem
    // chunks with room for each block and its decoded bytes. Small files
    // come several to an item, so that handing items over costs little
    // per file. Made once per slot and reused.
    static constexpr std::size_t kChunksPerItem = 4;
    static constexpr std::size_t kUnitsPerItem = 64;
    struct Item {
        std::vector<Unit> units;
        std::size_t chunks = 0;
        std::unique_ptr<std::uint8_t[]> blocks;   // kChunksPerItem blocks
        std::unique_ptr<std::uint8_t[]> decoded;  // their decoded bytes
    };

    void ReadUnit(Unit& unit, std::uint8_t* block);
    bool Fill(Item& item);
    void Work(Item& item);
    void Start(Expect first);
    void Stop();
    // The next unit, which must be of that kind; raises its read failure.
    Unit& Take(Expect kind);

    ArchiveReader reader_;
    const unsigned threads_;
    // What comes next in the volume, and the segment being read: the
    // filling worker's, and the calling thread's with one thread.
    Expect expect_ = Expect::Nothing;
    std::optional<SegmentReader> segment_;
    // One thread: the buffers of the one chunk, read when asked for.
    std::unique_ptr<std::uint8_t[]> block_, decoded_;
    // More threads: the pipeline over the open volume, the item the
    // calling thread holds and the next unit of it to take.
    std::unique_ptr<OrderedPipeline<Item>> pipeline_;
    Item* held_ = nullptr;
    std::size_t nextUnit_ = 0;
    bool more_ = false;
};

}  // namespace stowpak
