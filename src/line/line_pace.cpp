// The pace clock of a line that cannot show what is in transit (the contract is in line_pace.h).
#include "line/line_pace.h"

#include <time.h>

#include <algorithm>

namespace host {

std::int64_t pace_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void LinePace::set_rate(std::uint32_t bps, std::int64_t now_ns) {
    // Counted before the byte time changes, since queued() divides by it. A byte partly gone
    // starts over whole at the new rate.
    const std::int64_t left = static_cast<std::int64_t>(queued(now_ns));
    byte_ns_ = byte_ns_at(bps);
    if (held_)
        held_left_ns_ = left * byte_ns_;
    else
        busy_until_ns_ = left > 0 ? now_ns + left * byte_ns_ : busy_until_ns_;
}

void LinePace::sent(std::size_t n, std::int64_t now_ns) {
    const std::int64_t ns = static_cast<std::int64_t>(n) * byte_ns_;
    // After an idle spell the new bytes count from now, not from the old end, or they would seem
    // already gone.
    if (held_)
        held_left_ns_ += ns;
    else
        busy_until_ns_ = std::max(busy_until_ns_, now_ns) + ns;
}

std::size_t LinePace::queued(std::int64_t now_ns) const {
    const std::int64_t left = held_ ? held_left_ns_ : busy_until_ns_ - now_ns;
    if (left <= 0) return 0;
    // Rounds up: at 1000 bit/s a byte takes 10 ms, so 25 ms left gives 3 bytes.
    return static_cast<std::size_t>((left + byte_ns_ - 1) / byte_ns_);
}

std::int64_t LinePace::when_queued_at_most(std::size_t n) const {
    const std::int64_t rest = static_cast<std::int64_t>(n) * byte_ns_;
    if (held_) return held_left_ns_ <= rest ? std::numeric_limits<std::int64_t>::min() : never;
    // With 50 ms queued at 10 ms a byte, no more than 2 remain 30 ms from now.
    return busy_until_ns_ - rest;
}

void LinePace::hold(std::int64_t now_ns) {
    // A repeated hold would measure again from the stale busy_until_ns_ and count held time as
    // sending.
    if (held_) return;
    held_left_ns_ = std::max<std::int64_t>(busy_until_ns_ - now_ns, 0);
    held_ = true;
}

void LinePace::resume(std::int64_t now_ns) {
    // Without a hold held_left_ns_ is 0, and going on would empty the queue.
    if (!held_) return;
    busy_until_ns_ = now_ns + held_left_ns_;
    held_left_ns_ = 0;
    held_ = false;
}

}  // namespace host
