// The millisecond clock: a monotonic clock, pauses, and waits that may end early. Tests swap in a
// clock that does not sleep.
//
//   now_ms, delay_ms       the clock and the plain pause
//   Wakeup                 what a thread raises to end another thread's wait early
//   line_input_wakeup      the wake-up every serial line raises when it has received something
//   line_output_wakeup     the wake-up a line raises when room to send may have come
//   wait_ms                a pause that ends as soon as what it waits for has come
//   Deadline               the end of a wait for the line, judged on what has arrived
//   note_resumed           the program has been stopped and goes on (SIGCONT)
//
// A wait keeps its full length when nothing comes: only the thing waited for ends it early, never a
// stray wake-up. Nothing here fails: a wake-up that cannot be made (no descriptors left) falls back to
// looking again every millisecond.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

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

// A wake-up call from one thread to the waits of others. raise() is cheap while nobody waits (one
// atomic load), so a receive routine may call it for every burst it hands on. The descriptor is
// readable while a raise has not been taken yet, so that a wait can watch it together with others
// (the keyboard's).
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void raise();
    // The waiting side: a waiter registers before it looks at what it waits for, so that a raise
    // after the look is never missed; it takes the raise after waking.
    void enter() { waiters_.fetch_add(1); }
    void leave() { waiters_.fetch_sub(1); }
    void take();
    int fd() const { return fd_; }  // -1 when it could not be made

  private:
    std::atomic<int> waiters_{0};
    int fd_ = -1;        // the read end
    int write_fd_ = -1;  // the end a raise writes
};

// Raised by every serial line after it has handed received bytes to its receiver, and when it has
// gone (line/line.h).
Wakeup& line_input_wakeup();
// Raised by a line when room to send may have come while a driver waits for it: the in-process
// cable raises it as the unit takes bytes. A termios line does not, so a wait for room on it still
// looks again after each pause.
Wakeup& line_output_wakeup();

// Waits until `ready()` holds or `ms` milliseconds have passed; true when ready() held. ready() is
// looked at first, then after every raise of `wakeup`. With a test clock installed the wait moves
// on in steps of 1 ms, looking at ready() after each, so that virtual time passes as it does for a
// wait made of counted 1-ms polls.
bool wait_ms(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready);

// The real clock's wait on `wakeup` and, when `other_fd` is not -1, on that descriptor as well: it
// ends when ready() holds, when the descriptor is readable, when it reports its end (a hung-up
// terminal), or when the time is up. For the host layer's own waits (the keyboard's); everything
// else calls wait_ms.
enum class WaitEnd { ready, other_readable, other_ended, time_up };
WaitEnd wait_real_ms(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready, int other_fd);
bool clock_is_real();  // no test clock installed

// The program was stopped (SIGSTOP, Ctrl-Z) and goes on: the SIGCONT handler says so, and may (an
// atomic count, async-signal-safe). How many times it has been said.
void note_resumed();
unsigned resumes();

// The end of a wait for what the line brings (a byte, room to send). A wait that ends by its time
// looks once more at what has arrived before it fails; but a time that ran out while the program
// did not run is no silence of the line's: bytes may have come meanwhile that the line's receive
// thread, stopped with the program, has not handed on yet. So once the program has been resumed
// since the wait began, or looks at its deadline far later than the deadline (held up, not run),
// the wait has catch_up_ms more, in which what came is handed on and judged.
class Deadline {
  public:
    static constexpr unsigned catch_up_ms = 200;
    static constexpr unsigned late_ms = 100;  // a look this much after the deadline was held up

    explicit Deadline(unsigned ms);
    // The milliseconds still to wait: 0 once the time is up, and not before the catch-up has been
    // given where it is due.
    unsigned left();

  private:
    std::uint64_t end_;
    unsigned resumes_;
    bool caught_up_late_ = false;
};

}  // namespace host
