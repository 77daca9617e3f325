// Line speeds: one table for the controller's line and mx40sim's port, the rate a device runs at
// however it was set, and mx40sim pacing itself at that rate.
#include "line/line_speed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "any_rate.h"
#include "host/owned_fd.h"
#include "line/line.h"
#include "line/line_tty.h"
#include "sim/numbers.h"
#include "sim/tty_port.h"
#include "support/pty_pair.h"

namespace {

struct Rate {
    std::uint32_t bps;
    speed_t code;
};

// Every speed constant of Linux.
const Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

class EveryRate : public ::testing::TestWithParam<Rate> {};

TEST_P(EveryRate, TableGoesBothWays) {
    EXPECT_EQ(host::speed_code(GetParam().bps), GetParam().code);
    EXPECT_EQ(host::speed_bps(GetParam().code), GetParam().bps);
}

// The controller's line sets the rate, and the device reads back at it.
TEST_P(EveryRate, TheLineSetsItAndTheDeviceRunsAtIt) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    std::unique_ptr<host::Line> line = host::open_tty_line(pty.path, &error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->set_rate(GetParam().bps)) << line->last_error();
    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), GetParam().code);
    EXPECT_EQ(host::tty_rate_bps(pty.slave), GetParam().bps);
    EXPECT_EQ(host::tty_rate_bps(pty.master), GetParam().bps);  // the master tells the slave's rate
}

// mx40sim --pace, on the master side of the pty, takes one byte time at the rate the controller set.
TEST_P(EveryRate, PacedSimulatorTakesTheRate) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios t = pty.settings();
    cfsetispeed(&t, GetParam().code);
    cfsetospeed(&t, GetParam().code);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const host::OwnedFd stop_read(stop[0]), stop_write(stop[1]);
    sim::TtyPort port(pty.master, stop_read.get(), true);
    EXPECT_EQ(port.byte_time(), sim::byte_duration(GetParam().bps));
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<Rate>& info) {
                             return "Bps" + std::to_string(info.param.bps);
                         });

TEST(LineSpeed, UnknownRatesAndConstants) {
    for (std::uint32_t bps : {0u, 1u, 12345u, 31250u, 9601u, 4000001u})
        EXPECT_EQ(host::speed_code(bps), 0u) << bps;
    EXPECT_EQ(host::speed_bps(B0), 0u);
    EXPECT_EQ(host::speed_bps(0xFFFFFFFFu), 0u);
}

TEST(LineSpeed, RateWithoutAConstantIsNotSetByTheLine) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    std::unique_ptr<host::Line> line = host::open_tty_line(pty.path, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->set_rate(31250));
    EXPECT_EQ(line->last_error(), pty.path + ": cannot set the rate 31250: not a rate this system knows");
}

// A rate set by another program through termios2, with no speed constant of its own, is still the
// rate the device reports and the rate the paced simulator keeps.
TEST(LineSpeed, AnyRateSetThroughTermios2) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    if (!testing_lines::set_any_rate(pty.slave, 31250)) GTEST_SKIP() << "no termios2 here";
    EXPECT_EQ(host::tty_rate_bps(pty.slave), 31250u);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const host::OwnedFd stop_read(stop[0]), stop_write(stop[1]);
    sim::TtyPort port(pty.master, stop_read.get(), true);
    EXPECT_EQ(port.byte_time(), sim::byte_duration(31250));
}

TEST(LineSpeed, NotATerminal) {
    const host::OwnedFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(null);
    EXPECT_EQ(host::tty_rate_bps(null.get()), 0u);
    EXPECT_EQ(host::tty_rate_bps(-1), 0u);
}

}  // namespace
