// The millisecond clock: a monotonic clock and pauses. Tests swap in a clock that does not sleep.
#pragma once

#include <cstdint>

namespace host {

class ClockBackend {
  public:
    virtual ~ClockBackend() = default;
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(unsigned ms) = 0;
};

void set_clock_backend(ClockBackend* backend);  // nullptr: the real monotonic clock
std::uint64_t now_ms();
void delay_ms(unsigned ms);

}  // namespace host
