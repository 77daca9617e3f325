#include "host/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace host {
namespace {

std::atomic<ClockBackend*> g_clock{nullptr};

std::uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void monotonic_sleep(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal (SIGCONT after a stop, say) must not cut the pause short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

timespec as_timespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

void set_clock_backend(ClockBackend* backend) {
    g_clock.store(backend);
}

std::uint64_t now_ms() {
    if (ClockBackend* c = g_clock.load()) return c->now_ms();
    return monotonic_ms();
}

void delay_ms(unsigned ms) {
    if (ClockBackend* c = g_clock.load()) {
        c->sleep_ms(ms);
        return;
    }
    monotonic_sleep(ms);
}

bool clock_is_real() {
    return g_clock.load() == nullptr;
}

// ---- wake-ups

// A pipe whose read end is readable while a raise has not been taken: a raise writes a byte (a full
// pipe is readable already), a take reads all there is.
Wakeup::Wakeup() {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
    fd_ = ends[0];
    write_fd_ = ends[1];
}

Wakeup::~Wakeup() {
    if (fd_ >= 0) close(fd_);
    if (write_fd_ >= 0) close(write_fd_);
}

void Wakeup::raise() {
    // Sequentially consistent with enter(): a waiter that registered before this load is woken, and
    // one that registers after it finds what the raiser has published when it looks.
    if (waiters_.load() == 0 || write_fd_ < 0) return;
    const char one = 1;
    while (write(write_fd_, &one, 1) < 0 && errno == EINTR) {
    }
}

void Wakeup::take() {
    char bytes[64];
    while (fd_ >= 0) {
        const ssize_t n = read(fd_, bytes, sizeof bytes);
        if (n == static_cast<ssize_t>(sizeof bytes) || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

Wakeup& line_input_wakeup() {
    // Never destroyed: a line that is still being stopped while the program ends may raise it.
    static Wakeup* const wakeup = new Wakeup;
    return *wakeup;
}

Wakeup& line_output_wakeup() {
    static Wakeup* const wakeup = new Wakeup;  // never destroyed, as the input's
    return *wakeup;
}

WaitEnd wait_real_ms(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready, int other_fd) {
    const std::int64_t deadline = monotonic_ns() + static_cast<std::int64_t>(ms) * 1000000;
    // Without a descriptor of its own the wake-up cannot be waited for: look again every millisecond.
    constexpr std::int64_t fallback_step = 1000000;
    wakeup.enter();
    WaitEnd end = WaitEnd::time_up;
    for (;;) {
        if (ready()) {
            end = WaitEnd::ready;
            break;
        }
        std::int64_t left = deadline - monotonic_ns();
        if (left <= 0) break;
        if (wakeup.fd() < 0 && left > fallback_step) left = fallback_step;
        pollfd fds[2] = {{wakeup.fd(), POLLIN, 0}, {other_fd, POLLIN, 0}};
        const timespec timeout = as_timespec(left);
        if (ppoll(fds, other_fd >= 0 ? 2 : 1, &timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            monotonic_sleep(1);  // poll itself failed: never spin
            continue;
        }
        if (fds[0].revents & POLLIN) wakeup.take();
        if (other_fd >= 0 && fds[1].revents != 0) {
            end = (fds[1].revents & POLLIN) ? WaitEnd::other_readable : WaitEnd::other_ended;
            break;
        }
    }
    wakeup.leave();
    return end;
}

namespace {
std::atomic<unsigned> g_resumes{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
}  // namespace

void note_resumed() {
    g_resumes.fetch_add(1, std::memory_order_relaxed);
}

unsigned resumes() {
    return g_resumes.load(std::memory_order_relaxed);
}

Deadline::Deadline(unsigned ms) : end_(now_ms() + ms), resumes_(resumes()) {}

unsigned Deadline::left() {
    const std::uint64_t now = now_ms();
    const unsigned seen = resumes();
    bool catch_up = false;
    if (seen != resumes_) {
        resumes_ = seen;
        catch_up = true;
    }
    if (!caught_up_late_ && now >= end_ + late_ms) {
        caught_up_late_ = true;
        catch_up = true;
    }
    if (catch_up && end_ < now + catch_up_ms) end_ = now + catch_up_ms;
    return now >= end_ ? 0 : static_cast<unsigned>(end_ - now);
}

bool wait_ms(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready) {
    if (ClockBackend* c = g_clock.load()) {
        for (unsigned waited = 0;; ++waited) {
            if (ready()) return true;
            if (waited == ms) return false;
            c->sleep_ms(1);
        }
    }
    return wait_real_ms(ms, wakeup, ready, -1) == WaitEnd::ready;
}

}  // namespace host
