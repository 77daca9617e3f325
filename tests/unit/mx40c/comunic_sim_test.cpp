// The connect requests against the simulated unit in this process, opened as the program opens COM1.
#include <gtest/gtest.h>

#include <string>

#include "ibm/int14.h"
#include "mx40c/comunic.h"
#include "support/host_doubles.h"

namespace {

// The port driver and the link variables keep their state between tests, so both are reset before
// and after each one.
class LinkToSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        int14_reset();
        link_state_reset();
    }
    void TearDown() override {
        int14_reset();
        link_state_reset();
    }
};

TEST_F(LinkToSimulator, ConnectSequenceFillsTheState) {
    struct Case {
        const char* com1;
        std::uint8_t dcode_f;
        std::uint8_t code;
        std::uint32_t end;
    };
    for (const Case& c : {Case{"sim", 0, 0, 0}, Case{"sim:device=27", 1, 0x27, 0x1FFFF},
                          Case{"sim:device=41,pace", 1, 0x41, 0xFFFF}}) {
        // Must be in place before rsOpen, which takes the unit behind COM1 from it.
        testing_host::ScopedEnv env("MXC_COM1", std::string(c.com1));
        // Clears what the last round stored, so that no expected value can be met by a leftover.
        link_state_reset();
        ASSERT_TRUE(rsOpen(1, 38400)) << rs_open_error();
        rs_throw();
        EXPECT_EQ(comu_on(), 0) << c.com1;
        EXPECT_EQ(comu_vr(sysrom_ver), 0) << c.com1;
        EXPECT_STREQ(sysrom_ver, "1.00") << c.com1;
        // Sends US0, US1 and US2 in a row and so fills the device and buffer variables checked
        // below.
        EXPECT_EQ(read_status(), 0) << c.com1;
        EXPECT_EQ(dcode_f, c.dcode_f) << c.com1;
        EXPECT_EQ(Device_code, c.code) << c.com1;
        EXPECT_EQ(Dac_abs_eadd, c.end) << c.com1;
        EXPECT_EQ(Buf_set_sadd, 0u) << c.com1;
        // Closed inside the loop because the next round opens the same port with other settings.
        rsClose();
    }
}

TEST_F(LinkToSimulator, RefusedRemoteOn) {
    testing_host::ScopedEnv env("MXC_COM1", std::string("sim:fault=status=ON:12"));
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    EXPECT_EQ(comu_on(), 0x3012);
}

TEST_F(LinkToSimulator, MuteUnitFailsAfterTheDriversWait) {
    // With the test clock the driver's wait of about 33 seconds passes without taking real time.
    testing_host::ClockGuard clock;
    testing_host::ScopedEnv env("MXC_COM1", std::string("sim:fault=mute"));
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    EXPECT_EQ(comu_on(), 0x2000);
    EXPECT_EQ(clock.clock.slept_ms(), 32767u);  // 32768 polls 1 ms apart
}

TEST_F(LinkToSimulator, UnknownOptionIsNamed) {
    testing_host::ScopedEnv env("MXC_COM2", std::string("sim:bogus"));
    EXPECT_FALSE(rsOpen(2, 9600));
    EXPECT_EQ(rs_open_error(), "MXC_COM2=sim:bogus: unknown simulator option \"bogus\"");
}

}  // namespace
