// The ! command's shell: which program starts, how (no shell text interpolation), and what it inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "host/keyboard.h"
#include "host/system.h"
#include "support/host_doubles.h"

namespace {

using Env = std::optional<std::string>;

// An absent variable and an empty one are separate inputs here, though both must lead on to the
// next choice.
struct ChoiceCase {
    const char* name;
    Env comspec, shell;
    const char* program;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ShellChoice, ComspecThenShellThenBinSh) {
    // Both variables are set in each case, since SHELL is normally present in the environment of
    // whoever runs the tests.
    testing_host::ScopedEnv comspec("COMSPEC", GetParam().comspec), shell("SHELL", GetParam().shell);
    EXPECT_EQ(host::shell_program(), GetParam().program);
}

// With COMSPEC "" and SHELL /bin/zsh the empty value is passed over and /bin/zsh is chosen; with
// both empty the choice falls through to /bin/sh.
INSTANTIATE_TEST_SUITE_P(Environments, ShellChoice,
                         ::testing::Values(ChoiceCase{"comspec", "/opt/cmd", "/bin/bash", "/opt/cmd"},
                                           ChoiceCase{"shell", std::nullopt, "/bin/bash", "/bin/bash"},
                                           ChoiceCase{"empty_comspec", "", "/bin/zsh", "/bin/zsh"},
                                           ChoiceCase{"neither", std::nullopt, std::nullopt, "/bin/sh"},
                                           ChoiceCase{"both_empty", "", "", "/bin/sh"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stand-in shell: records how it was started in the file named by MX40_FAKE_LOG.
class FakeShell : public ::testing::Test {
  protected:
    void SetUp() override {
        // One folder per test process: ctest runs these tests side by side.
        dir_ = ::testing::TempDir() + "mx40 fake; shell $(x) " + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
        // The folder and the program name hold spaces, a semicolon and $(x). A path pasted into
        // shell text would be split or expanded there, and this script would not start.
        program_ = dir_ + "/fake shell";
        log_ = dir_ + "/log";
        // The temporary stream closes the script at the end of the statement. That must come
        // before the script is run, because Linux refuses to execute a file still open for
        // writing.
        std::ofstream(program_)
            << "#!/bin/sh\n"
               "{ echo \"args:$#:$0\"; grep '^SigIgn' /proc/$$/status; } > \"$MX40_FAKE_LOG\"\n";
        ::chmod(program_.c_str(), 0700);
        ::unlink(log_.c_str());
    }
    // The files go first because rmdir removes only an empty folder. A log that was not written
    // makes its unlink fail, which does no harm.
    void TearDown() override {
        ::unlink(log_.c_str());
        ::unlink(program_.c_str());
        ::rmdir(dir_.c_str());
    }
    // Gives an empty string when the script did not run, so the comparisons fail instead of
    // reading something stale.
    std::string log() {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, program_, log_;
};

TEST_F(FakeShell, RunsComspecAsOneProgramWithNoArguments) {
    // If SHELL were taken instead, /bin/false would write no log and the last check would fail.
    testing_host::ScopedEnv comspec("COMSPEC", program_), shell("SHELL", "/bin/false"),
        fake_log("MX40_FAKE_LOG", log_);
    testing_host::HostDoubles doubles;
    host::out_write("Type EXIT to return   Marvix-40");
    ASSERT_TRUE(host::run_shell());
    EXPECT_EQ(doubles.console.flushes(), 1);  // the notice reached the screen before the shell
    // The first log line holds the argument count and $0. A count of 0 with the whole path
    // unchanged shows that the path was not split at its spaces.
    EXPECT_EQ(log().substr(0, log().find('\n')), "args:0:" + program_);
}

TEST_F(FakeShell, TerminalInLineModeDuringTheShellThenBack) {
    testing_host::ScopedEnv comspec("COMSPEC", program_), fake_log("MX40_FAKE_LOG", log_);
    testing_host::HostDoubles doubles;
    host::term_command_mode();
    ASSERT_TRUE(host::run_shell());
    // The first true comes from term_command_mode() above; the false and the second true come from
    // run_shell(), before and after the child.
    EXPECT_EQ(doubles.keyboard.mode_log(), (std::vector<bool>{true, false, true}));
    host::term_line_mode();
}

TEST_F(FakeShell, ChildDoesNotInheritTheIgnoredInterrupt) {
    testing_host::ScopedEnv comspec("COMSPEC", program_), fake_log("MX40_FAKE_LOG", log_);
    testing_host::HostDoubles doubles;
    struct sigaction ignore {
    }, old{};
    // An ignored signal stays ignored across exec, while a caught one goes back to its default.
    // Only SIG_IGN can therefore show whether run_shell() resets it for the child.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old);
    // The result is kept until SIGINT is restored, because a failing ASSERT leaves the test at
    // once.
    bool started = host::run_shell();
    sigaction(SIGINT, &old, nullptr);
    ASSERT_TRUE(started);
    std::string text = log();
    std::size_t at = text.find("SigIgn:");
    ASSERT_NE(at, std::string::npos) << text;
    // "SigIgn:" is 7 characters long. stoull skips the blank after it and stops at the line end.
    unsigned long long mask = std::stoull(text.substr(at + 7), nullptr, 16);
    // Signal n has bit n - 1 in this mask, so SIGINT, number 2, is the bit 0x2.
    EXPECT_EQ(mask & (1ull << (SIGINT - 1)), 0u) << text;
}

TEST_F(FakeShell, FalseWhenTheShellCannotStart) {
    // The folder exists and the program does not, so the choice succeeds and the start itself
    // fails.
    testing_host::ScopedEnv comspec("COMSPEC", dir_ + "/no such shell");
    testing_host::HostDoubles doubles;
    host::term_command_mode();
    EXPECT_FALSE(host::run_shell());
    EXPECT_TRUE(doubles.keyboard.command_mode());  // back in command mode all the same
    host::term_line_mode();
}

}  // namespace
