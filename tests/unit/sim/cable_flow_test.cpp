// Flow control on the cable: RTS from the controller, CTS from the unit, the transmit FIFO and
// pacing at the line's rate.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link.h"
#include "sim/inprocess.h"

namespace simtest {
namespace {

// A controller end whose receiver can drop RTS itself after a number of bytes, as the IBM PC
// driver's receive routine does when its ring fills.
class Counting {
  public:
    Counting(const std::string& options, std::size_t rts_off_after) {
        std::string error;
        line_ = sim::start_in_process(options, &error);
        EXPECT_TRUE(line_) << error;
        line_->start([this, rts_off_after](std::uint8_t) {
            if (++count_ == rts_off_after) line_->set_rts(false);
        });
    }
    ~Counting() { line_->stop(); }
    host::Line& line() { return *line_; }
    std::size_t count() const { return count_.load(); }
    void send(std::string_view bytes) {
        for (char c : bytes) {
            while (!line_->tx_ready()) std::this_thread::yield();
            line_->write_byte(static_cast<std::uint8_t>(c));
        }
    }
    // Waits up to 5 s for `n` bytes.
    bool wait_for(std::size_t n) {
        for (int i = 0; i < 5000 && count() < n; ++i) std::this_thread::sleep_for(1ms);
        return count() >= n;
    }

  private:
    std::unique_ptr<host::Line> line_;
    std::atomic<std::size_t> count_{0};
};

TEST(Flow, UnitStopsWithin16BytesAfterRtsGoesOff) {
    struct Row {
        const char* options;
        std::uint32_t rate;
        const char* request;
        std::size_t total;
    };
    const Row rows[] = {
        {"optime=0", 9600, "SB0,7FFFF\r\n", 0x80000},
        {"optime=0,pace", 115200, "SB0,FFF\r\n", 0x1000},
    };
    for (const Row& r : rows) {
        Counting c(r.options, 1000);
        ASSERT_TRUE(c.line().set_rate(r.rate));
        c.send(r.request);
        ASSERT_TRUE(c.wait_for(1000)) << r.options;
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(c.count(), 1000u + 16) << r.options;
        // Dropped from outside the receiver too.
        c.line().set_rts(true);
        ASSERT_TRUE(c.wait_for(2000)) << r.options;
        c.line().set_rts(false);
        const std::size_t at_off = c.count();
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(c.count(), at_off + 16) << r.options;
        c.line().set_rts(true);
        EXPECT_TRUE(c.wait_for(r.total)) << r.options;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(c.count(), r.total) << r.options;
    }
}

TEST(Flow, IgnoreRtsFaultKeepsSending) {
    Counting c("optime=0,fault=ignore-rts", 0);
    c.line().set_rts(false);
    c.send("SB0,FFFF\r\n");
    EXPECT_TRUE(c.wait_for(0x10000));
}

// The unit reads nothing while its answer is late: what comes meanwhile fills its queue, and CTS
// goes off when it is full. Each step waits for what shows the one before has happened: CTS off,
// then the late answer, then CTS on again.
TEST(Flow, CtsGoesOffWhileTheUnitsInputIsFull) {
    Link link("optime=0,fault=late=300");
    EXPECT_TRUE(link.line().cts());
    link.send("ON\r\n");
    std::size_t taken = 0;
    while (link.line().cts() && taken < 100000) {
        ASSERT_TRUE(link.line().write_byte('X'));
        ++taken;
    }
    // The unit's queue holds 512 bytes, the request among them when the unit has not taken it yet.
    EXPECT_GE(taken, 508u);
    EXPECT_LE(taken, 512u);
    EXPECT_EQ(link.waiting(), 0u);  // all of it within the unit's pause: its answer is still to come
    EXPECT_EQ(link.reply(), "00");
    for (int i = 0; i < 5000 && !link.line().cts(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(link.line().cts());
    link.send("\r\n");
    EXPECT_EQ(link.reply(), "20");  // one over-long request
}

// Paced, a unit that stops reading fills its input queue and CTS goes off; the controller's wait for
// room then sleeps until the unit reads again, and ends then, without a look every millisecond.
TEST(Flow, PacedWaitForRoomEndsWhenTheUnitReadsAgain) {
    Link link("optime=0,pace,fault=late=300");  // the unit reads nothing while its answer is late
    ASSERT_TRUE(link.line().set_rate(115200));
    link.send("ON\r\n");
    // At the line's rate until no room comes for a while: the FIFO alone frees room every 8 bytes.
    std::size_t taken = 0;
    while (taken < 2000) {
        if (link.line().tx_room() == 0) {
            if (!link.line().wait_for_room(20)) break;
            continue;
        }
        ASSERT_TRUE(link.line().write_byte('X'));
        ++taken;
    }
    EXPECT_FALSE(link.line().cts());
    EXPECT_GE(taken, 508u);  // the unit's queue holds 512 bytes, the FIFO 16 more
    EXPECT_LE(taken, 512u + 16);
    EXPECT_TRUE(link.line().wait_for_room(5000)) << "the unit read again, yet the wait went on";
    EXPECT_TRUE(link.line().cts());
    EXPECT_EQ(link.reply(), "00");
    link.send("\r\n");
    EXPECT_EQ(link.reply(), "20");  // one over-long request
}

TEST(Flow, PacedUnitHoldsCtsOffWhileItWorksOnARecord) {
    Link link("optime=0,pace");
    ASSERT_TRUE(link.line().set_rate(1200));  // the hold lasts a byte time: 8.3 ms
    ASSERT_EQ(link.ask("LH0"), "01");
    link.send(":0100000042BD\n");
    bool held = false;
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (!held && std::chrono::steady_clock::now() < give_up) {
        held = !link.line().cts();
        std::this_thread::sleep_for(100us);
    }
    EXPECT_TRUE(held);
    link.send(":00000001FF\n");
    EXPECT_EQ(link.reply(), "00");
    EXPECT_TRUE(link.line().cts());
}

TEST(Flow, CtsOffFaultHoldsCtsOffForGood) {
    Link link("optime=0,fault=cts-off");
    EXPECT_FALSE(link.line().cts());
    link.send("ON\r\n", false);
    EXPECT_EQ(link.reply(), "00");
    EXPECT_FALSE(link.line().cts());
}

TEST(Flow, PacedTransmitterHasASixteenByteFifo) {
    Link link("optime=0,pace");
    ASSERT_TRUE(link.line().set_rate(300));  // 33 ms a byte: nothing leaves while we write
    int taken = 0;
    while (link.line().tx_ready() && taken < 100) {
        ASSERT_TRUE(link.line().write_byte('X'));
        ++taken;
    }
    EXPECT_EQ(taken, 16);
}

TEST(Flow, UnpacedTransmitterTakesFarMore) {
    Link link("optime=0,fault=late=200");  // the unit reads nothing while its answer is late
    link.send("ON\r\n");
    std::this_thread::sleep_for(30ms);
    int taken = 0;
    while (link.line().tx_ready() && taken < 100000) {
        ASSERT_TRUE(link.line().write_byte('X'));
        ++taken;
    }
    EXPECT_EQ(taken, 4096 + 512);  // the FIFO, and the unit's input queue behind it
}

TEST(Flow, PacingFollowsTheRate) {
    Link link("optime=0,pace");
    ASSERT_TRUE(link.line().set_rate(1200));  // 8.3 ms a byte
    const auto start = std::chrono::steady_clock::now();
    link.send("SB0,F\r\n");  // 7 bytes out, 16 back
    EXPECT_EQ(link.bytes(16).size(), 16u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 23 * 8ms);
    EXPECT_FALSE(link.line().set_rate(0));
}

TEST(Flow, DestroyingTheLineStopsABusyUnit) {
    Link link("optime=1");
    ASSERT_EQ(link.ask("TS29"), "00:7FFFF");
    link.line().set_rts(false);
    link.send("SB0,7FFFF\r\nWT0,7FFFF,0\r\n");
    // The destructor must not wait for the dump or the 26 s write.
}

}  // namespace
}  // namespace simtest
