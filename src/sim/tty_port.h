// The unit's end on a pseudo-terminal or a real serial port (mx40sim).
//
// On a pty there are no modem lines: a controller that drops RTS stops reading, so the kernel's
// buffer holds the unit back, and the unit holds the controller back by reading more slowly. Paced,
// the unit reads and writes at the rate the controller set on the pty, one byte per byte time on
// average, a few bytes at a time (at most 40 ms of the line, 160 bytes), each batch once the time of
// its last byte has come.
//
// When the last controller closes the pty the master side hangs up: read() reports hung_up once,
// what that controller sent and the unit has not read is thrown away, and until the next
// controller opens the pty whatever the unit sends is lost. While no controller is there the port
// waits for the next open of the pty's path (inotify, on Linux) rather than looking now and then,
// so that a controller that comes and goes quickly is not missed. drop_output() throws away what the
// kernel still holds for the controller, as far as it lets the master do so (TCOFLUSH: the bytes
// already in the controller's side of the pty, up to about 4 KiB, still arrive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/port.h"

namespace sim {

class TtyPort : public UnitPort {
  public:
    // `fd` is open for reading and writing; `stop_fd` becomes readable when the unit is to end.
    // `paced`: the unit paces itself at the rate found on `fd`.
    TtyPort(int fd, int stop_fd, bool paced);
    ~TtyPort() override;
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;

    int read(TimePoint deadline) override;
    int read_some(std::uint8_t* bytes, std::size_t most, TimePoint deadline) override;
    bool input_waiting() override;
    std::size_t write(const std::uint8_t* data, std::size_t n, bool stop_on_input) override;
    void drop_output() override;
    void hold_off(bool) override {}
    // A pty has no CTS, and the unit's reading keeps the line's pace by itself: nothing to wait for.
    void hold_off_for(Clock::duration) override {}
    bool pause_until(TimePoint deadline) override;
    Clock::duration byte_time() override;
    bool is_closed() override { return closed_; }

  private:
    // Waits for `events` on the port until `deadline`; false on the stop signal or a failed port.
    bool wait(short events, TimePoint deadline, short* revents);
    bool fill(std::size_t max);
    // Takes in what poll() said of the controller's side.
    void note_peer(short revents);
    // While no controller has the port open: waits until one opens it, at most until `deadline`;
    // false on the stop signal.
    bool wait_for_controller(TimePoint deadline);

    const int fd_;
    const int stop_fd_;
    const bool paced_;
    bool closed_ = false;
    bool peer_open_ = false;        // a controller had the port open when last looked at
    bool hang_up_pending_ = false;  // it has gone since, and read() has not said so yet
    int notify_fd_ = -1;            // inotify: opens of a pty's path (Linux)
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0;
    TimePoint next_read_{};
    TimePoint next_write_{};
};

}  // namespace sim
