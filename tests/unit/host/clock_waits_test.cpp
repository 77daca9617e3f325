// Waits that end early: a wait ends as soon as what it waits for has come, and only then; with nothing
// coming it keeps its whole length. The real clock with a raise from another thread (also run under
// ThreadSanitizer), and the test clock, which moves through a wait 1 ms at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/keyboard.h"
#include "support/host_doubles.h"

namespace {

using Clock = std::chrono::steady_clock;

// Something another thread makes true, then announces with a raise.
class Arrival {
  public:
    ~Arrival() {
        if (thread_.joinable()) thread_.join();
    }
    void after(std::chrono::milliseconds delay) {
        thread_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            came_.store(true);
            wakeup_.raise();
        });
    }
    bool came() const { return came_.load(); }
    host::Wakeup& wakeup() { return wakeup_; }

  private:
    host::Wakeup wakeup_;
    std::atomic<bool> came_{false};
    std::thread thread_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Waits, EndsWhenWhatItWaitsForComes) {
    Arrival arrival;
    arrival.after(std::chrono::milliseconds(20));
    const auto start = Clock::now();
    EXPECT_TRUE(host::wait_ms(60000, arrival.wakeup(), [&] { return arrival.came(); }));
    // Far below the wait's length: it did not sleep its time out.
    EXPECT_LT(seconds_since(start), 30.0);
}

TEST(Waits, SomethingAlreadyThereEndsItAtOnce) {
    host::Wakeup wakeup;
    int looks = 0;
    EXPECT_TRUE(host::wait_ms(60000, wakeup, [&] { return ++looks > 0; }));
    EXPECT_EQ(looks, 1);
}

// Raises that do not bring what the wait waits for (the line received something for another
// reader) leave it running to its end.
TEST(Waits, StrayRaisesKeepTheWholeLength) {
    host::Wakeup wakeup;
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop.load()) {
            wakeup.raise();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(host::wait_ms(300, wakeup, [] { return false; }));
    EXPECT_GE(seconds_since(start), 0.3);
    stop.store(true);
    raiser.join();
}

// A raise that a wait did not take (it had found what it waited for first) does not cut the next
// wait short.
TEST(Waits, LeftOverRaiseDoesNotEndTheNextWait) {
    Arrival arrival;
    arrival.after(std::chrono::milliseconds(5));
    EXPECT_TRUE(host::wait_ms(60000, arrival.wakeup(), [&] { return arrival.came(); }));
    arrival.wakeup().enter();
    arrival.wakeup().raise();  // counted while "someone" waits, never taken
    arrival.wakeup().leave();
    const auto start = Clock::now();
    EXPECT_FALSE(host::wait_ms(200, arrival.wakeup(), [] { return false; }));
    EXPECT_GE(seconds_since(start), 0.2);
}

// Many raisers at once while one thread waits for all of them.
TEST(Waits, ManyRaisersOneWaiter) {
    host::Wakeup wakeup;
    constexpr int threads = 4, raises = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> raisers;
    for (int t = 0; t < threads; ++t) {
        raisers.emplace_back([&] {
            for (int i = 0; i < raises; ++i) {
                done.fetch_add(1);
                wakeup.raise();
            }
        });
    }
    while (!host::wait_ms(60000, wakeup, [&] { return done.load() == threads * raises; })) {
    }
    for (std::thread& t : raisers) t.join();
    EXPECT_EQ(done.load(), threads * raises);
}

TEST(Waits, LinesShareOneWakeup) {
    EXPECT_EQ(&host::line_input_wakeup(), &host::line_input_wakeup());
    EXPECT_GE(host::line_input_wakeup().fd(), 0);
}

// ---- with the test clock

TEST(WaitsOnTheTestClock, NothingComingTakesOnePauseOfOneMsPerMillisecond) {
    testing_host::ClockGuard guard;
    host::Wakeup wakeup;
    int looks = 0;
    EXPECT_FALSE(host::wait_ms(250, wakeup, [&] {
        ++looks;
        return false;
    }));
    EXPECT_EQ(guard.clock.slept_ms(), 250u);
    EXPECT_EQ(guard.clock.sleeps(), 250);
    EXPECT_EQ(looks, 251);  // before the first pause and after each
}

TEST(WaitsOnTheTestClock, EndsAtTheMillisecondItComes) {
    testing_host::ClockGuard guard;
    host::Wakeup wakeup;
    EXPECT_TRUE(host::wait_ms(1000, wakeup, [&] { return guard.clock.now_ms() >= 37; }));
    EXPECT_EQ(guard.clock.now_ms(), 37u);
}

TEST(WaitsOnTheTestClock, ZeroLengthLooksOnce) {
    testing_host::ClockGuard guard;
    host::Wakeup wakeup;
    EXPECT_FALSE(host::wait_ms(0, wakeup, [] { return false; }));
    EXPECT_EQ(guard.clock.sleeps(), 0);
}

// ---- waiting for a key or something else

class KeyOrInput : public ::testing::Test {
  protected:
    testing_host::KeyboardGuard keyboard_guard_;
    testing_host::ClockGuard clock_guard_;
    testing_host::ScriptedKeyboard& keyboard_ = keyboard_guard_.keyboard;
    testing_host::FakeClock& clock_ = clock_guard_.clock;
    host::Wakeup wakeup_;
};

TEST_F(KeyOrInput, KeyTypedDuringTheWaitEndsIt) {
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 450) keyboard_.push(27);
    });
    EXPECT_TRUE(host::wait_key_or(1000, wakeup_, [] { return false; }));
    EXPECT_EQ(clock_.now_ms(), 450u);
    EXPECT_EQ(keyboard_.pending(), 1u);  // looked at, not taken
}

TEST_F(KeyOrInput, InputDuringTheWaitEndsIt) {
    EXPECT_TRUE(host::wait_key_or(1000, wakeup_, [this] { return clock_.now_ms() >= 12; }));
    EXPECT_EQ(clock_.now_ms(), 12u);
}

TEST_F(KeyOrInput, KeyAlreadyWaitingEndsItWithoutAPause) {
    keyboard_.push('x');
    EXPECT_TRUE(host::wait_key_or(1000, wakeup_, [] { return false; }));
    EXPECT_EQ(clock_.sleeps(), 0);
}

TEST_F(KeyOrInput, NothingKeepsTheWholeLength) {
    EXPECT_FALSE(host::wait_key_or(800, wakeup_, [] { return false; }));
    EXPECT_EQ(clock_.slept_ms(), 800u);
}

}  // namespace
