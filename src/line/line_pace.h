// The pace of a line that cannot show what is still in transit: a socket to a serial server, or a
// pseudo-terminal whose far end takes everything at once. Such a line takes a whole upload in a few
// milliseconds while the unit reads it at the line's rate, so nothing on the controller's side would
// ever wait: a cancel would come after the whole upload, and a wait for the transmitter would never
// be one. The line counts its bytes out by this clock instead, 10 bits a byte at the rate set, as a
// UART shifts them out, and gives what has not yet gone by the clock as its queue. With a transmit
// window of a UART FIFO on top (line/tx_window.h: 16 bytes), the sender is held back exactly as on
// a real port: at most 16 bytes ahead of the line.
//
// Pure bookkeeping: the caller passes the time (pace_now_ns(), or a test's own).
//
//   sent(n, now)                n bytes handed to the line; they go after what is still queued
//   queued(now)                 the bytes not yet gone (one partly gone counts)
//   when_queued_at_most(n)      the moment no more than n are queued: when a wait for room ends
//   hold(now) / resume(now)     the far end's CTS off and on: nothing goes while held
//   set_rate(bps, now)          what is queued goes on at the new rate
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace host {

// The monotonic clock in nanoseconds, as the pace counts.
std::int64_t pace_now_ns();

class LinePace {
  public:
    static constexpr std::int64_t bits_per_byte = 10;
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

    explicit LinePace(std::uint32_t bps = 9600) : byte_ns_(byte_ns_at(bps)) {}

    // The time one byte takes at `bps` (a rate of 0 counts as 1 bit/s).
    static std::int64_t byte_ns_at(std::uint32_t bps) {
        return bits_per_byte * 1'000'000'000LL / (bps == 0 ? 1 : bps);
    }
    std::int64_t byte_ns() const { return byte_ns_; }

    void set_rate(std::uint32_t bps, std::int64_t now_ns);
    void sent(std::size_t n, std::int64_t now_ns);
    std::size_t queued(std::int64_t now_ns) const;
    // `never` while held with more than `n` queued; a moment already past when no more are queued.
    std::int64_t when_queued_at_most(std::size_t n) const;
    void hold(std::int64_t now_ns);
    void resume(std::int64_t now_ns);
    bool held() const { return held_; }

  private:
    std::int64_t byte_ns_;
    // When the last queued byte has gone, while not held; while held, how long what is queued still
    // takes once it goes again.
    std::int64_t busy_until_ns_ = 0;
    std::int64_t held_left_ns_ = 0;
    bool held_ = false;
};

}  // namespace host
