/*
 * Passes copies of the unit's state to a writing thread through one slot, pending_, guarded by
 * mutex_. A newer copy replaces one not yet taken. changed_ wakes the thread and also tells
 * flush() that a write has ended.
 */
#include "sim/state_saver.h"

#include <signal.h>

#include <utility>

namespace sim {

StateSaver::StateSaver(std::string dir, Write write, Report report)
    : dir_(std::move(dir)), write_(std::move(write)), report_(std::move(report)) {
    thread_ = std::thread([this] { run(); });
}

StateSaver::~StateSaver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool StateSaver::offer(const UnitState& state) {
    const TimePoint now = Clock::now();
    // After an offer taken at 10.0 s, one at 10.4 s is refused and one at 11.0 s taken.
    if (now < next_offer_) return false;
    next_offer_ = now + spacing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = state;
    }
    changed_.notify_all();
    return true;
}

void StateSaver::flush(const UnitState& state) {
    next_offer_ = Clock::now() + spacing;
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ = state;
    changed_.notify_all();
    // The slot empties before the write starts, hence writing_; a failed write ends the wait too.
    changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void StateSaver::run() {
    // The signals that end mx40sim are the main thread's to take.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || ending_; });
        // ending_ alone does not stop the thread: a copy still pending is written first.
        if (!pending_) return;
        const UnitState state = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        // Unlocked so that offer() need not wait for the disk.
        lock.unlock();
        std::string error;
        if (!write_(dir_, state, &error) && report_) report_(error);
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace sim
