// Stream order, line input around the terminal modes, and the test doubles other tests rely on.
#include "host/console.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "host/keyboard.h"
#include "support/host_doubles.h"

namespace {

// With the real streams, standard output (buffered when it is not a terminal) must reach the file
// before anything written to standard error after it: both go to one pipe here.
TEST(RealStreams, StandardOutputIsFlushedBeforeStandardError) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::fflush(stdout);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(p[1], 1);
        ::dup2(p[1], 2);
        ::close(p[0]);
        ::close(p[1]);
        static char buf[1 << 16];
        std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
        host::out_write("MXC>");
        host::err_write("ERROR: Parameter Error.\n");
        host::out_write("     \r\n");
        host::con_write("WAIT\r");  // no terminal in the pipe's way: dropped or not, order kept
        host::out_flush();
        ::_exit(0);
    }
    ::close(p[1]);
    std::string got;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(p[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(got, "MXC>ERROR: Parameter Error.\n     \r\n");
}

TEST(Order, EveryStreamFlushesStandardOutputFirst) {
    testing_host::ConsoleGuard guard;
    host::out_write("a");
    EXPECT_EQ(guard.console.flushes(), 0);
    host::err_write("b");
    EXPECT_EQ(guard.console.flushes(), 1);
    host::con_write("c");
    EXPECT_EQ(guard.console.flushes(), 2);
    EXPECT_EQ(guard.console.transcript(), "abc");
}

TEST(InLine, ReadsInLineModeAndGoesBackToCommandMode) {
    testing_host::ConsoleGuard console;
    testing_host::KeyboardGuard keys;
    console.console.add_line("T27");
    host::term_command_mode();
    char buf[130];
    ASSERT_TRUE(host::in_line(buf, sizeof buf));
    EXPECT_STREQ(buf, "T27\n");
    EXPECT_EQ(keys.keyboard.mode_log(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(host::term_in_command_mode());
    host::term_line_mode();
}

TEST(InLine, StaysInLineModeWhenItWasThere) {
    testing_host::ConsoleGuard console;
    testing_host::KeyboardGuard keys;
    console.console.add_line("y");
    host::term_line_mode();
    char buf[10];
    ASSERT_TRUE(host::in_line(buf, sizeof buf));
    EXPECT_EQ(keys.keyboard.mode_log(), (std::vector<bool>{false}));
    EXPECT_FALSE(host::term_in_command_mode());
}

TEST(InLine, FlushesThePromptBeforeReading) {
    testing_host::ConsoleGuard console;
    console.console.add_line("Q");
    host::out_write("MXC>");
    char buf[130];
    ASSERT_TRUE(host::in_line(buf, sizeof buf));
    EXPECT_EQ(console.console.flushes(), 1);
    EXPECT_EQ(console.console.screen(), "MXC>Q\n");
}

// An answer typed the moment its question shows is read as a line: the terminal is in line mode
// before the question goes out. Typed while command mode was still on, its Enter would stay a bare
// CR and the line would never end.
TEST(InLine, IsInLineModeBeforeTheQuestionShows) {
    testing_host::ConsoleGuard console;
    testing_host::KeyboardGuard keys;
    console.console.add_line("Y");
    host::term_command_mode();
    host::out_write("  Set parameter OK? (Y/N)-->");
    char buf[10];
    ASSERT_TRUE(host::in_line_cut(buf, sizeof buf));
    host::term_line_mode();
    EXPECT_STREQ(buf, "Y\n");
    EXPECT_EQ(console.console.flush_modes(), std::vector<bool>{false});
    EXPECT_EQ(console.console.screen(), "  Set parameter OK? (Y/N)-->Y\n");
}

TEST(RecordingConsoleInput, HasFgetsSemantics) {
    testing_host::ConsoleGuard guard;
    guard.console.add_line("123456789ABC");  // longer than the answer buffer
    guard.console.add_input("last");         // no line end at the end of input
    char buf[10];
    ASSERT_TRUE(host::in_line(buf, sizeof buf));
    EXPECT_STREQ(buf, "123456789");
    ASSERT_TRUE(host::in_line(buf, sizeof buf));
    EXPECT_STREQ(buf, "ABC\n");
    ASSERT_TRUE(host::in_line(buf, sizeof buf));
    EXPECT_STREQ(buf, "last");
    EXPECT_FALSE(guard.console.input_exhausted());
    EXPECT_FALSE(host::in_line(buf, sizeof buf));
    EXPECT_TRUE(guard.console.input_exhausted());
}

struct CutCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // what successive reads into 10 bytes give, until end of input
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class InLineCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(InLineCut, DropsTheRestOfALongerLine) {
    testing_host::ConsoleGuard guard;
    guard.console.add_input(GetParam().input);
    std::vector<std::string> lines;
    char buf[10];
    while (host::in_line_cut(buf, sizeof buf) && lines.size() < 10) lines.emplace_back(buf);
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_TRUE(guard.console.input_exhausted());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, InLineCut,
    ::testing::Values(CutCase{"short", "y\nn\n", {"y\n", "n\n"}},
                      CutCase{"fills_the_buffer", "12345678\nnext\n", {"12345678\n", "next\n"}},
                      CutCase{"line_end_beyond", "123456789\nnext\n", {"123456789", "next\n"}},
                      CutCase{"far_longer", std::string(1000, 'y') + "\nnext\n", {"yyyyyyyyy", "next\n"}},
                      CutCase{"rest_ends_the_input", "123456789ABC", {"123456789"}},
                      CutCase{"nul_before_the_line_end", std::string("ab\0cd\nnext\n", 11), {"ab", "next\n"}},
                      CutCase{"nothing", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedKeyboardKeys, PlayBackThenNoKeyWaiting) {
    testing_host::KeyboardGuard guard;
    guard.keyboard.push_keys({'a', 0, 59});
    guard.keyboard.push(27);
    EXPECT_TRUE(host::key_waiting());
    EXPECT_EQ(host::key_read(), 'a');
    host::keys_flush();
    EXPECT_FALSE(host::key_waiting());
    EXPECT_EQ(host::key_read(), -1);
    EXPECT_EQ(guard.keyboard.empty_reads(), 1);
    guard.keyboard.set_present(false);
    EXPECT_FALSE(host::have_keyboard());
}

TEST(FakeClockTime, SleepsOnlyMoveVirtualTime) {
    testing_host::ClockGuard guard(1000);
    std::uint64_t typed_at = 0;
    guard.clock.on_sleep([&](std::uint64_t now) {
        if (now >= 1500 && typed_at == 0) typed_at = now;
    });
    for (int i = 0; i < 600; ++i) host::delay_ms(1);
    host::delay_ms(2000);
    EXPECT_EQ(host::now_ms(), 3600u);
    EXPECT_EQ(guard.clock.slept_ms(), 2600u);
    EXPECT_EQ(typed_at, 1500u);
}

TEST(RealClock, IsMonotonic) {
    std::uint64_t a = host::now_ms();
    host::delay_ms(2);
    EXPECT_GE(host::now_ms(), a + 2);
}

}  // namespace
