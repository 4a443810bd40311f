#include "archive/decode_ahead.h"

#include <stdexcept>
#include <system_error>

#include "stowpak/lzrw1kh.h"

namespace stowpak {

namespace {

// Enough items that a worker finds room while the calling thread writes a
// file, few enough that what is in flight stays near 1 MB (two 32783-byte
// buffers a chunk): 16 for two threads.
std::size_t SlotsFor(unsigned threads) { return 8 + 4 * static_cast<std::size_t>(threads); }

// A record or a segment's start costs a few small reads from the volume's
// buffer: a worker reads several of them in a row, and a big chunk alone.
constexpr std::size_t kCostOfARecord = 1024;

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
    if (threads_ <= 1) return;
    expect_ = first;
    try {
        pipeline_ = std::make_unique<OrderedPipeline<Item>>(
            threads_, SlotsFor(threads_), [this](Item& item) { return Fill(item); },
            [this](Item& item, unsigned) { Work(item); },
            [](const Item& item) { return item.kind == Expect::Chunk ? item.blockLength : kCostOfARecord; },
            kMaxChunk);
    } catch (const std::system_error&) {
        // No thread to be had: this volume is read on the calling thread.
        pipeline_.reset();
    }
}

void DecodeAhead::Stop() {
    held_ = nullptr;
    pipeline_.reset();  // stops and joins the workers
    segment_.reset();
    expect_ = Expect::Nothing;
}

// --- The workers' side, under the pipeline's fill lock ---

void DecodeAhead::ReadNext(Item& item) {
    switch (item.kind) {
        case Expect::Record:
            item.record = reader_.Next();
            if (item.record.Kind == RecordKind::Entry) {
                expect_ = Expect::Segment;
            } else if (item.record.Kind != RecordKind::Skipped) {
                // The end marker, or a volume link: the calling thread
                // decides what comes next.
                expect_ = Expect::Nothing;
            }
            return;
        case Expect::Segment:
            segment_.emplace(reader_.Volume());
            item.more = segment_->More();
            break;
        case Expect::Chunk:
            if (!item.block) {
                item.block = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
                item.decoded = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
            }
            item.blockLength = segment_->ReadChunk(item.block.get());
            item.more = segment_->More();
            break;
        case Expect::Nothing:
            return;
    }
    expect_ = item.more ? Expect::Chunk : Expect::Record;
}

bool DecodeAhead::Fill(Item& item) {
    if (expect_ == Expect::Nothing) return false;
    item.kind = expect_;
    item.more = false;
    item.error = nullptr;
    item.decodeError = nullptr;
    try {
        ReadNext(item);
    } catch (...) {
        // Raised in its turn; nothing is read after a failed read.
        item.error = std::current_exception();
        expect_ = Expect::Nothing;
    }
    return true;
}

void DecodeAhead::Work(Item& item) {
    if (item.kind != Expect::Chunk || item.error) return;
    try {
        item.decodedLength = DecompressBlock(item.block.get(), item.decoded.get(), item.blockLength, kBufferSize);
    } catch (...) {
        item.decodeError = std::current_exception();
    }
}

// --- The calling thread's side ---

void DecodeAhead::ReleaseHeld() {
    if (!held_) return;
    held_ = nullptr;
    pipeline_->Release();
}

DecodeAhead::Item& DecodeAhead::Take(Expect kind) {
    ReleaseHeld();
    Item* item = pipeline_->Next();
    if (!item || item->kind != kind) throw std::logic_error("restore read-ahead lost its place in the archive");
    held_ = item;
    if (item->error) std::rethrow_exception(item->error);
    return *item;
}

ArchiveRecord DecodeAhead::Next() {
    if (!pipeline_) return reader_.Next();
    ArchiveRecord record = Take(Expect::Record).record;
    ReleaseHeld();
    return record;
}

void DecodeAhead::BeginSegment() {
    if (!pipeline_) {
        segment_.emplace(reader_.Volume());
        return;
    }
    more_ = Take(Expect::Segment).more;
    ReleaseHeld();
}

bool DecodeAhead::More() const {
    if (pipeline_) return more_;
    return segment_ && segment_->More();
}

DecodeAhead::Chunk DecodeAhead::NextChunk(bool extract) {
    if (!pipeline_) {
        if (!direct_.block) {
            direct_.block = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
            direct_.decoded = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        }
        const std::uint16_t blockLength = segment_->ReadChunk(direct_.block.get());
        if (extract) {
            return {direct_.decoded.get(),
                    DecompressBlock(direct_.block.get(), direct_.decoded.get(), blockLength, kBufferSize)};
        }
        try {
            return {nullptr, DecodedLength(direct_.block.get(), blockLength, kBufferSize)};
        } catch (const ELzrw1KHDamagedBlock&) {
            return {nullptr, 0};
        }
    }
    Item& item = Take(Expect::Chunk);
    more_ = item.more;
    if (item.decodeError) {
        if (extract) std::rethrow_exception(item.decodeError);
        // As on one thread: a damaged block passed over counts nothing;
        // any other failure is raised.
        try {
            std::rethrow_exception(item.decodeError);
        } catch (const ELzrw1KHDamagedBlock&) {
            return {nullptr, 0};
        }
    }
    return {extract ? item.decoded.get() : nullptr, item.decodedLength};
}

}  // namespace stowpak
