// The terminal after every way out of a program on the host layer, and the keyboard as a user meets
// it: in a pseudo-terminal, with the small term_helper program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

#include "support/pty_session.h"

namespace {

using testing_host::PtySession;

bool command_mode(const termios& t) {
    return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
}
bool line_mode(const termios& t) {
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

PtySession::Options helper(const std::string& mode) {
    PtySession::Options o;
    o.argv = {MX40_TERM_HELPER, mode};
    return o;
}

// Starts the helper and waits until it is running with the terminal in command mode.
void start_in_command_mode(PtySession& s, const PtySession::Options& o) {
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("READY")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(command_mode)) << testing_host::describe_mode(s.settings());
}

void expect_terminal_restored(const PtySession& s) {
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()))
        << "now: " << testing_host::describe_mode(s.settings())
        << "\nwas: " << testing_host::describe_mode(s.original_settings());
}

struct WayOut {
    const char* name;
    const char* mode;
    const char* keys;  // typed after start-up (empty: none)
    int signal;        // sent after the keys (0: none)
    int exit_status;   // -1 when it ends by a signal
    int by_signal;
    const char* screen;  // everything the terminal showed
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const WayOut& c, std::ostream* os) {
    *os << c.name;
}

class WaysOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(WaysOut, LeaveTheTerminalAsItWas) {
    const WayOut& w = GetParam();
    PtySession s;
    start_in_command_mode(s, helper(w.mode));
    if (*w.keys) s.type(w.keys);
    if (w.signal) s.send_signal(w.signal);
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    if (w.by_signal) {
        EXPECT_TRUE(s.signaled());
        EXPECT_EQ(s.term_signal(), w.by_signal);
    } else {
        EXPECT_TRUE(s.exited());
        EXPECT_EQ(s.exit_status(), w.exit_status);
    }
    EXPECT_EQ(s.screen(), w.screen);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, WaysOut,
    ::testing::Values(
        WayOut{"normal_end", "exit0", "q", 0, 0, 0, "READY\r\nCLEANUP\r\n"},
        WayOut{"exit_status_1", "exit1", "q", 0, 1, 0, "READY\r\nCLEANUP\r\n"},
        WayOut{"return_from_main", "return", "q", 0, 0, 0, "READY\r\n"},
        WayOut{"sigterm", "wait", "", SIGTERM, -1, SIGTERM, "READY\r\nSIGNAL CLEANUP\r\n"},
        WayOut{"sighup", "wait", "", SIGHUP, -1, SIGHUP, "READY\r\nSIGNAL CLEANUP\r\n"},
        WayOut{"sigquit", "wait", "", SIGQUIT, -1, SIGQUIT, "READY\r\nSIGNAL CLEANUP\r\n"},
        // Output into a pipe whose reader has gone: the serial port's hook runs as for the others.
        WayOut{"sigpipe", "wait", "", SIGPIPE, -1, SIGPIPE, "READY\r\nSIGNAL CLEANUP\r\n"},
        // Ctrl-C typed before the interrupt is ignored ends the program (no echo of ^C in command mode).
        WayOut{"ctrl_c_before_ignore", "wait", "\x03", 0, -1, SIGINT, "READY\r\nSIGNAL CLEANUP\r\n"},
        WayOut{"ctrl_c_after_ignore", "ignore", "\x03q", 0, 0, 0, "READY\r\nCLEANUP\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The keyboard is the terminal even when standard input is a pipe; keys are not echoed; a cursor or
// function key gives 0 and a code, a lone ESC gives 27.
TEST(Keyboard, KeysComeFromTheTerminalAsDosCodes) {
    PtySession s;
    auto o = helper("keys");
    o.stdin_pipe = true;
    start_in_command_mode(s, o);
    s.write_stdin("not keys\n");
    s.type("\x1b[A");
    ASSERT_TRUE(s.wait_for("72\r\n")) << s.screen();
    s.type("\x1b");
    ASSERT_TRUE(s.wait_for("27\r\n")) << s.screen();
    s.type("\x1bOP");
    ASSERT_TRUE(s.wait_for("59\r\n")) << s.screen();
    s.type("a\r");
    ASSERT_TRUE(s.wait_for("13\r\n")) << s.screen();
    s.type("q");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.screen(), "READY\r\n0\r\n72\r\n27\r\n0\r\n59\r\n97\r\n13\r\n113\r\nCLEANUP\r\n");
    expect_terminal_restored(s);
}

// A line read has the terminal's own line mode with echo; afterwards keys are not echoed again.
TEST(LineRead, EchoesTheLineThenBackToCommandMode) {
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(helper("line"), &error)) << error;
    ASSERT_TRUE(s.wait_for("PROMPT>")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(line_mode)) << testing_host::describe_mode(s.settings());
    s.type("T27\r");
    ASSERT_TRUE(s.wait_for("]\r\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(command_mode)) << testing_host::describe_mode(s.settings());
    s.type("xq");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.screen(), "PROMPT>T27\r\nLINE[T27\r\n]\r\nCLEANUP\r\n");
    expect_terminal_restored(s);
}

// The shell of the ! command runs with the terminal in line mode; command mode comes back after it.
TEST(Shell, RunsInLineModeAndCommandModeComesBack) {
    std::string script = ::testing::TempDir() + "mx40_e2e_fake_shell";
    std::ofstream(script) << "#!/bin/sh\nprintf 'SHELL>'\nread x\necho \"shell got $x\"\n";
    ::chmod(script.c_str(), 0700);
    PtySession s;
    auto o = helper("shell");
    o.env = {{"COMSPEC", script}};
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("SHELL>")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(line_mode)) << testing_host::describe_mode(s.settings());
    s.type("hi\r");
    ASSERT_TRUE(s.wait_for("BACK started\r\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(command_mode)) << testing_host::describe_mode(s.settings());
    s.type("q");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.screen(), "SHELL>hi\r\nshell got hi\r\nBACK started\r\nCLEANUP\r\n");
    expect_terminal_restored(s);
    ::unlink(script.c_str());
}

// Ctrl-Z gives the terminal back in its own mode; on SIGCONT command mode comes back. (A program that
// leads its own session, as here, is not actually stopped: the kernel drops stop signals for it.)
TEST(StopAndContinue, TerminalGivenBackThenTakenAgain) {
    PtySession s;
    start_in_command_mode(s, helper("wait"));
    s.send_signal(SIGTSTP);
    ASSERT_TRUE(s.wait_for_settings(line_mode)) << testing_host::describe_mode(s.settings());
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_for_settings(command_mode)) << testing_host::describe_mode(s.settings());
    s.type("q");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    expect_terminal_restored(s);
}

}  // namespace
