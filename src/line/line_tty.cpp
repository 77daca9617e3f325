// The termios serial line: a real port or a pseudo-terminal in raw mode, 8N1.
//
// A real port: the modem lines are driven with TIOCMBIS/TIOCMBIC and read with TIOCMGET, and CTS is
// handed to the kernel and the UART (CRTSCTS), which stop sending the moment the unit drops it. The
// driver above still waits for CTS and room itself, through a transmit window (line/tx_window.h):
// CTS and the kernel's output queue are looked at once per window of 64 bytes, not once per byte (on
// a USB adapter every modem ioctl is a round trip over the bus), and a wait for room sleeps until half
// the window has gone out at the line's rate. A port whose driver does not take CRTSCTS keeps a
// window of 16 bytes, what a 16550A's FIFO would send after CTS drops.
//
// A pseudo-terminal has no modem lines (the ioctls fail with ENOTTY or EINVAL) and no queue to watch:
// CTS reads as on, and bytes go in writes of up to 4 KiB, as fast as the far end reads them; what the
// kernel cannot take yet waits here, and a wait for room sleeps until the kernel takes writes again.
// Opened to keep its own pace (open_paced_tty_line), any termios line sends through a window of a
// UART FIFO whose queue is counted by the clock at the line's rate (line/line_pace.h), the kernel's
// queue too where it has one, so that the far end of a pty or a relay sees what a real port sends.
// On every kind of port RTS off also makes the receive thread stop reading, so that the kernel's
// buffer holds the peer back.
//
// The descriptor stays non-blocking: the receive thread reads, as much at a time as the driver can
// take (up to 4 KiB), only after poll() has seen input. A port that vanishes (a USB adapter pulled,
// the far end of a pty closed: EIO or hang-up) is marked gone; from then on every send fails at once,
// gone() says so and the receive thread has ended.
//
// The port is ours alone while it is open: TIOCEXCL keeps other openers out (root apart; not set on a
// pseudo-terminal, where it would outlive a killed controller) and an advisory flock marks it for the
// programs that look (a second controller, root or not, and other programs that lock their ports the
// same way); both are taken before the settings are touched. When the port
// is let go its settings are put back, with HUPCL off, so that DTR and RTS keep their values.
#include "line/line_tty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/owned_fd.h"
#include "host/system.h"
#include "line/line.h"
#include "line/line_pace.h"
#include "line/line_reception.h"
#include "line/line_speed.h"
#include "line/port_list.h"
#include "line/raw_8n1.h"
#include "line/tx_window.h"

namespace host {

namespace {

// The ports that there are, one a line below the error, as --ports shows them.
std::string ports_remedy() {
    const std::vector<SerialPort> ports = list_serial_ports(port_places());
    if (ports.empty()) return std::string(no_ports_here);
    std::string text = "; serial ports here:";
    for (const SerialPort& port : ports) text += "\n  " + port_line(port);
    return text;
}

// The group that may open the device (dialout on Debian, uucp elsewhere).
std::string device_group(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_gid != 0)
        if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
    return "dialout";
}

std::string open_error(const std::string& path, int err) {
    std::string text = path + ": cannot open: " + std::strerror(err);
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EIO:
            return text + ports_remedy();
        case EACCES:
        case EPERM: {
            std::string group = device_group(path);
            return text + " (join the " + group + " group: sudo usermod -aG " + group +
                   " $USER, then log in again)";
        }
        case EBUSY:
            return text + " (another program is using the port)";
        default:
            return text;
    }
}

std::string call_error(const std::string& path, const std::string& what, const char* call, int err) {
    return path + ": " + what + ": " + call + ": " + std::strerror(err);
}

// A vanished port: the peer hung up, or the device went with its adapter.
bool is_vanish_errno(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

// The port whose settings a fatal signal must put back: the program ends inside the signal handler,
// where only tcsetattr and ioctl on saved values are safe. One port is open at a time.
std::atomic<int> Signal_restore_fd{-1};
termios Signal_restore_settings{};

constexpr long signal_byte_wait_ms = 100;

long monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True once the port's output queue is empty, looked at every 2 ms for at most `ms`. A queue that
// cannot be read (a pty keeps none) counts as empty.
bool output_drains_within(int fd, long ms) {
    const long until = monotonic_ms() + ms;
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (monotonic_ms() >= until) return false;
        const timespec step{0, 2 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// The byte of set_byte_on_signal, with async-signal-safe calls only. What the line still held is
// dropped first, so that the byte goes at once and comes last; one that does not leave in time is
// dropped too, or the close at the program's end would wait for it (up to 30 s on a real port).
void send_byte_on_signal(int fd) {
    const int byte = byte_on_signal();
    if (byte < 0) return;
    tcflush(fd, TCOFLUSH);
    const auto b = static_cast<unsigned char>(byte);
    if (write(fd, &b, 1) != 1) return;
    note_byte_sent_on_signal();
    if (!output_drains_within(fd, signal_byte_wait_ms)) tcflush(fd, TCOFLUSH);
}

void restore_port_on_signal() {
    const int fd = Signal_restore_fd.load();
    if (fd < 0) return;
    send_byte_on_signal(fd);
    tcsetattr(fd, TCSANOW, &Signal_restore_settings);
    ioctl(fd, TIOCNXCL);
}

void watch_for_signals(int fd, const termios& restore) {
    Signal_restore_fd.store(-1);
    Signal_restore_settings = restore;
    Signal_restore_fd.store(fd);
    host::set_signal_cleanup(restore_port_on_signal);
}

void unwatch(int fd) {
    int expected = fd;
    Signal_restore_fd.compare_exchange_strong(expected, -1);
}

// How a termios line sends. A window on the kernel's queue (a real port): the queue is measured
// (TIOCOUTQ) and CTS read (TIOCMGET) at each look, and a wait for room sleeps until half the window
// has gone at the line's rate. As fast as the far end reads (a pty): the kernel's buffer is the only
// limit, and a wait for room sleeps until the kernel takes writes again. A line that keeps its own
// pace (where the far end shows no queue, as a pty or a relay) has a window on the clock: a FIFO's
// size whose queue is counted by the clock (bytes sent less what the rate has carried since, or the
// kernel's queue where that is more), looked at as a real port's is and refilled when it is nearly
// empty (TxWindow::refill_at).
enum class Sending { window_on_queue, as_fast_as_read, window_on_clock };

class TtyLine final : public ReceivingLine {
  public:
    // `restore` is what the port gets back when the line closes; `hardware_flow`: CRTSCTS is on.
    TtyLine(std::string path, OwnedFd fd, const termios& restore, bool modem_lines, bool hardware_flow,
            bool paced, OwnedFd wake_read, OwnedFd wake_write)
        : ReceivingLine(std::move(wake_read), std::move(wake_write)),
          path_(std::move(path)),
          fd_(std::move(fd)),
          restore_(restore),
          modem_lines_(modem_lines),
          hardware_flow_(hardware_flow),
          sending_(paced         ? Sending::window_on_clock
                   : modem_lines ? Sending::window_on_queue
                                 : Sending::as_fast_as_read),
          window_(paced           ? TxWindow::uart_fifo
                  : !modem_lines  ? pty_window
                  : hardware_flow ? port_window
                                  : TxWindow::uart_fifo),
          held_(window_.size()) {
        watch_for_signals(fd_.get(), restore_);
    }

    bool unpaced_pty() const override { return sending_ == Sending::as_fast_as_read; }

    ~TtyLine() override {
        // What is kept back goes if the kernel takes it now; a far end that does not read is not
        // waited for (a real port's kernel always takes what a window holds).
        push();
        stop();
        unwatch(fd_.get());
        if (hardware_flow_) let_output_go();
        tcsetattr(fd_.get(), TCSANOW, &restore_);  // best effort: a vanished port has nothing to restore
        ioctl(fd_.get(), TIOCNXCL);
        // Closing the descriptor gives up the flock as well.
    }

    bool set_rate(std::uint32_t bps) override {
        const speed_t code = speed_code(bps);
        if (code == 0) {
            set_error(path_ + ": cannot set the rate " + std::to_string(bps) +
                      ": not a rate this system knows");
            return false;
        }
        termios t{};
        if (tcgetattr(fd_.get(), &t) != 0)
            return fail_call("cannot set the rate " + std::to_string(bps), "tcgetattr");
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        if (tcsetattr(fd_.get(), TCSANOW, &t) != 0)
            return fail_call("cannot set the rate " + std::to_string(bps), "tcsetattr");
        termios back{};
        if (tcgetattr(fd_.get(), &back) != 0)
            return fail_call("cannot set the rate " + std::to_string(bps), "tcgetattr");
        if (cfgetospeed(&back) != code || cfgetispeed(&back) != code) {
            set_error(path_ + ": the rate " + std::to_string(bps) + " did not stick (reads back " +
                      std::to_string(speed_bps(cfgetospeed(&back))) + ")");
            return false;
        }
        byte_ns_ = bits_per_byte * 1'000'000'000LL / bps;
        pace_.set_rate(bps, pace_now_ns());
        return true;
    }

    void set_dtr(bool on) override { set_modem_bit(TIOCM_DTR, on, "DTR"); }

    // RTS off also stops the receive thread reading, on every kind of port: the kernel's buffer then
    // holds what the peer still sends, and its own flow control holds the peer back. That is all a
    // pty has; on a real port it keeps RTS working where the adapter drives RTS itself under CRTSCTS
    // (most USB adapters), and nothing is lost while the driver's buffer is full.
    void set_rts(bool on) override {
        if (modem_lines_) set_modem_bit(TIOCM_RTS, on, "RTS");
        hold_reading(!on);
    }

    bool cts() override {
        // A vanished port reads as clear to send, so that the next send fails at once instead of
        // waiting out the driver's time-out. While the window is open, the look that opened it holds.
        if (!modem_lines_ || gone_) return true;
        if (window_.room() == 0) look();
        return window_.cts();
    }

    bool tx_ready() override { return tx_room() > 0; }

    std::size_t tx_room() override {
        if (gone_) return 1;  // the write will say what is wrong
        if (sending_ == Sending::as_fast_as_read) {
            if (kernel_full_) push();
            return kernel_full_ ? 0 : held_.size() - held_count_;
        }
        return window_.room_after_look([this] { look(); });
    }

    bool write_byte(std::uint8_t byte) override { return write_bytes(&byte, 1); }

    bool write_bytes(const std::uint8_t* data, std::size_t n) override {
        if (gone_) {
            held_count_ = 0;  // what was kept back cannot go either; its failure is this one
            return false;
        }
        const bool on_queue = sending_ != Sending::as_fast_as_read;
        if (on_queue) window_.sent(n);
        if (sending_ == Sending::window_on_clock) pace_.sent(n, pace_now_ns());
        if (held_count_ + n > held_.size() && !flush()) return false;
        if (n > held_.size()) return write_all(data, n);
        std::memcpy(held_.data() + held_count_, data, n);
        held_count_ += n;
        if (gathering_ && (on_queue ? window_.room() > 0 : held_count_ < held_.size())) return true;
        // On a real port a used-up window is looked at again next, and the look must see these bytes
        // queued. A pty takes what it can now; the rest waits here until it has room again.
        return on_queue ? flush() : push();
    }

    void set_gathering(bool on) override {
        if (!on) flush();
        gathering_ = on;
    }

    bool flush() override { return held_count_ == 0 || write_all(nullptr, 0); }

    bool wait_for_room(unsigned ms) override {
        if (!clock_is_real()) return Line::wait_for_room(ms);
        const std::int64_t deadline = monotonic_ns() + static_cast<std::int64_t>(ms) * 1'000'000;
        std::int64_t step = first_step_ns;
        for (;;) {
            if (cts() && tx_room() > 0 && refilled()) return true;
            const std::int64_t left = deadline - monotonic_ns();
            if (left <= 0) return false;
            if (sending_ == Sending::as_fast_as_read) {
                // A pty that says it takes writes but then takes nothing gets a pause, never a spin.
                const std::size_t before = held_count_;
                if (wait_writable(left) && push() && kernel_full_ && held_count_ == before)
                    sleep_ns(std::min(first_step_ns, left));
            } else {
                // The queue goes out at the line's rate while CTS is on; the kernel cannot say when it
                // has, so the line sleeps until half the window should be free (a real port's), or
                // until it is nearly empty (a window on the clock, a UART FIFO's: as its transmit
                // interrupt would wake the sender). With CTS off nothing goes: the looks then come
                // further apart, up to longest_step_ns.
                std::int64_t wait = step;
                const std::size_t to_go = sending_ == Sending::window_on_clock
                                              ? window_.to_go_for(TxWindow::refill_at)
                                              : window_.to_go_for_half();
                if (window_.cts() && to_go > 0)
                    wait = static_cast<std::int64_t>(to_go) * byte_ns_;
                else
                    step = std::min(step * 2, longest_step_ns);
                sleep_ns(std::min(wait, left));
                window_.stale();
            }
        }
    }

  private:
    static constexpr long long bits_per_byte = 10;
    static constexpr std::int64_t first_step_ns = 1'000'000;
    static constexpr std::int64_t longest_step_ns = 16'000'000;
    // The longest a pty may take nothing at all before a send counts as failed: its reader drains
    // the whole of the kernel's buffer before the writer is woken (about 12 KiB here), which at a
    // slow rate is many seconds. The drivers' own longest wait for room.
    static constexpr int pty_stuck_ms = 32768;
    // The longest a real port's queue may take nothing, with no more than a window in it.
    static constexpr int port_stuck_ms = 1000;

    static std::int64_t monotonic_ns() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }

    static void sleep_ns(std::int64_t ns) {
        timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    // A window on the clock is refilled once its queue is down to TxWindow::refill_at, not a byte
    // or two at a time as they go: a wait for room ends there, as a UART's transmit interrupt comes.
    bool refilled() {
        if (sending_ != Sending::window_on_clock) return true;
        if (window_.queued() > TxWindow::refill_at) look();
        return window_.queued() <= TxWindow::refill_at;
    }

    // Hands the kernel what it takes now of what is kept back; false when the port failed (then
    // gone, or last_error() says why). What it does not take stays, and kernel_full_ says so.
    bool push() {
        std::size_t done = 0;
        while (done < held_count_) {
            const ssize_t k = write(fd_.get(), held_.data() + done, held_count_ - done);
            if (k > 0) {
                done += static_cast<std::size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && errno != EAGAIN) {
                const int err = errno;
                held_count_ = 0;
                mark_gone(is_vanish_errno(err) ? gone_text(path_, std::string("write: ") + std::strerror(err))
                                               : call_error(path_, "cannot send", "write", err));
                return false;
            }
            break;
        }
        if (done > 0 && done < held_count_)
            std::memmove(held_.data(), held_.data() + done, held_count_ - done);
        held_count_ -= done;
        kernel_full_ = held_count_ > 0;
        return true;
    }

    // Waits until the kernel takes a write again, at most `ns`; false when it does not.
    bool wait_writable(std::int64_t ns) {
        pollfd p{fd_.get(), POLLOUT, 0};
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        int n;
        while ((n = ppoll(&p, 1, &timeout, nullptr)) < 0 && errno == EINTR) {
        }
        return n > 0;
    }

    // Writes what is kept back, then `n` bytes of `data`, all of them, waiting as long as the kernel
    // keeps taking them.
    bool write_all(const std::uint8_t* data, std::size_t n) {
        if (gone_) return false;
        const int stuck_ms =
            sending_ == Sending::window_on_queue || (modem_lines_ && sending_ == Sending::window_on_clock)
                ? port_stuck_ms
                : pty_stuck_ms;
        for (;;) {
            if (!push()) return false;
            if (held_count_ == 0 && n > 0) {
                const std::size_t k = std::min(n, held_.size());
                std::memcpy(held_.data(), data, k);
                held_count_ = k;
                data += k;
                n -= k;
                continue;
            }
            if (held_count_ == 0) return true;
            if (!wait_writable(static_cast<std::int64_t>(stuck_ms) * 1'000'000)) {
                held_count_ = 0;
                set_error(path_ + ": cannot send: the output queue stays full");
                return false;
            }
        }
    }

    // At the close of a port under CRTSCTS: what CTS still holds back would keep the close waiting
    // (the kernel waits up to 30 s for it), and going back to the settings without CRTSCTS would
    // send it regardless. It gets the time it needs at the line's rate and is then dropped.
    void let_output_go() {
        int queued = 0;
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) return;
        sleep_ns(queued * byte_ns_ + 50'000'000);
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 && queued > 0) tcflush(fd_.get(), TCOFLUSH);
    }

    bool fail_call(const std::string& what, const char* call) {
        const int err = errno;
        if (is_vanish_errno(err))
            mark_gone(gone_text(path_, std::string(call) + ": " + std::strerror(err)));
        else
            set_error(call_error(path_, what, call, err));
        return false;
    }

    // The text first, so that whoever sees gone() finds the cause already there; a wait for input
    // is woken to see it.
    void mark_gone(const std::string& text) {
        set_error(text);
        gone_ = true;
        line_input_wakeup().raise();
    }

    // A real port's look at what decides how much may be sent: CTS and the kernel's output queue;
    // it opens the transmit window as far as they allow. What is kept back goes first, so that the
    // queue it measures holds it. With no more than a window queued the kernel always takes a write.
    void look() {
        flush();
        const bool cts_on = !modem_lines_ || read_cts();
        std::size_t queued = modem_lines_ ? queued_now() : 0;
        if (sending_ == Sending::window_on_clock) queued = std::max(queued, pace_.queued(pace_now_ns()));
        window_.looked(cts_on, queued);
    }

    // CTS as the port's modem status has it; on when it cannot be read (the port has gone then).
    bool read_cts() {
        int bits = 0;
        if (ioctl(fd_.get(), TIOCMGET, &bits) == 0) return (bits & TIOCM_CTS) != 0;
        const int err = errno;
        mark_gone(is_vanish_errno(err) ? gone_text(path_, std::string("TIOCMGET: ") + std::strerror(err))
                                       : call_error(path_, "cannot read CTS", "TIOCMGET", err));
        return true;
    }

    // The bytes the kernel still holds to send. A queue that cannot be read counts as empty, as a
    // port without the call has no queue to tell.
    std::size_t queued_now() {
        int queued = 0;
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
        return static_cast<std::size_t>(queued);
    }

    void set_modem_bit(int bit, bool on, const char* name) {
        if (!modem_lines_ || gone_) return;
        if (ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
            fail_call(std::string("cannot set ") + name + (on ? " on" : " off"),
                      on ? "TIOCMBIS" : "TIOCMBIC");
    }

    // Reads what the port has, as much as the receiver can take; false once it has gone (the
    // receive thread then ends).
    bool read_input(short revents) {
        const std::size_t most = std::clamp<std::size_t>(room_, 1, sizeof read_buf_);
        const std::optional<ssize_t> got = read_unless_held([&] { return read(fd_.get(), read_buf_, most); });
        if (!got) return true;
        const ssize_t n = *got;
        if (n > 0) {
            room_ = receive_(read_buf_, static_cast<std::size_t>(n));
            line_input_wakeup().raise();
            return true;
        }
        const int err = errno;
        const bool ended = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // Nothing to read yet; but a port that also reports its end would say so at every poll.
        if (n < 0 && (err == EINTR || (err == EAGAIN && !ended))) return true;
        // After a hang-up a tty reads as the end of input, or fails with EIO.
        if (n == 0 || ((err == EIO || err == EAGAIN) && (revents & POLLHUP))) {
            mark_gone(gone_text(path_, "hang-up"));
        } else {
            mark_gone(err == EAGAIN          ? gone_text(path_, "error on the line")
                      : is_vanish_errno(err) ? gone_text(path_, std::string("read: ") + std::strerror(err))
                                             : call_error(path_, "cannot receive", "read", err));
        }
        return false;
    }

    void receive_loop() override {
        room_ = receive_(nullptr, 0);
        while (!stopping_) {
            const short events = poll_events();
            pollfd p[2] = {{fd_.get(), events, 0}, {wake_read(), POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                mark_gone(call_error(path_, "cannot receive", "poll", errno));
                return;
            }
            if (p[1].revents) {
                drain_wake();
                continue;
            }
            const short revents = p[0].revents;
            // Input that came before a hang-up is still handed on; the read after it tells the end.
            if (revents & POLLIN) {
                if (!read_input(revents)) return;
            } else if (revents & POLLHUP) {
                mark_gone(gone_text(path_, "hang-up"));
                return;
            } else if (revents & (POLLERR | POLLNVAL)) {
                mark_gone(gone_text(path_, "error on the line"));
                return;
            }
        }
    }

    // A pty's reader takes bytes as fast as it likes: a window as large as a write the kernel takes
    // at once. A real port under CRTSCTS: the kernel and the UART hold the queue back when CTS drops,
    // so the window only bounds how far the waits and a cancel lag behind the line (17 ms at
    // 38400 bit/s). Without CRTSCTS the window is the promise itself: a 16550A's FIFO.
    static constexpr std::size_t pty_window = 4096;
    static constexpr std::size_t port_window = 64;

    const std::string path_;
    const OwnedFd fd_;
    const termios restore_;
    const bool modem_lines_;
    const bool hardware_flow_;
    const Sending sending_;

    // The sending side's (the driver's main flow).
    TxWindow window_;  // a real port's, or a paced line's
    LinePace pace_;    // a paced line's clock
    // Bytes kept back: while gathering, never more than one look allows; on a pty also what the
    // kernel could not take yet (kernel_full_).
    std::vector<std::uint8_t> held_;
    std::size_t held_count_ = 0;
    bool gathering_ = false;
    bool kernel_full_ = false;
    long long byte_ns_ = bits_per_byte * 1'000'000'000LL / 9600;

    // The receive thread's.
    std::size_t room_ = read_chunk;
    std::uint8_t read_buf_[read_chunk]{};
};

// Text of the whole small file, or empty.
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when the character device `rdev` is the tty `name` of /sys/class/tty (its "dev" file holds
// "major:minor").
bool is_sysfs_tty(const std::string& name, dev_t rdev) {
    unsigned major_number = 0, minor_number = 0;
    char colon = 0;
    std::istringstream dev(read_small_file(sysfs_tty_class_dir() / name / "dev"));
    return dev >> major_number >> colon >> minor_number && colon == ':' && major(rdev) == major_number &&
           minor(rdev) == minor_number;
}

// Takes the port for this program alone, before anything else is done with it. TIOCEXCL already set
// means another program holds the port (root gets past TIOCEXCL, so the open alone does not tell).
// On success *exclusive tells whether TIOCEXCL is ours to clear again.
bool take_port(int fd, const std::string& path, bool* exclusive, std::string* error) {
    int already = 0;
    if (ioctl(fd, TIOCGEXCL, &already) == 0 && already != 0) {
        note_line_busy(true);
        *error = open_error(path, EBUSY);
        return false;
    }
    // On a pseudo-terminal the exclusive flag belongs to a tty that lives as long as the master side
    // is open, so a flag left by a controller that was killed (SIGKILL: nothing runs to clear it)
    // would keep every later controller out until the far end restarts. There the advisory lock alone
    // guards the port; it goes with the process.
    *exclusive = !is_pty_slave(fd) && ioctl(fd, TIOCEXCL) == 0;
    // A file system without locks leaves TIOCEXCL as the only guard; only a held lock refuses.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        if (*exclusive) ioctl(fd, TIOCNXCL);
        note_line_busy(true);
        *error = open_error(path, EBUSY);
        return false;
    }
    return true;
}

// Turns CRTSCTS on for a real port, so that the kernel and the UART stop sending the moment the unit
// drops CTS: no more than what the UART's transmit FIFO holds then still goes (16 bytes on a
// 16550A; UARTs with deeper FIFOs and USB adapters stop in the hardware itself). True when it stuck;
// a port whose driver does not take it is still served, with the transmit window as the only bound.
bool hand_cts_to_the_port(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    t.c_cflag |= CRTSCTS;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    termios back{};
    return tcgetattr(fd, &back) == 0 && (back.c_cflag & CRTSCTS) != 0;
}

}  // namespace

std::string system_console_of(const std::string& path) {
    // A path that does not resolve is taken as written: it is known by its name alone.
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) real = std::filesystem::path(path).lexically_normal();
    const std::string real_text = real.string();
    const std::string name = real_text.rfind("/dev/", 0) == 0 ? real_text.substr(5) : "";
    if (name == "console") return real_text;
    struct stat st {};
    const bool char_device = stat(real_text.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    std::istringstream active(read_small_file(sysfs_tty_class_dir() / "console" / "active"));
    for (std::string console; active >> console;)
        if (console == name || (char_device && is_sysfs_tty(console, st.st_rdev))) return "/dev/" + console;
    return "";
}

namespace {

std::unique_ptr<Line> open_tty(const std::string& path, bool paced, std::string* error) {
    // O_NONBLOCK so that a port waiting for carrier (DCD) cannot hold up the open.
    note_line_busy(false);
    OwnedFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == EBUSY) note_line_busy(true);  // held with TIOCEXCL by another program
        *error = open_error(path, errno);
        return nullptr;
    }
    bool exclusive = false;
    if (!take_port(fd.get(), path, &exclusive, error)) return nullptr;
    // Every way out from here gives the port back as it was.
    termios original{};
    bool settings_changed = false;
    auto fail = [&](const std::string& text) -> std::unique_ptr<Line> {
        *error = text;
        if (settings_changed) tcsetattr(fd.get(), TCSANOW, &original);
        if (exclusive) ioctl(fd.get(), TIOCNXCL);
        return nullptr;
    };

    std::string raw_error;
    if (!set_raw_8n1(fd.get(), path, Raw8n1{}, &original, &raw_error)) return fail(raw_error);
    settings_changed = true;
    original = without_hangup(original);

    int bits = 0;
    const bool modem_lines = ioctl(fd.get(), TIOCMGET, &bits) == 0;
    if (!modem_lines && errno != ENOTTY && errno != EINVAL)
        return fail(call_error(path, "cannot read the modem lines", "TIOCMGET", errno));
    const bool hardware_flow = modem_lines && hand_cts_to_the_port(fd.get());
    tcflush(fd.get(), TCIFLUSH);

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(call_error(path, "cannot start reception", "pipe2", errno));
    return std::make_unique<TtyLine>(path, std::move(fd), original, modem_lines, hardware_flow, paced,
                                     OwnedFd(wake[0]), OwnedFd(wake[1]));
}

}  // namespace

std::unique_ptr<Line> open_tty_line(const std::string& path, std::string* error) {
    return open_tty(path, false, error);
}

std::unique_ptr<Line> open_paced_tty_line(const std::string& path, std::string* error) {
    return open_tty(path, true, error);
}

}  // namespace host
