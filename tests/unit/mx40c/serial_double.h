// A stand-in for the serial driver: records what the shell does to the line, in order, in one event
// log that the test clock writes its pauses into too, and answers each request line the way a unit
// with no device selected would (or as a test scripts it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/clock.h"

namespace serial_double {

// "rts1", "rts0", "throw", "send ON", "delay 100", ...
std::vector<std::string>& events();
// Requests that were sent, without their line ends.
std::vector<std::string> requests();

// The reply to a request (without its line end); an empty reply means no answer at all.
void answer(const std::string& request, const std::string& reply);
// Bytes already on the line, as another controller's unit left them (a late answer, say).
void waiting(const std::string& bytes);
// A unit still sending (the save of a controller that has gone): `chunk` arrives at every pause of
// the clock until the unit gets ESC ("send ESC"), which it answers with 34.
void sending(const std::string& chunk);
// Forgets every event and puts the unit's default answers back.
void reset();

// A clock that does not sleep and logs each pause as "delay N".
class EventClock : public host::ClockBackend {
  public:
    std::uint64_t now_ms() override { return now_; }
    void sleep_ms(unsigned ms) override;

  private:
    std::uint64_t now_ = 0;
};

struct EventClockGuard {
    EventClockGuard() { host::set_clock_backend(&clock); }
    ~EventClockGuard() { host::set_clock_backend(nullptr); }
    EventClockGuard(const EventClockGuard&) = delete;
    EventClockGuard& operator=(const EventClockGuard&) = delete;
    EventClock clock;
};

}  // namespace serial_double
