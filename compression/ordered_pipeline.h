// Blocks made in order, worked on by several threads at once, and handed
// back to the calling thread in the order they were made.
//
// Chunks of a stream are independent blocks: the codec can take several at
// a time while one thread reads the input in order and the calling thread
// writes the results in order, so the output is byte for byte what one
// thread makes. The pipeline holds a fixed number of items (slots), made
// once; each goes round: Fill (on a worker, one at a time and in sequence
// order), Work (on a worker, many at once), Next and Release (on the calling
// thread, in sequence order). Nothing is allocated per block, and at most
// `slots` items are in flight whatever the length of the input.
//
// A failure inside Fill or Work is kept in its item and raised by Next in
// that item's turn, after every item before it was handed out; no item
// follows a failed Fill. Stop (and the destructor) ends the workers and
// waits for them; items not yet handed out are dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace stowpak {

template <typename Item>
class OrderedPipeline {
public:
    // Makes the next item; false when there is none (the item is then
    // unused). Runs under the pipeline's fill lock.
    using FillFn = std::function<bool(Item& item)>;
    // Works on one item; worker is the thread's number, 0 to threads - 1,
    // for per-thread scratch such as a codec's hash table.
    using WorkFn = std::function<void(Item& item, unsigned worker)>;

    OrderedPipeline(unsigned threads, std::size_t slots, FillFn fill, WorkFn work)
        : fill_(std::move(fill)), work_(std::move(work)), slots_(slots < 1 ? 1 : slots) {
        try {
            for (unsigned i = 0; i < (threads < 1 ? 1 : threads); ++i) threads_.emplace_back([this, i] { Worker(i); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~OrderedPipeline() { Stop(); }
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    // The next item, waiting for it; nullptr after the last one. Raises the
    // item's failure; the caller stops there. The item stays the caller's
    // until Release.
    Item* Next() {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[consumed_ % slots_.size()];
        while (!slot.ready && consumed_ < end_ && !stop_) {
            consumerWaiting_ = true;
            ready_.wait(lock);
        }
        consumerWaiting_ = false;
        if (!slot.ready) return nullptr;
        if (slot.error) std::rethrow_exception(slot.error);
        return &slot.item;
    }

    // Gives the item from the last Next back, to be filled again.
    void Release() {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[consumed_ % slots_.size()];
        slot.ready = false;
        slot.error = nullptr;
        ++consumed_;
        if (fillerWaiting_) space_.notify_one();
    }

    // Ends the workers and waits for them; an item being filled or worked
    // on is finished first. Harmless when called again.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        space_.notify_all();
        ready_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    struct Slot {
        Item item;
        std::exception_ptr error;
        bool ready = false;  // filled and worked on, not yet released
    };

    void Worker(unsigned index) {
        for (;;) {
            // One filler at a time, so items are made in sequence order.
            std::unique_lock fill(fillMutex_);
            const std::uint64_t seq = nextFill_;
            {
                std::unique_lock lock(mutex_);
                while (!stop_ && seq < end_ && seq >= consumed_ + slots_.size()) {
                    fillerWaiting_ = true;
                    space_.wait(lock);
                }
                fillerWaiting_ = false;
                if (stop_ || seq >= end_) return;
            }
            Slot& slot = slots_[seq % slots_.size()];
            bool more = true;
            try {
                more = fill_(slot.item);
            } catch (...) {
                slot.error = std::current_exception();
            }
            nextFill_ = seq + 1;
            if (!more || slot.error) {
                std::lock_guard lock(mutex_);
                end_ = slot.error ? seq + 1 : seq;
                slot.ready = slot.error != nullptr;
                ready_.notify_all();
                return;
            }
            fill.unlock();

            try {
                work_(slot.item, index);
            } catch (...) {
                slot.error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            slot.ready = true;
            if (consumerWaiting_ && seq == consumed_) ready_.notify_one();
        }
    }

    FillFn fill_;
    WorkFn work_;
    std::vector<Slot> slots_;
    std::mutex fillMutex_;
    std::uint64_t nextFill_ = 0;  // guarded by fillMutex_
    std::mutex mutex_;            // guards what follows and the slots' flags
    std::condition_variable ready_;
    std::condition_variable space_;
    std::uint64_t consumed_ = 0;
    std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max();
    bool stop_ = false;
    bool consumerWaiting_ = false;
    bool fillerWaiting_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace stowpak
