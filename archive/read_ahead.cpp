#include "archive/read_ahead.h"

#include <algorithm>
#include <stdexcept>

namespace stowpak {

namespace {

std::vector<std::unique_ptr<std::int16_t[]>> MakeTables(unsigned threads) {
    std::vector<std::unique_ptr<std::int16_t[]>> tables;
    for (unsigned i = 0; i < threads; ++i) tables.push_back(std::make_unique<std::int16_t[]>(kHashTableSlots));
    return tables;
}

// Enough items that a worker always finds room while the calling thread
// writes, few enough that what is in flight stays well under a few MB
// (two 32783-byte buffers an item): 16 for two threads, 1 MB.
std::size_t SlotsFor(unsigned threads) { return 8 + 4 * static_cast<std::size_t>(threads); }

// What filling an item costs besides its bytes: an open, a status query,
// a close. Small files are filled several in a row, big ones one chunk at
// a time.
constexpr std::size_t kCostOfAFile = 4096;

}  // namespace

std::size_t ReadUpTo(TStream& source, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t got = source.Read(buffer + done, count - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool StateOfOpen(Env& env, TStream& stream, TFileState& state) {
    return stream.StateAtOpen(state) || env.GetFileState(stream, state);
}

std::int64_t SizeForTotals(Env& env, const TSelected& entry, bool passOver) {
    if (!entry.file && !env.FileExists(entry.name)) return 0;
    std::unique_ptr<TStream> file;
    try {
        file = env.OpenRead(entry.name);
    } catch (const std::exception&) {
        if (passOver || !env.FileExists(entry.name)) return 0;  // or deleted since the selection
        throw;
    }
    TFileState state;
    if (!StateOfOpen(env, *file, state)) return file->Size();
    return state.Regular ? state.Size : 0;
}

void ForEachInBatches(std::size_t count, unsigned threads, const std::function<std::int64_t(std::size_t)>& work,
                      const std::function<void(std::size_t, std::int64_t)>& done) {
    auto oneByOne = [&] {
        for (std::size_t i = 0; i < count; ++i) done(i, work(i));
    };
    // Items in batches, so that a batch is worth handing to a thread.
    constexpr std::size_t kBatch = 128;
    struct Batch {
        std::size_t first = 0, count = 0;
        std::int64_t results[kBatch];
        std::exception_ptr failure;
    };
    std::size_t next = 0;
    auto fill = [&](Batch& b) {
        if (next == count) return false;
        b.first = next;
        b.count = std::min(kBatch, count - next);
        next += b.count;
        return true;
    };
    auto measure = [&](Batch& b, unsigned) {
        b.failure = nullptr;
        for (std::size_t i = 0; i < b.count; ++i) {
            try {
                b.results[i] = work(b.first + i);
            } catch (...) {
                // Kept for its turn on the calling thread; the batch ends here.
                b.failure = std::current_exception();
                b.count = i;
                return;
            }
        }
    };
    auto pipeline = StartPipeline<Batch>(threads, 2 * threads, fill, measure);
    if (!pipeline) return oneByOne();  // one thread, or no threads to be had; nothing is done yet
    while (Batch* b = pipeline->Next()) {
        for (std::size_t i = 0; i < b->count; ++i) done(b->first + i, b->results[i]);
        if (b->failure) std::rethrow_exception(b->failure);
        pipeline->Release();
    }
}

void AddSizes(Env& env, const std::vector<TSelected>& selection, unsigned threads, std::int64_t& total, bool passOver) {
    ForEachInBatches(
        selection.size(), threads, [&](std::size_t i) { return SizeForTotals(env, selection[i], passOver); },
        [&](std::size_t, std::int64_t bytes) { total += bytes; });
}

ReadAhead::ReadAhead(Env& env, const std::vector<TSelected>& selection, unsigned threads)
    : env_(env),
      selection_(selection),
      tables_(MakeTables(threads)),
      pipeline_(StartPipeline<Item>(
          threads, SlotsFor(threads), [this](Item& item) { return Fill(item); },
          [this](Item& item, unsigned worker) { Work(item, worker); },
          [](const Item& item) { return item.read + (item.start ? kCostOfAFile : 0); }, kMaxChunk)) {}

std::unique_ptr<ReadAhead> ReadAhead::Start(Env& env, const std::vector<TSelected>& selection, unsigned threads) {
    std::unique_ptr<ReadAhead> ahead(new ReadAhead(env, selection, threads));
    if (!ahead->pipeline_) return nullptr;
    return ahead;
}

ReadAhead::~ReadAhead() {
    if (pipeline_) pipeline_->Stop();
}

bool ReadAhead::Fill(Item& item) {
    item.start = false;
    item.opened = Opened();
    item.hasChunk = false;
    item.read = 0;
    item.readError = nullptr;

    // A file the calling thread has passed over is read no further.
    if (reading_ && readingEntry_ < passedBefore_.load(std::memory_order_relaxed)) reading_.reset();
    if (!reading_) {
        if (nextEntry_ == selection_.size()) return false;
        item.entry = nextEntry_++;
        item.start = true;
        const TSelected& entry = selection_[item.entry];
        // Only a name that is a file is opened, as at its turn: a device is
        // never opened, not even ahead. Any failure here is left for the
        // calling thread to meet again at the file's turn.
        try {
            if (!entry.file && !env_.FileExists(entry.name)) return true;
            std::shared_ptr<TStream> stream = env_.OpenRead(entry.name);
            Opened& o = item.opened;
            o.haveState = StateOfOpen(env_, *stream, o.state);
            if (o.haveState && !o.state.Regular) return true;
            o.size = o.haveState ? o.state.Size : stream->Size();
            o.stream = stream;
            if (o.size > 0) {
                reading_ = std::move(stream);
                readingEntry_ = item.entry;
                left_ = o.size;
            }
        } catch (...) {
            item.opened = Opened();
            return true;
        }
        if (!reading_) return true;
    } else {
        item.entry = readingEntry_;
    }

    // One chunk, exactly as the calling thread reads it: never more than
    // the size at opening, and a short read ends the file.
    if (!item.input) {
        item.input = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
        item.output = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    }
    item.hasChunk = true;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, kMaxChunk));
    try {
        item.read = ReadUpTo(*reading_, item.input.get(), want);
    } catch (...) {
        item.readError = std::current_exception();
        reading_.reset();
        return true;
    }
    left_ -= static_cast<std::int64_t>(item.read);
    if (item.read < want || left_ <= 0) reading_.reset();
    return true;
}

void ReadAhead::Work(Item& item, unsigned worker) {
    if (!item.hasChunk || item.readError || item.read == 0) return;
    item.blockLength = CompressBlock(item.input.get(), item.output.get(), static_cast<std::uint16_t>(item.read),
                                     tables_[worker].get());
}

void ReadAhead::ReleaseHeld() {
    if (!held_) return;
    held_ = nullptr;
    firstPending_ = false;
    pipeline_->Release();
}

ReadAhead::Opened ReadAhead::Open(std::size_t index) {
    ReleaseHeld();
    passedBefore_.store(index, std::memory_order_relaxed);
    for (;;) {
        Item* item = pipeline_->Next();
        if (!item || item->entry > index) throw std::logic_error("read-ahead lost its place in the selection");
        held_ = item;
        if (item->entry < index || !item->start) {
            // An entry passed over: its work is dropped, its file closed.
            item->opened = Opened();
            ReleaseHeld();
            continue;
        }
        opened_ = index;
        Opened opened = std::move(item->opened);
        item->opened = Opened();
        if (item->hasChunk) {
            firstPending_ = true;
        } else {
            ReleaseHeld();
        }
        return opened;
    }
}

void ReadAhead::Drop() {
    ReleaseHeld();
    // The filler reads it no further; its items are passed over by the
    // next Open.
    passedBefore_.store(opened_ + 1, std::memory_order_relaxed);
}

ReadAhead::Chunk ReadAhead::Next() {
    if (!firstPending_) {
        ReleaseHeld();
        held_ = pipeline_->Next();
    }
    firstPending_ = false;
    if (!held_ || held_->entry != opened_ || !held_->hasChunk)
        throw std::logic_error("read-ahead has no chunk where one was expected");
    if (held_->readError) std::rethrow_exception(held_->readError);
    return {held_->output.get(), held_->blockLength, held_->read, held_->input.get()};
}

}  // namespace stowpak
