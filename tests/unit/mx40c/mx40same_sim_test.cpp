// ESC at random moments of long requests and of the dump, against the simulated unit on its own
// thread (the real clock, a key typed from another thread). Whatever the moment, the request ends
// with one of the outcomes the cancel exchange allows, within the driver's bounded waits, and the
// link is in step afterwards. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "host/console.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"
#include "mx40c/bufcmdc.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "mx40c/mx40same.h"
#include "mx40c/shell.h"
#include "support/host_doubles.h"

namespace {

class EscapeAgainstTheUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        int14_reset();
        link_state_reset();
        Build = &ibm_build;
        // A 27C256: a write of all its 32768 cells takes about 100 ms at this factor.
        ASSERT_TRUE(rsOpen(1, 38400)) << rs_open_error();
        rs_throw();
    }
    void TearDown() override {
        int14_reset();
        link_state_reset();
        Build = nullptr;
    }

    // Types ESC after `delay_ms` from a thread of its own, as an operator would.
    std::thread escape_after(unsigned delay_ms) {
        return std::thread([this, delay_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            keyboard_.keyboard.push(27);
        });
    }

    // The unit's answer to an ESC that reached it idle is the line after the request's own answer.
    void expect_late_break_line() {
        char line[20];
        ASSERT_LT(rs_inps(line, sizeof line), 256u);
        EXPECT_STREQ(line, "34");
    }

    // The link is in step: a short request gets its own answer.
    void expect_in_step() { EXPECT_EQ(comu_bs(0), 0); }

    testing_host::ScopedEnv com1_{"MXC_COM1", std::string("sim:device=12,optime=0.06")};
    testing_host::KeyboardGuard keyboard_;
    testing_host::ConsoleGuard console_;
    std::mt19937 random_{20240611};
};

TEST_F(EscapeAgainstTheUnit, LongRequestEndsInAnAllowedOutcome) {
    std::uniform_int_distribution<unsigned> moment(0, 150);
    int broken = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::thread key = escape_after(moment(random_));
        const std::uint16_t r =
            comu_dac("WT", 0, 0x7FFF, 0, 0, &msg_address, &msg_bdata, &msg_ddata, &msg_sum);
        key.join();
        if (r == 0x34) {
            ++broken;
        } else if (r == 0x3000) {
            // ESC crossed the unit's answer: the answer was read for the cancel, its 34 comes next.
            expect_late_break_line();
        } else {
            ASSERT_EQ(r, 0) << std::hex << r;
            EXPECT_EQ(get_keybuff(), 27);  // the write ended before the key was looked at
        }
        init_keybuff();
        expect_in_step();
    }
    EXPECT_GT(broken, 0);  // most moments fall inside the write
}

TEST_F(EscapeAgainstTheUnit, EveryLongRequestStopsAtOnce) {
    std::uniform_int_distribution<unsigned> moment(0, 20);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Erasing a 27C256 is refused at once; clear and move run long enough to be broken off.
        std::thread key = escape_after(moment(random_));
        const std::uint16_t r = round % 2 == 0 ? comu_cl() : comu_mv(0, 0x7FFFF, 0);
        key.join();
        if (r == 0x3000) expect_late_break_line();
        if (r == 0) {
            EXPECT_EQ(get_keybuff(), 27);
        }
        EXPECT_TRUE(r == 0x34 || r == 0x3000 || r == 0) << std::hex << r;
        init_keybuff();
        expect_in_step();
    }
}

TEST_F(EscapeAgainstTheUnit, DumpStopsBetweenRows) {
    std::uniform_int_distribution<unsigned> moment(0, 30);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::thread key = escape_after(moment(random_));
        const std::uint16_t r = dcmd("0,FFFF\n");
        key.join();
        EXPECT_TRUE(r == 0x34 || r == 0) << std::hex << r;
        if (r == 0) {
            EXPECT_EQ(get_keybuff(), 27);
        }
        init_keybuff();
        rs_throw();
        expect_in_step();  // no row was left half read
    }
}

}  // namespace
