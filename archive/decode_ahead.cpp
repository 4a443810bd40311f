#include "archive/decode_ahead.h"

#include <stdexcept>

#include "stowpak/lzrw1kh.h"

namespace stowpak {

namespace {

// Items in flight: enough that a worker finds room while the calling thread
// writes, few enough that they stay near a MB (an item holds four blocks
// and their decoded bytes, 256 KB): 6 for two threads.
std::size_t SlotsFor(unsigned threads) { return 2 + 2 * static_cast<std::size_t>(threads); }

}  // namespace

DecodeAhead::DecodeAhead(Env& env, unsigned threads) : reader_(env), threads_(threads) {}

DecodeAhead::~DecodeAhead() { Stop(); }

ArchiveHeader DecodeAhead::Open(const std::string& firstVolume) {
    ArchiveHeader header = reader_.Open(firstVolume);
    Start(Expect::Record);
    return header;
}

void DecodeAhead::OpenVolume(const std::string& name) {
    reader_.OpenVolume(name);
    Start(Expect::Segment);
}

void DecodeAhead::CloseVolume() {
    Stop();
    reader_.CloseVolume();
}

void DecodeAhead::Start(Expect first) {
    expect_ = first;
    // With one thread, or none to be had, this volume is read on the
    // calling thread.
    pipeline_ = StartPipeline<Item>(
        threads_, SlotsFor(threads_), [this](Item& item) { return Fill(item); },
        [this](Item& item, unsigned) { Work(item); });
}

void DecodeAhead::Stop() {
    held_ = nullptr;
    pipeline_.reset();  // stops and joins the workers
    segment_.reset();
    expect_ = Expect::Nothing;
}

// --- The workers' side, under the pipeline's fill lock ---

void DecodeAhead::ReadUnit(Unit& unit, std::uint8_t* block) {
    switch (unit.kind) {
        case Expect::Record:
            unit.record = reader_.Next();
            if (unit.record.Kind == RecordKind::Entry) {
                expect_ = Expect::Segment;
            } else if (unit.record.Kind != RecordKind::Skipped) {
                // The end marker, or a volume link: the calling thread
                // decides what comes next.
                expect_ = Expect::Nothing;
            }
            return;
        case Expect::Segment:
            segment_.emplace(reader_.Volume());
            unit.more = segment_->More();
            break;
        case Expect::Chunk:
            unit.blockLength = segment_->ReadChunk(block);
            unit.more = segment_->More();
            break;
        case Expect::Nothing: return;
    }
    expect_ = unit.more ? Expect::Chunk : Expect::Record;
}

bool DecodeAhead::Fill(Item& item) {
    if (expect_ == Expect::Nothing) return false;
    if (!item.blocks) {
        item.units.reserve(kUnitsPerItem);
        item.blocks = std::make_unique_for_overwrite<std::uint8_t[]>(kChunksPerItem * kBufferSize);
        item.decoded = std::make_unique_for_overwrite<std::uint8_t[]>(kChunksPerItem * kBufferSize);
    }
    item.units.clear();
    item.chunks = 0;
    while (expect_ != Expect::Nothing && item.units.size() < kUnitsPerItem &&
           (expect_ != Expect::Chunk || item.chunks < kChunksPerItem)) {
        Unit& unit = item.units.emplace_back();
        unit.kind = expect_;
        unit.offset = item.chunks * kBufferSize;
        try {
            ReadUnit(unit, item.blocks.get() + unit.offset);
        } catch (...) {
            // Raised in its turn; nothing is read after a failed read.
            unit.error = std::current_exception();
            expect_ = Expect::Nothing;
        }
        if (unit.kind == Expect::Chunk) ++item.chunks;
    }
    return true;
}

void DecodeAhead::Work(Item& item) {
    for (Unit& unit : item.units) {
        if (unit.kind != Expect::Chunk || unit.error) continue;
        try {
            unit.decodedLength = DecompressBlock(item.blocks.get() + unit.offset, item.decoded.get() + unit.offset,
                                                 unit.blockLength, kBufferSize);
        } catch (...) {
            unit.decodeError = std::current_exception();
        }
    }
}

// --- The calling thread's side ---

DecodeAhead::Unit& DecodeAhead::Take(Expect kind) {
    if (!held_ || nextUnit_ == held_->units.size()) {
        if (held_) {
            held_ = nullptr;
            pipeline_->Release();
        }
        held_ = pipeline_->Next();
        nextUnit_ = 0;
        if (!held_ || held_->units.empty()) throw std::logic_error("restore read-ahead lost its place in the archive");
    }
    Unit& unit = held_->units[nextUnit_++];
    if (unit.kind != kind) throw std::logic_error("restore read-ahead lost its place in the archive");
    if (unit.error) std::rethrow_exception(unit.error);
    return unit;
}

ArchiveRecord DecodeAhead::Next() {
    if (!pipeline_) return reader_.Next();
    return Take(Expect::Record).record;
}

void DecodeAhead::BeginSegment() {
    if (!pipeline_) {
        segment_.emplace(reader_.Volume());
        return;
    }
    more_ = Take(Expect::Segment).more;
}

bool DecodeAhead::More() const {
    if (pipeline_) return more_;
    return segment_ && segment_->More();
}

DecodeAhead::Chunk DecodeAhead::NextChunk(bool extract) {
    if (!pipeline_) {
        if (!block_) {
            block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
            decoded_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        }
        const std::uint16_t blockLength = segment_->ReadChunk(block_.get());
        if (extract) return {decoded_.get(), DecompressBlock(block_.get(), decoded_.get(), blockLength, kBufferSize)};
        try {
            return {nullptr, DecodedLength(block_.get(), blockLength, kBufferSize)};
        } catch (const ELzrw1KHDamagedBlock&) {
            return {nullptr, 0};
        }
    }
    Unit& unit = Take(Expect::Chunk);
    more_ = unit.more;
    if (unit.decodeError) {
        if (extract) std::rethrow_exception(unit.decodeError);
        // As on one thread: a damaged block passed over counts nothing;
        // any other failure is raised.
        try {
            std::rethrow_exception(unit.decodeError);
        } catch (const ELzrw1KHDamagedBlock&) {
            return {nullptr, 0};
        }
    }
    return {extract ? held_->decoded.get() + unit.offset : nullptr, unit.decodedLength};
}

std::uint64_t DecodeAhead::SalvageChunks(TStream& target) {
    // The workers read nothing after the failed segment start, so the
    // volume stands where its first chunk begins, as it does on one thread.
    Stop();
    if (!block_) {
        block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        decoded_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    }
    TStream& volume = reader_.Volume();
    std::uint64_t written = 0;
    while (volume.Remaining() >= 4) {
        const std::int32_t length = ReadInt32(volume);
        // A length no writer produces is no chunk: what follows is not data.
        if (!IsBlockLength(length) || length > volume.Remaining()) break;
        volume.ReadBuffer(block_.get(), static_cast<std::size_t>(length));
        std::uint16_t n = 0;
        try {
            n = DecompressBlock(block_.get(), decoded_.get(), static_cast<std::uint16_t>(length), kBufferSize);
        } catch (const ELzrw1KHDamagedBlock&) {
            break;
        }
        target.WriteBuffer(decoded_.get(), n);
        written += n;
    }
    return written;
}

}  // namespace stowpak
