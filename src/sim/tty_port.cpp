#include "sim/tty_port.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "line/line_speed.h"
#include "sim/numbers.h"
#include "sim/pacing.h"

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace sim {

TtyPort::TtyPort(int fd, int stop_fd, bool paced) : fd_(fd), stop_fd_(stop_fd), paced_(paced) {
#ifdef __linux__
    char name[128];
    if (::ptsname_r(fd_, name, sizeof name) == 0) {
        notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_fd_ >= 0 && ::inotify_add_watch(notify_fd_, name, IN_OPEN) < 0) {
            ::close(notify_fd_);
            notify_fd_ = -1;
        }
    }
#endif
}

TtyPort::~TtyPort() {
    if (notify_fd_ >= 0) ::close(notify_fd_);
}

bool TtyPort::wait(short events, TimePoint deadline, short* revents) {
    *revents = 0;
    while (!closed_) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, events, 0}};
        const int n = poll_until(fds, events != 0 ? 2 : 1, deadline);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[0].revents != 0) {
            closed_ = true;
            break;
        }
        if (events != 0 && fds[1].revents != 0) {
            // A pty whose controller side has gone reports a hang-up; the unit keeps serving the
            // next controller, so only a real error ends it.
            if (fds[1].revents & (POLLERR | POLLNVAL)) {
                closed_ = true;
                break;
            }
            *revents = fds[1].revents;
            return true;
        }
        if (Clock::now() >= deadline) return true;
    }
    return false;
}

bool TtyPort::fill(std::size_t max) {
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    }
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(fd_, chunk, std::min(max, sizeof chunk));
    if (n > 0) {
        in_.insert(in_.end(), chunk, chunk + n);
        peer_open_ = true;  // a controller sent it, though it may have gone since
        return true;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) closed_ = true;
    return false;
}

void TtyPort::note_peer(short revents) {
    if (!(revents & POLLHUP)) {
        if (revents & (POLLIN | POLLOUT)) peer_open_ = true;
        return;
    }
    // No controller: what the last one sent and the unit has not read goes with it, so that the
    // next controller starts on a quiet line; the unit hears once that it has gone.
    in_.clear();
    in_pos_ = 0;
    ::tcflush(fd_, TCIFLUSH);
    if (peer_open_) hang_up_pending_ = true;
    peer_open_ = false;
}

int TtyPort::read(TimePoint deadline) {
    while (!closed_) {
        if (in_pos_ < in_.size()) return in_[in_pos_++];
        if (hang_up_pending_) {
            hang_up_pending_ = false;
            return hung_up;
        }
        short revents = 0;
        if (!wait(POLLIN, deadline, &revents)) break;
        if (revents == 0) return timed_out;
        note_peer(revents);
        if (hang_up_pending_) continue;
        if (revents & POLLHUP) {
            if (!wait_for_controller(deadline)) break;
            if (Clock::now() >= deadline) return timed_out;
            continue;
        }
        if (!(revents & POLLIN)) continue;
        if (!paced_) {
            fill(4096);
            continue;
        }
        // No faster than the line, the kernel's buffer holding the rest back: a batch, taken when
        // the time of its last byte has come (at the deadline, what has come by then); the next
        // byte's time is one byte time after the last one taken.
        const Clock::duration byte = byte_time();
        const TimePoint first = first_slot(next_read_, byte);
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 1) waiting = 1;
        const std::size_t batch = std::min(batch_of(byte), static_cast<std::size_t>(waiting));
        const TimePoint last = first + byte * static_cast<int>(batch - 1);
        if (Clock::now() < std::min(last, deadline) && !pause_until(std::min(last, deadline))) break;
        const TimePoint now = Clock::now();
        if (now < first) {
            next_read_ = first;
            return timed_out;
        }
        const auto due = static_cast<std::size_t>((now - first) / byte) + 1;
        const std::size_t before = in_.size() - in_pos_;
        fill(std::min(due, batch));
        next_read_ = first + byte * static_cast<int>(in_.size() - in_pos_ - before);
    }
    return closed;
}

// What read() has taken from the pty and not handed on yet goes in one copy; when there is none,
// read() waits for the first byte (and paces it), and what came with it follows.
int TtyPort::read_some(std::uint8_t* bytes, std::size_t most, TimePoint deadline) {
    std::size_t n = 0;
    if (in_pos_ == in_.size()) {
        const int b = read(deadline);
        if (b < 0) return b;
        bytes[n++] = static_cast<std::uint8_t>(b);
    }
    const std::size_t more = std::min(most - n, in_.size() - in_pos_);
    std::memcpy(bytes + n, in_.data() + in_pos_, more);
    in_pos_ += more;
    return static_cast<int>(n + more);
}

bool TtyPort::wait_for_controller(TimePoint deadline) {
    // The master reports the hang-up for as long as it lasts, so poll() cannot wait for its end;
    // the opens of the pty's path can be waited for. Without them, look again shortly.
    const auto moment = notify_fd_ >= 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(20);
    const TimePoint until = std::min(deadline, Clock::now() + moment);
    while (!closed_) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0}};
        const int n = poll_until(fds, notify_fd_ >= 0 ? 2 : 1, until);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[0].revents != 0) {
            closed_ = true;
            break;
        }
        if (n > 0) {
            char events[4096];
            while (::read(notify_fd_, events, sizeof events) > 0) {
            }
            return true;
        }
        if (Clock::now() >= until) return true;
    }
    return false;
}

bool TtyPort::input_waiting() {
    if (in_pos_ < in_.size() || hang_up_pending_) return true;
    pollfd fd = {fd_, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    note_peer(fd.revents);
    return (fd.revents & POLLIN) || hang_up_pending_;
}

std::size_t TtyPort::write(const std::uint8_t* data, std::size_t n, bool stop_on_input) {
    std::size_t sent = 0;
    while (sent < n && !closed_) {
        if (stop_on_input && input_waiting()) break;
        // Paced, a batch goes once the time of its last byte has come.
        std::size_t most = n - sent;
        Clock::duration byte{};
        if (paced_) {
            byte = byte_time();
            next_write_ = first_slot(next_write_, byte);
            most = std::min(most, batch_of(byte));
            const TimePoint last = next_write_ + byte * static_cast<int>(most - 1);
            if (Clock::now() < last && !pause_until(last)) break;
        }
        short revents = 0;
        const short events = static_cast<short>(POLLOUT | (stop_on_input ? POLLIN : 0));
        if (!wait(events, Clock::now() + std::chrono::milliseconds(200), &revents)) break;
        note_peer(revents);
        if (revents & POLLHUP) {
            // No controller (it closed the pty, or an adapter was pulled): a stream stops for the
            // unit to hear of the hang-up; anything else is lost, as on an open line.
            if (stop_on_input && hang_up_pending_) break;
            return n;
        }
        if (!(revents & POLLOUT)) continue;
        const ssize_t k = ::write(fd_, data + sent, most);
        if (k > 0) {
            sent += static_cast<std::size_t>(k);
            if (paced_) next_write_ += byte * static_cast<int>(k);
        } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
            if (errno != EIO) closed_ = true;
            // EIO: no controller on the pty; what the unit says is lost, as on an open line.
            if (errno == EIO) return n;
        }
    }
    return sent;
}

void TtyPort::drop_output() {
    ::tcflush(fd_, TCOFLUSH);
}

bool TtyPort::pause_until(TimePoint deadline) {
    short revents = 0;
    while (!closed_ && Clock::now() < deadline) wait(0, deadline, &revents);
    return !closed_;
}

Clock::duration TtyPort::byte_time() {
    if (!paced_) return Clock::duration::zero();
    // The rate the controller set, whatever it is; a port at B0 (hung up) carries nothing, so any
    // rate will do there.
    const std::uint32_t bps = host::tty_rate_bps(fd_);
    return byte_duration(bps != 0 ? bps : 9600);
}

}  // namespace sim
