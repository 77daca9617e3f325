// How mx40sim paces a port that carries bytes as fast as they come (a pty, a TCP connection), and
// its waits on such a port.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>

#include "sim/port.h"

namespace sim {

// What is left until `deadline`, at most a second (so that a stop is never missed for long).
inline timespec poll_timeout(TimePoint deadline) {
    const auto left = std::clamp<Clock::duration>(deadline - Clock::now(), Clock::duration::zero(),
                                                  std::chrono::seconds(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

inline int poll_until(pollfd* fds, nfds_t n, TimePoint deadline) {
    const timespec timeout = poll_timeout(deadline);
    return ::ppoll(fds, n, &timeout, nullptr);
}

// The time of the next byte on a paced line: one byte time after the one before, so that a wake-up
// that came late (poll() sleeps in whole milliseconds, longer than a byte at 38400 bit/s) is made up
// by the bytes after it and the line keeps its rate on average. A line that was idle for longer than
// a UART's 16 bytes starts again one byte time from now.
inline TimePoint first_slot(TimePoint next, Clock::duration byte) {
    const TimePoint now = Clock::now();
    return next + 16 * byte < now ? now + byte : next;
}

// Paced, bytes are read and written a few at a time, each batch once the time of its last byte has
// come: no more than 40 ms of the line (153 bytes at 38400 bit/s, 38 at 9600), so that the unit and
// the controller wake some twenty-five times a second in a stream instead of once a byte. A batch
// holds no more than has come, so a request, a reply, or the end of a stream, goes when its last
// byte is due; and a read with a deadline takes what has come by then, so that the unit's own
// timing (its 50 ms of quiet after an ESC in a binary load) is kept.
inline std::size_t batch_of(Clock::duration byte) {
    constexpr auto most = std::chrono::milliseconds(40);
    constexpr std::size_t largest = 160;
    if (byte <= Clock::duration::zero()) return largest;
    return std::clamp<std::size_t>(static_cast<std::size_t>(most / byte), 1, largest);
}

}  // namespace sim
