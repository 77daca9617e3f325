// The termios serial line: a real port or a pseudo-terminal in raw mode, 8N1.
//
// The serial driver above models CTS waiting and RTS itself, so the kernel's hardware flow control
// (CRTSCTS) stays off and the modem lines are driven with TIOCMBIS/TIOCMBIC and read with TIOCMGET.
// A pseudo-terminal has no modem lines (the ioctls fail with ENOTTY or EINVAL): there CTS reads as on,
// and RTS off makes the receive thread stop reading, so that the kernel's buffer holds the peer back.
//
// The descriptor stays non-blocking: the receive thread reads only after poll() has seen input, and a
// send waits for room with poll(). A port that vanishes (a USB adapter pulled: EIO or hang-up) is marked
// gone; from then on every send fails at once and the receive thread has ended.
#include "host/line_tty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/line.h"
#include "host/system.h"

namespace host {

namespace {

std::string Sysfs_tty_dir;  // empty: /sys/class/tty

// A kernel output queue shorter than this counts as room for one more byte: about a 16550A's FIFO, so
// that the unit's CTS stops us within a few bytes even though the kernel does not watch CTS.
constexpr int kTxQueueRoom = 16;
constexpr unsigned kReadChunk = 64;

struct Speed {
    std::uint32_t bps;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},        {134, B134},
                             {150, B150},       {200, B200},       {300, B300},        {600, B600},
                             {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
                             {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
                             {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
                             {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

bool speed_code(std::uint32_t bps, speed_t* code) {
    for (const Speed& s : kSpeeds)
        if (s.bps == bps) {
            *code = s.code;
            return true;
        }
    return false;
}

std::uint32_t speed_bps(speed_t code) {
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.bps;
    return 0;
}

// "ttyUSB10" sorts after "ttyUSB9": compare the letters, then the number at the end.
bool natural_less(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        std::size_t digits = s.find_last_not_of("0123456789") + 1;
        unsigned long number = digits < s.size() ? std::stoul(s.substr(digits)) : 0;
        return std::make_pair(s.substr(0, digits), number);
    };
    return split(a) < split(b);
}

std::string ports_remedy() {
    std::vector<std::string> ports = serial_ports_here();
    if (ports.empty()) return " (no serial ports here)";
    std::string text = " (serial ports here: ";
    for (std::size_t i = 0; i < ports.size(); ++i) text += (i ? ", " : "") + ports[i];
    return text + ")";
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

// The settings of raw 8N1 that did not stick, by name; empty when all did.
std::string unstuck_settings(const termios& want, const termios& got) {
    struct Check {
        tcflag_t termios::*field;
        tcflag_t mask;
        const char* name;
    };
    static const Check kChecks[] = {
        {&termios::c_cflag, CSIZE, "8 data bits"},
        {&termios::c_cflag, PARENB, "no parity"},
        {&termios::c_cflag, CSTOPB, "1 stop bit"},
        {&termios::c_cflag, CRTSCTS, "no CRTSCTS"},
        {&termios::c_cflag, CLOCAL | CREAD, "CLOCAL and CREAD"},
        {&termios::c_iflag, IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK, "raw input"},
        {&termios::c_oflag, OPOST, "raw output"},
        {&termios::c_lflag, ICANON | ECHO | ISIG | IEXTEN, "non-canonical mode"},
    };
    std::string names;
    for (const Check& c : kChecks)
        if (((want.*c.field) ^ (got.*c.field)) & c.mask)
            names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

// The port whose settings a fatal signal must put back: the program ends inside the signal handler,
// where only tcsetattr on a saved copy is safe. One port is open at a time.
std::atomic<int> Signal_restore_fd{-1};
termios Signal_restore_settings{};

void restore_port_on_signal() {
    const int fd = Signal_restore_fd.load();
    if (fd >= 0) tcsetattr(fd, TCSANOW, &Signal_restore_settings);
}

void watch_for_signals(int fd, const termios& original) {
    Signal_restore_fd.store(-1);
    Signal_restore_settings = original;
    Signal_restore_fd.store(fd);
    host::set_signal_cleanup(restore_port_on_signal);
}

void unwatch(int fd) {
    int expected = fd;
    Signal_restore_fd.compare_exchange_strong(expected, -1);
}

class TtyLine final : public Line {
  public:
    TtyLine(std::string path, int fd, const termios& original, bool modem_lines, int wake_read,
            int wake_write)
        : path_(std::move(path)),
          fd_(fd),
          original_(original),
          modem_lines_(modem_lines),
          wake_read_(wake_read),
          wake_write_(wake_write) {
        watch_for_signals(fd_, original_);
    }

    ~TtyLine() override {
        stop();
        unwatch(fd_);
        tcsetattr(fd_, TCSANOW, &original_);  // best effort: a vanished port has nothing to restore
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        close(wake_read_);
        close(wake_write_);
    }

    bool set_rate(std::uint32_t bps) override {
        speed_t code;
        if (!speed_code(bps, &code)) {
            set_error(path_ + ": cannot set the rate " + std::to_string(bps) +
                      ": not a rate this system knows");
            return false;
        }
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            return fail_call("cannot set the rate " + std::to_string(bps), "tcgetattr");
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            return fail_call("cannot set the rate " + std::to_string(bps), "tcsetattr");
        termios back{};
        if (tcgetattr(fd_, &back) != 0)
            return fail_call("cannot set the rate " + std::to_string(bps), "tcgetattr");
        if (cfgetospeed(&back) != code || cfgetispeed(&back) != code) {
            set_error(path_ + ": the rate " + std::to_string(bps) + " did not stick (reads back " +
                      std::to_string(speed_bps(cfgetospeed(&back))) + ")");
            return false;
        }
        return true;
    }

    void set_dtr(bool on) override { set_modem_bit(TIOCM_DTR, on, "DTR"); }

    void set_rts(bool on) override {
        if (modem_lines_) {
            set_modem_bit(TIOCM_RTS, on, "RTS");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(read_mutex_);
            reading_held_ = !on;
        }
        if (on) wake();
    }

    bool cts() override {
        // A vanished port reads as clear to send, so that the next send fails at once instead of
        // waiting out the driver's time-out.
        if (!modem_lines_ || gone_) return true;
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) {
            mark_gone(call_error(path_, "cannot read CTS", "TIOCMGET", errno));
            return true;
        }
        return (bits & TIOCM_CTS) != 0;
    }

    bool tx_ready() override {
        if (gone_) return true;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) < 0) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;  // the write will say what is wrong
        if (!(p.revents & POLLOUT)) return false;
        int queued = 0;
        return ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < kTxQueueRoom;
    }

    bool write_byte(std::uint8_t byte) override {
        if (gone_) return false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ssize_t n = write(fd_, &byte, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) {
                --attempt;
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                mark_gone(call_error(path_, "cannot send", "write", errno));
                return false;
            }
            // tx_ready saw room, so a full queue is short-lived; give it a second to drain.
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 1000);
        }
        set_error(path_ + ": cannot send: the output queue stays full");
        return false;
    }

    void start(Receiver receive) override {
        stop();
        receive_ = std::move(receive);
        stopping_ = false;
        thread_ = std::thread([this] { receive_loop(); });
    }

    void stop() override {
        if (!thread_.joinable()) return;
        stopping_ = true;
        wake();
        thread_.join();
    }

    std::string last_error() const override {
        std::lock_guard<std::mutex> lock(error_mutex_);
        return error_;
    }

  private:
    void set_error(const std::string& text) {
        std::lock_guard<std::mutex> lock(error_mutex_);
        error_ = text;
    }

    bool fail_call(const std::string& what, const char* call) {
        int err = errno;
        if (err == EIO || err == ENXIO || err == ENODEV)
            mark_gone(call_error(path_, what, call, err));
        else
            set_error(call_error(path_, what, call, err));
        return false;
    }

    void mark_gone(const std::string& text) {
        set_error(text);
        gone_ = true;
    }

    void set_modem_bit(int bit, bool on, const char* name) {
        if (!modem_lines_ || gone_) return;
        if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
            fail_call(std::string("cannot set ") + name + (on ? " on" : " off"),
                      on ? "TIOCMBIS" : "TIOCMBIC");
    }

    void wake() {
        char c = 1;
        while (write(wake_write_, &c, 1) < 0 && errno == EINTR) {
        }
    }

    void drain_wake() {
        char buf[16];
        while (read(wake_read_, buf, sizeof buf) > 0) {
        }
    }

    void receive_loop() {
        std::uint8_t buf[kReadChunk];
        while (!stopping_) {
            short events;
            {
                std::lock_guard<std::mutex> lock(read_mutex_);
                events = reading_held_ ? 0 : POLLIN;
            }
            pollfd p[2] = {{fd_, events, 0}, {wake_read_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                mark_gone(call_error(path_, "cannot receive", "poll", errno));
                return;
            }
            if (p[1].revents) {
                drain_wake();
                continue;
            }
            if (p[0].revents & (POLLERR | POLLNVAL)) {
                mark_gone(path_ + ": the port has gone (error on the line)");
                return;
            }
            if (!(p[0].revents & POLLIN)) {
                if (p[0].revents & POLLHUP) {
                    mark_gone(path_ + ": the port has gone (hang-up)");
                    return;
                }
                continue;
            }
            ssize_t n;
            {
                // Taken together with the test, so that once set_rts(false) has returned no new read
                // starts.
                std::lock_guard<std::mutex> lock(read_mutex_);
                if (reading_held_) continue;
                n = read(fd_, buf, sizeof buf);
            }
            if (n == 0) {
                mark_gone(path_ + ": the port has gone (hang-up)");
                return;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                mark_gone(call_error(path_, "cannot receive", "read", errno));
                return;
            }
            for (ssize_t i = 0; i < n; ++i) receive_(buf[i]);
        }
    }

    const std::string path_;
    const int fd_;
    const termios original_;
    const bool modem_lines_;
    const int wake_read_;
    const int wake_write_;

    std::mutex read_mutex_;
    bool reading_held_ = false;  // RTS off on a line without modem lines
    std::atomic<bool> gone_{false};
    std::atomic<bool> stopping_{false};
    Receiver receive_;
    std::thread thread_;

    mutable std::mutex error_mutex_;
    std::string error_;
};

}  // namespace

void set_sysfs_tty_dir_for_test(const std::string& dir) {
    Sysfs_tty_dir = dir;
}

std::vector<std::string> serial_ports_here() {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    fs::path root = Sysfs_tty_dir.empty() ? "/sys/class/tty" : Sysfs_tty_dir;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code link_ec;
        if (!fs::exists(fs::symlink_status(entry / "device", link_ec))) continue;
        std::ifstream type(entry / "type");
        std::string uart_type;
        if (type >> uart_type && uart_type == "0") continue;
        names.push_back(entry.filename().string());
    }
    std::sort(names.begin(), names.end(), natural_less);
    for (std::string& name : names) name = "/dev/" + name;
    return names;
}

std::unique_ptr<Line> open_tty_line(const std::string& path, std::string* error) {
    // O_NONBLOCK so that a port waiting for carrier (DCD) cannot hold up the open.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = open_error(path, errno);
        return nullptr;
    }
    auto fail = [&](const std::string& text) -> std::unique_ptr<Line> {
        *error = text;
        close(fd);
        return nullptr;
    };
    termios original{};
    if (tcgetattr(fd, &original) != 0)
        return fail(errno == ENOTTY ? call_error(path, "not a serial port", "tcgetattr", errno)
                                    : call_error(path, "cannot read the settings", "tcgetattr", errno));

    termios raw = original;
    cfmakeraw(&raw);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        return fail(call_error(path, "cannot set raw 8N1", "tcsetattr", errno));
    termios back{};
    if (tcgetattr(fd, &back) != 0)
        return fail(call_error(path, "cannot read the settings", "tcgetattr", errno));
    std::string unstuck = unstuck_settings(raw, back);
    if (!unstuck.empty()) {
        tcsetattr(fd, TCSANOW, &original);
        return fail(path + ": raw 8N1 did not stick: " + unstuck);
    }

    int bits = 0;
    bool modem_lines = ioctl(fd, TIOCMGET, &bits) == 0;
    if (!modem_lines && errno != ENOTTY && errno != EINVAL) {
        int err = errno;
        tcsetattr(fd, TCSANOW, &original);
        return fail(call_error(path, "cannot read the modem lines", "TIOCMGET", err));
    }
    ioctl(fd, TIOCEXCL);  // keep other programs off the port while we own it
    tcflush(fd, TCIFLUSH);

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        tcsetattr(fd, TCSANOW, &original);
        return fail(call_error(path, "cannot start reception", "pipe2", err));
    }
    return std::make_unique<TtyLine>(path, fd, original, modem_lines, wake[0], wake[1]);
}

}  // namespace host
