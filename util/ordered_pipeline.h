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
// The calling thread is one of the threads: rather than sleep in Next while
// its item is not ready, it fills and works on items itself when no worker
// is filling. So n threads are the caller and n - 1 workers, and a waiting
// side is woken as rarely as possible: on a machine whose threads are all
// busy, a wake-up costs more than the work it waits for.
//
// A failure inside Fill or Work is kept in its item and raised by Next in
// that item's turn, after every item before it was handed out; no item
// follows a failed Fill. Stop (and the destructor) ends the workers and
// waits for them; items not yet handed out are dropped.
//
// Callers make a pipeline with StartPipeline, which gives none where the
// work is to run on the calling thread alone.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace stowpak {

template <typename Item>
class OrderedPipeline {
public:
    // Makes the next item; false when there is none (the item is then
    // unused). Runs under the pipeline's fill lock.
    using FillFn = std::function<bool(Item& item)>;
    // Works on one item; worker is the thread's number, 0 to threads - 1
    // (the caller is threads - 1; threads counts at least 2), for
    // per-thread scratch such as a codec's hash table.
    using WorkFn = std::function<void(Item& item, unsigned worker)>;
    using CostFn = std::function<std::size_t(const Item& item)>;

    // cost tells how much work an item holds (its bytes, say): a worker
    // makes items in a row until they hold fillBudget. Without it, one item
    // at a time.
    OrderedPipeline(unsigned threads, std::size_t slots, FillFn fill, WorkFn work, CostFn cost = {},
                    std::size_t fillBudget = 0)
        : fill_(std::move(fill)),
          work_(std::move(work)),
          cost_(std::move(cost)),
          fillBudget_(fillBudget),
          slots_(slots < 1 ? 1 : slots),
          batch_(std::max<std::size_t>(1, slots_.size() / 2)),
          maxRun_(std::max<std::size_t>(1, slots_.size() / (2 * std::max(1u, threads)))),
          callerIndex_(std::max(2u, threads) - 1) {
        try {
            for (unsigned i = 0; i < callerIndex_; ++i) threads_.emplace_back([this, i] { Worker(i); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~OrderedPipeline() { Stop(); }
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    // The next item, waiting for it; nullptr after the last one and after
    // Stop. Raises the item's failure; the caller stops there. The item stays the caller's
    // until Release.
    Item* Next() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                Slot& slot = slots_[consumed_ % slots_.size()];
                if (stop_ || slot.ready || consumed_ >= end_) return Take(slot);
            }
            // Not ready: lend a hand. A filler never waits while it holds
            // the fill lock, so taking it here waits for one fill at most.
            std::unique_lock fill(fillMutex_);
            if (Step(fill, callerIndex_) == StepResult::Made) continue;

            std::unique_lock lock(mutex_);
            // Once it has to wait, the caller sleeps until a run of items is
            // ready, not just the next: one wake-up for several items.
            consumerWaiting_ = true;
            while (!stop_ && !ReadyRun()) ready_.wait(lock);
            consumerWaiting_ = false;
            return Take(slots_[consumed_ % slots_.size()]);
        }
    }

    // Gives the item from the last Next back, to be filled again.
    void Release() {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[consumed_ % slots_.size()];
        slot.ready = false;
        slot.error = nullptr;
        ++consumed_;
        if (fillerWaiting_ && consumed_ + slots_.size() >= nextFillSeen_ + batch_) space_.notify_one();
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

    // Under mutex_: what Next hands out for the caller's next slot.
    Item* Take(Slot& slot) {
        if (stop_ || !slot.ready) return nullptr;
        if (slot.error) std::rethrow_exception(slot.error);
        return &slot.item;
    }

    void Worker(unsigned index) {
        for (;;) {
            {
                // Room first, without the fill lock: the caller may need it.
                std::unique_lock lock(mutex_);
                if (nextFill_ >= consumed_ + slots_.size()) {
                    nextFillSeen_ = nextFill_;
                    fillerWaiting_ = true;
                    while (!stop_ && nextFill_ < end_ && nextFill_ + batch_ > consumed_ + slots_.size()) {
                        space_.wait(lock);
                    }
                    fillerWaiting_ = false;
                }
                if (stop_ || nextFill_ >= end_) return;
            }
            std::unique_lock fill(fillMutex_);
            if (Step(fill, index) == StepResult::Ended) return;
        }
    }

    enum class StepResult { Made, NoRoom, Ended };

    // With the fill lock held: makes items in a row, one at a time and in
    // sequence order, then lets the lock go and works on them. A filler
    // makes several light items (small files, say) before it lets go: the
    // fill lock then changes hands once for all of them. It stops where
    // there is no room, and never waits with the lock held.
    StepResult Step(std::unique_lock<std::mutex>& fill, unsigned index) {
        const std::uint64_t first = nextFill_;
        std::uint64_t made = 0;
        std::size_t cost = 0;
        bool ended = false;
        while (made < maxRun_ && (made == 0 || cost < fillBudget_)) {
            const std::uint64_t seq = first + made;
            {
                std::unique_lock lock(mutex_);
                if (stop_ || seq >= end_) {
                    ended = true;
                    break;
                }
                if (seq >= consumed_ + slots_.size()) break;  // no room: work on what is made
            }
            Slot& slot = slots_[seq % slots_.size()];
            bool more = true;
            try {
                more = fill_(slot.item);
            } catch (...) {
                slot.error = std::current_exception();
            }
            std::unique_lock lock(mutex_);
            nextFill_ = seq + 1;
            if (!more || slot.error) {
                end_ = slot.error ? seq + 1 : seq;
                slot.ready = slot.error != nullptr;
                ready_.notify_all();
                ended = true;
                break;
            }
            lock.unlock();
            ++made;
            cost += cost_ ? cost_(slot.item) : fillBudget_;
        }
        fill.unlock();

        for (std::uint64_t seq = first; seq < first + made; ++seq) {
            Slot& slot = slots_[seq % slots_.size()];
            try {
                work_(slot.item, index);
            } catch (...) {
                slot.error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            slot.ready = true;
            if (consumerWaiting_ && ReadyRun()) ready_.notify_one();
        }
        if (made > 0) return StepResult::Made;
        return ended ? StepResult::Ended : StepResult::NoRoom;
    }

    // Under mutex_: the caller's next item and the batch_ - 1 after it are
    // ready, or every item up to the last one is.
    bool ReadyRun() const {
        const std::uint64_t last = std::min(consumed_ + batch_, end_);
        if (consumed_ >= last) return true;
        for (std::uint64_t seq = consumed_; seq < last; ++seq) {
            if (!slots_[seq % slots_.size()].ready) return false;
        }
        return true;
    }

    FillFn fill_;
    WorkFn work_;
    CostFn cost_;
    const std::size_t fillBudget_;
    std::vector<Slot> slots_;
    // Items a waiting side sleeps for: the caller until this many are
    // ready, a filler until this many slots are free. Half the slots each,
    // so that together they never ask for more than there is.
    const std::uint64_t batch_;
    // Items one filler makes in a row at most: a worker's share of half
    // the slots.
    const std::uint64_t maxRun_;
    const unsigned callerIndex_;  // the caller's worker number; also the number of workers
    std::mutex fillMutex_;
    std::uint64_t nextFill_ = 0;  // written holding both locks, read under either
    std::mutex mutex_;            // guards what follows and the slots' flags
    std::condition_variable ready_;
    std::condition_variable space_;
    std::uint64_t consumed_ = 0;
    std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max();
    bool stop_ = false;
    bool consumerWaiting_ = false;
    bool fillerWaiting_ = false;
    std::uint64_t nextFillSeen_ = 0;  // the item a waiting filler is to make
    std::vector<std::thread> threads_;
};

// A pipeline over threads threads (the caller among them), or none: with
// one thread, and where the system cannot start a thread, the caller does
// all the work itself, item by item, as the pipeline would hand it out.
// Nothing is filled before the threads run, so nothing is lost by falling
// back.
template <typename Item, typename... Args>
std::unique_ptr<OrderedPipeline<Item>> StartPipeline(unsigned threads, Args&&... args) {
    if (threads <= 1) return nullptr;
    try {
        return std::make_unique<OrderedPipeline<Item>>(threads, std::forward<Args>(args)...);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

}  // namespace stowpak
