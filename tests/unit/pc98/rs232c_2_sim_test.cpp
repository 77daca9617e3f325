// The PC-9801 driver against the simulated unit on its own thread, opened as the program opens COM1:
// the connect requests, a dump read byte by byte with the driver's wait, and ESC at random moments
// of a long request, at the line's pace (the BIOS's buffer is shared with the cable's thread: also
// run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "host/clock.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "pc98/nec_build.h"
#include "pc98/rs232c_2.h"
#include "support/host_doubles.h"
#include "support/param_names.h"

namespace {

class NecOnTheSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        rs232c_reset();
        link_state_reset();
        Build = &nec_build;
    }
    void TearDown() override {
        rs232c_reset();
        link_state_reset();
        Build = nullptr;
    }
    void open(const std::string& com1) {
        testing_host::ScopedEnv env("MXC_COM1", com1);
        ASSERT_TRUE(rs_init(9600, "N81R", 2, 2)) << rs_init_error();
        rs_throw();
    }

    testing_host::ConsoleGuard console_;
    testing_host::KeyboardGuard keys_;
};

TEST_F(NecOnTheSimulator, ConnectSequenceFillsTheState) {
    open("sim:device=27,pace");
    EXPECT_EQ(comu_on(), 0);
    EXPECT_EQ(comu_vr(sysrom_ver), 0);
    EXPECT_STREQ(sysrom_ver, "1.00");
    EXPECT_EQ(read_status(), 0);
    EXPECT_EQ(dcode_f, 1);
    EXPECT_EQ(Device_code, 0x27);
    EXPECT_EQ(Dac_abs_eadd, 0x1FFFFu);
    EXPECT_EQ(console_.console.err(), "");
}

// A whole buffer-RAM row and more, each byte taken with the BIOS's receive wait at 38400 bit/s.
TEST_F(NecOnTheSimulator, DumpComesByteByByteAtTheRate) {
    open("sim:pace");
    ASSERT_TRUE(rs_speed(38400));
    std::uint8_t dbuf[0x40] = {};
    EXPECT_EQ(comu_bd(0, 0x3F, dbuf), 0);
    for (std::uint8_t b : dbuf) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(comu_on(), 0);  // nothing of the dump is left over
}

class EscAtRandomMoments : public NecOnTheSimulator, public ::testing::WithParamInterface<unsigned> {};

// ESC comes after a random number of the wait's looks at the keyboard: the clear is broken off with
// 34h, or it ends before the ESC with 00, or its 00 crosses the ESC on the line and is read as the
// answer to it (3000h). After the command loop's pause and discard the next request is answered as
// usual.
TEST_P(EscAtRandomMoments, BreaksTheClearOffAndTheUnitAnswersAgain) {
    open("sim:pace,optime=0.2");
    std::mt19937 random(GetParam());
    for (int round = 0; round < 8; ++round) {
        const int looks = static_cast<int>(random() % 150);
        int seen = 0;
        keys_.keyboard.on_empty([&] {
            if (seen++ == looks) keys_.keyboard.push(27);
        });
        const std::uint16_t r = comu_cl();
        keys_.keyboard.on_empty(nullptr);
        EXPECT_TRUE(r == 0x34 || r == 0 || r == 0x3000) << "round " << round << ": " << std::hex << r;
        host::delay_ms(200);
        rs_throw();
        EXPECT_EQ(comu_on(), 0) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, EscAtRandomMoments, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return std::string("seed_") + std::to_string(info.param); });

}  // namespace
