// The dump as the PC-9801 program reads it: each byte with the driver's own receive wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_line.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "pc98/nec_build.h"
#include "pc98/rs232c_2.h"
#include "support/host_doubles.h"

namespace {

// SetUp installs Build and the scripted line as program-wide state, and TearDown takes both away
// again so that nothing carries over to the next test; peer_ is the test's end of the line.
class NecDump : public ::testing::Test {
  protected:
    void SetUp() override {
        Build = &nec_build;
        auto [peer, line] = fake::make_line();
        peer_ = peer;
        ASSERT_TRUE(rs_init_line(std::move(line), 9600, 2, 2));  // receive wait 2 s
    }
    void TearDown() override {
        rs_term();
        Build = nullptr;
    }

    // Declared before clock_, whose initialiser refers into this guard.
    testing_host::ClockGuard clock_guard_;
    testing_host::FakeClock& clock_ = clock_guard_.clock;
    std::shared_ptr<fake::Peer> peer_;
};

TEST_F(NecDump, TakesTheRowItAskedFor) {
    // The length is given because the row starts with a zero byte, at which a plain C string would
    // end and leave the reply empty.
    peer_->replies.assign({std::string("\x00\x7F\x80\xFF", 4)});
    std::uint8_t dbuf[4] = {};
    EXPECT_EQ(comu_bd(0x10, 0x13, dbuf), 0);
    EXPECT_EQ(peer_->requests, std::vector<std::string>{"SB10,13\r\n"});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dbuf), 4), std::string("\x00\x7F\x80\xFF", 4));
}

TEST_F(NecDump, AByteThatDoesNotComeWithinTheReceiveWaitEndsTheDump) {
    peer_->replies.assign({"AB"});
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 1500) peer_->deliver("C");  // late, but within the wait of 2 s
    });
    std::uint8_t dbuf[5];
    std::memset(dbuf, 0xEE, sizeof dbuf);
    EXPECT_EQ(comu_bd(0, 4, dbuf), 0x2000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dbuf), 3), "ABC");
    EXPECT_EQ(dbuf[3], 0xEE);
    // The third byte ends its wait at 1500 ms and the fourth gets a fresh 2000 ms, so the dump
    // gives up at 3500 ms.
    EXPECT_EQ(clock_.now_ms(), 1500u + 2000u);
    clock_.on_sleep(nullptr);
}

}  // namespace
