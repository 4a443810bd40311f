// The sources of a backup, opened, read and compressed ahead of their turn
// on worker threads, so that the calling thread only writes chunks, runs
// the message pump and raises the events.
//
// Nothing the workers do is observable: they open the selected files in
// selection order (across file boundaries, a bounded number ahead), read
// each in chunks exactly as the calling thread would (up to 32773 bytes,
// never past the size at opening, ending at a short read) and compress
// them. Every decision stays with the calling thread at the file's turn:
// whether the name is still a file, whether it is one of the archive's own
// volumes, whether to store it at all. A file the workers could not open
// is opened again by the calling thread at its turn, which then meets (and
// reports) the failure itself exactly as without workers. Work done ahead
// for a file that is passed over, or after a cancellation or failure, is
// thrown away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stowpak/env.h"
#include "stowpak/lzrw1kh.h"
#include "util/ordered_pipeline.h"

namespace stowpak {

// A name of a backup's selection, and whether it was a regular file when
// the search found it (links followed).
struct TSelected {
    std::string name;
    bool file = false;
    std::int64_t searchSize = 0;  // the size the search gave, where it gave one
};

// Fills up to count bytes, reading again after a short read; returns fewer
// than count only at the end of the source.
std::size_t ReadUpTo(TStream& source, std::uint8_t* buffer, std::size_t count);

// The state of an open stream from the fstat its opening made, asking the
// system again only for streams that cannot tell.
bool StateOfOpen(Env& env, TStream& stream, TFileState& state);

// What the totals count for a selected name: the size one open and its
// fstat report. A name the search found to be a file is opened at once and
// looked up again only when that fails; anything else is opened only once
// it has become a file, so no device is ever opened. 0 for a name that is
// no regular file; a file that exists but cannot be opened raises the
// open's failure, unchanged, unless passOver: it then counts 0.
std::int64_t SizeForTotals(Env& env, const TSelected& entry, bool passOver = false);

// Calls work(i) for every i below count, on threads workers when more than
// one, and done(i, its result) on the calling thread in the order of i. A
// failure raised by work is raised here in its turn, after done for every
// i before it, and nothing after it is done. Without threads to be had it
// all runs on the calling thread.
void ForEachInBatches(std::size_t count, unsigned threads, const std::function<std::int64_t(std::size_t)>& work,
                      const std::function<void(std::size_t, std::int64_t)>& done);

// Adds the sizes of the whole selection to total, on threads workers when
// more than one. A failure is that of the first failing name in selection
// order, with the sizes of the names before it added, as one thread leaves
// it; with passOver, a file that cannot be opened counts 0 instead.
void AddSizes(Env& env, const std::vector<TSelected>& selection, unsigned threads, std::int64_t& total,
              bool passOver = false);

class ReadAhead {
public:
    // Starts threads workers over the selection, which must outlive this
    // object and not change; none with one thread or where no thread can
    // be started (the caller then reads the files itself).
    static std::unique_ptr<ReadAhead> Start(Env& env, const std::vector<TSelected>& selection, unsigned threads);
    // Stops the workers and waits for them; closes every file they opened
    // and nobody took.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    struct Opened {
        // Null when the workers could not open the name as a regular file:
        // the caller opens it itself.
        std::shared_ptr<TStream> stream;
        TFileState state;
        bool haveState = false;
        std::int64_t size = 0;  // the size at opening
    };
    // The file of selection entry index at its turn; indexes only grow.
    // Whatever was read ahead for entries before it is dropped.
    Opened Open(std::size_t index);
    // Drops what was read ahead of the file Open gave last: the caller
    // reads it itself.
    void Drop();

    struct Chunk {
        const std::uint8_t* block = nullptr;
        std::uint16_t blockLength = 0;
        std::size_t read = 0;                // bytes read; 0 when the file ended early
        const std::uint8_t* data = nullptr;  // the bytes read
    };
    // The next chunk of the file opened last, valid until the next call;
    // raises the read's failure in its turn.
    Chunk Next();

private:
    ReadAhead(Env& env, const std::vector<TSelected>& selection, unsigned threads);

    struct Item {
        std::size_t entry = 0;
        bool start = false;  // the entry's first item: carries its opening
        Opened opened;
        bool hasChunk = false;
        std::size_t read = 0;
        std::uint16_t blockLength = 0;
        std::exception_ptr readError;
        std::unique_ptr<std::uint8_t[]> input;
        std::unique_ptr<std::uint8_t[]> output;
    };
    bool Fill(Item& item);
    void Work(Item& item, unsigned worker);
    void ReleaseHeld();

    Env& env_;
    const std::vector<TSelected>& selection_;
    // The fill cursor, used under the pipeline's fill lock only: the next
    // entry to open, and the file being read with what is left of it.
    std::size_t nextEntry_ = 0;
    std::shared_ptr<TStream> reading_;
    std::size_t readingEntry_ = 0;
    std::int64_t left_ = 0;
    // A codec table per worker: blocks do not depend on which one is used.
    std::vector<std::unique_ptr<std::int16_t[]>> tables_;
    // Entries before this one are passed over: set by the calling thread,
    // read by the fill cursor.
    std::atomic<std::size_t> passedBefore_{0};
    // The calling thread's side.
    std::size_t opened_ = 0;     // the entry opened last
    Item* held_ = nullptr;       // handed out by the pipeline, not yet released
    bool firstPending_ = false;  // held_ is a start item whose chunk is still to come
    // Last, so that it stops (and joins its threads) before the rest goes.
    std::unique_ptr<OrderedPipeline<Item>> pipeline_;
};

}  // namespace stowpak
