#include "host/clock.h"

#include <atomic>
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

void monotonic_sleep(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal (SIGCONT after a stop, say) must not cut the pause short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

}  // namespace host
