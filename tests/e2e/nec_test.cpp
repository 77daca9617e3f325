// What sets mxc_nec apart, as an operator meets it: the rate of -S on the port, read back from the
// pseudo-terminal the program uses, on both clock series; the refusal after the title; and the notice
// of the ! command in each program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/controller_env.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::PtySession;

PtySession::Options nec(const std::string& com1, const std::optional<std::string>& clock) {
    PtySession::Options o;
    o.argv = {MXC_NEC_PATH};
    o.env = testing_host::controller_env(com1);
    o.env.emplace_back("MXC_PC98_CLOCK", clock);
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    return o;
}

struct RateCase {
    const char* name;
    std::optional<std::string> clock;  // MXC_PC98_CLOCK
    std::vector<std::string> options;
    speed_t speed;  // what the port reads back once the program asks the unit for remote mode
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class RateOnThePort : public ::testing::TestWithParam<RateCase> {};

// The unit is the test: when the program's first request arrives, the port runs at the rate; a
// signal then ends the program and the port gets its own settings back.
TEST_P(RateOnThePort, IsTheRateOfTheOption) {
    const RateCase& c = GetParam();
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    const termios before = unit.settings();
    PtySession::Options o = nec(unit.path, c.clock);
    o.argv.insert(o.argv.end(), c.options.begin(), c.options.end());
    o.argv.push_back("Q");
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_EQ(unit.read(4), "ON\r\n") << s.err();
    const termios during = unit.settings();
    EXPECT_EQ(cfgetospeed(&during), c.speed);
    EXPECT_EQ(cfgetispeed(&during), c.speed);
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit()) << s.err();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.out(), screen::title);
    EXPECT_EQ(s.err(), "");
    const termios after = unit.settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateOnThePort,
    ::testing::Values(RateCase{"default", std::nullopt, {}, B9600},
                      RateCase{"s19200", std::nullopt, {"-S19200"}, B19200},
                      RateCase{"s38400_clock_10", "10", {"-s38400"}, B38400},
                      RateCase{"s4800_clock_8", "8", {"-S4800"}, B4800},
                      RateCase{"s9600_clock_8", "8", {"-S9600"}, B9600},
                      RateCase{"last_wins", std::nullopt, {"-S4800", "-P", "-S38400"}, B38400}),
    [](const auto& info) { return std::string(info.param.name); });

class RefusedOn8MHz : public ::testing::TestWithParam<std::string> {};

// On the 8 MHz series the high rates are refused after the title, before anything goes to the unit.
TEST_P(RefusedOn8MHz, EndsAfterTheTitleWithTheJapaneseText) {
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    const termios before = unit.settings();
    PtySession::Options o = nec(unit.path, "8");
    o.argv.push_back(GetParam());
    o.argv.push_back("Q");
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit()) << s.err();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.out(), screen::title);
    EXPECT_EQ(s.err(), "ERROR: ボ－レ－トのセットに失敗しました\n");
    EXPECT_EQ(s.screen(), "");  // no WAIT: the unit was never asked
    const termios after = unit.settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

INSTANTIATE_TEST_SUITE_P(Rates, RefusedOn8MHz, ::testing::Values("-S19200", "-s38400"), [](const auto& info) {
    std::string name = "rate_";
    name += info.param.substr(2);
    return name;
});

// ---- the notice of the ! command

struct ShellCase {
    const char* name;
    const char* path;
    std::string notice;
};

void PrintTo(const ShellCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellNotice : public ::testing::TestWithParam<ShellCase> {};

// The notice has no line end: the shell's first output follows it on the same line.
TEST_P(ShellNotice, StandsBeforeTheShellsOutput) {
    const std::string script = ::testing::TempDir() + "mx40_nec_shell_" + std::to_string(::getpid());
    std::ofstream(script) << "#!/bin/sh\necho '> shell ran'\n";
    ::chmod(script.c_str(), 0700);
    PtySession::Options o = nec("sim", std::nullopt);
    o.argv = {GetParam().path, "!", "Q"};
    o.env.push_back({"COMSPEC", script});
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit()) << s.err();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.out(), screen::title + screen::rom_line + GetParam().notice + "> shell ran\n");
    EXPECT_EQ(s.err(), "");
    ::unlink(script.c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, ShellNotice,
                         ::testing::Values(ShellCase{"nec", MXC_NEC_PATH, "Type EXIT to return to Marvix-40"},
                                           ShellCase{"ibm", MXC_IBM_PATH, "Type EXIT to return   Marvix-40"}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
