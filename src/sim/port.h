// The unit's end of its serial connection: the in-process cable, or a pseudo-terminal or serial port
// for mx40sim. The unit reads and writes through it on its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class UnitPort {
  public:
    static constexpr int timed_out = -1;
    static constexpr int closed = -2;
    static constexpr int hung_up = -3;

    virtual ~UnitPort() = default;

    // The next received byte (0..255), waiting until `deadline`; timed_out; hung_up, once, when the
    // controller has gone but another may come (the last controller closed a pty); or closed once
    // the connection has gone for good (the unit then ends).
    virtual int read(TimePoint deadline) = 0;
    // What has arrived, up to `most` bytes (at least 1), into `bytes`: their count, after waiting
    // for the first as read() does; or what read() says instead of a byte. The bytes are those that
    // read() would have given one by one, at the same moments; a port that holds bytes it has
    // received hands them over in one go, and one that does not gives one byte a call.
    virtual int read_some(std::uint8_t* bytes, std::size_t most, TimePoint deadline) {
        (void)most;
        const int b = read(deadline);
        if (b >= 0) bytes[0] = static_cast<std::uint8_t>(b);
        return b < 0 ? b : 1;
    }
    // True when a received byte, or a hang-up that read() has not yet reported, is waiting.
    virtual bool input_waiting() = 0;
    // Sends bytes as the flow control allows, waiting for room. Returns how many went out; fewer
    // than `n` when the port closed, or with `stop_on_input` when input_waiting() (the unit looks
    // at it first: it may be ESC). While no controller is there, what the unit sends is lost.
    virtual std::size_t write(const std::uint8_t* data, std::size_t n, bool stop_on_input) = 0;
    // Throws away bytes queued for sending that have not gone out yet.
    virtual void drop_output() = 0;
    // The ESCs read so far were data or ignored, not a cancel. A port that holds back its output
    // while an ESC waits for the unit's answer (the in-process cable) lets it go again.
    virtual void escapes_were_data() {}
    // While on, the unit tells the peer not to send (CTS off) while it works on something.
    virtual void hold_off(bool on) = 0;
    // The unit works on something for `d` and tells the peer not to send meanwhile (CTS off), as if
    // it held off, paused for `d` without reading and let go. A port that can hold CTS off for a
    // time by itself returns at once, and the unit reads on; what arrives in that time waits for it.
    virtual void hold_off_for(Clock::duration d) {
        hold_off(true);
        pause_until(Clock::now() + d);
        hold_off(false);
    }
    // Waits until `deadline` without reading; false when the port closed meanwhile.
    virtual bool pause_until(TimePoint deadline) = 0;
    // The time of one byte on the line (10 bits) when paced, else zero.
    virtual Clock::duration byte_time() = 0;
    virtual bool is_closed() = 0;
};

}  // namespace sim
