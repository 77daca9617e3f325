// The one raw 8N1 set-up of the controller's line and mx40sim's port, on a pseudo-terminal.
#include "line/raw_8n1.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "support/pty_pair.h"

namespace {

// One parameter set: the line wanted, and the speed constant that must be read back after the
// set-up.
struct RawCase {
    const char* name;
    host::Raw8n1 want;
    speed_t code;  // the rate read back; 0: the device's own
};

class RawSetUp : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawSetUp, SetsEverythingAndGivesTheOldSettings) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // HUPCL is switched on beforehand so that the later check shows the set-up clearing it. The
    // settings are then read again, because the device may not keep exactly what was written, and
    // the saved originals are compared with what it kept.
    termios before = pty.settings();
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    before = pty.settings();
    termios original{};
    std::string error;
    ASSERT_TRUE(host::set_raw_8n1(pty.slave, pty.path, GetParam().want, &original, &error)) << error;
    EXPECT_EQ(original.c_cflag, before.c_cflag);
    EXPECT_EQ(original.c_lflag, before.c_lflag);
    const termios t = pty.settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // CRTSCTS is expected only where the case wants hardware flow. The mask below holds CSIZE and
    // the unwanted flags too, so a wrong byte size, parity, second stop bit or leftover HUPCL
    // fails the comparison.
    const tcflag_t flow = GetParam().want.hardware_flow ? CRTSCTS : 0;
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | CLOCAL | CREAD) | flow);
    // With VMIN and VTIME both 0, a read returns at once with whatever is there, possibly nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Code 0 compares with the speed read before the set-up, so a default request must leave the
    // rate alone.
    EXPECT_EQ(cfgetospeed(&t), GetParam().code ? GetParam().code : cfgetospeed(&before));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RawSetUp,
    ::testing::Values(RawCase{"KeepsTheRate", {}, 0},
                      RawCase{"AtARate", {.hardware_flow = false, .bps = 115200}, B115200},
                      RawCase{"WithHardwareFlow", {.hardware_flow = true, .bps = 9600}, B9600}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return info.param.name; });

// 1234 has no speed constant, so the call must fail before it changes the terminal; ICANON and
// ECHO, among the local flags, would show a half-done set-up.
TEST(RawSetUpErrors, RateWithoutAConstantChangesNothing) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.settings();
    termios original{};
    std::string error;
    EXPECT_FALSE(
        host::set_raw_8n1(pty.slave, pty.path, {.hardware_flow = false, .bps = 1234}, &original, &error));
    EXPECT_EQ(error, pty.path + ": cannot set the rate 1234: not a rate this system knows");
    EXPECT_EQ(pty.settings().c_lflag, before.c_lflag);
}

TEST(RawSetUpErrors, NotATerminal) {
    termios original{};
    std::string error;
    // Descriptor -1 makes tcgetattr fail with EBADF; the path serves only to name the device in
    // the message.
    EXPECT_FALSE(host::set_raw_8n1(-1, "/dev/bad", {}, &original, &error));
    EXPECT_EQ(error, "/dev/bad: cannot read the settings: tcgetattr: Bad file descriptor");
}

TEST(WithoutHangUp, KeepsEverythingElse) {
    termios t{};
    t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    t.c_lflag = ICANON | ECHO;
    const termios kept = host::without_hangup(t);
    EXPECT_EQ(kept.c_cflag, static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(kept.c_lflag, t.c_lflag);
}

}  // namespace
