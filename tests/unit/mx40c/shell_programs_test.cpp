// The real programs as an operator starts them: what reaches standard output and standard error,
// byte for byte, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/param_names.h"
#include "support/screen_texts.h"

namespace {

struct Outcome {
    std::string out;
    std::string err;
    // The exit code, or -1 when a signal ended the program, as the SIGKILL after a timeout does.
    int status = -1;
};

// Runs the program with a clean locale and the given settings; standard input is empty.
Outcome run(const char* program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
    int out_pipe[2];
    int err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // Settings inherited from the developer's shell would change the language or the port, so
        // they go first; env is applied afterwards and may set the same names again.
        for (const char* name :
             {"LANG", "LC_ALL", "LC_MESSAGES", "MX40", "MXC_COM1", "MXC_COM2", "MXC_PC98_CLOCK"})
            unsetenv(name);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setsid();  // no controlling terminal: no keyboard, console output dropped
        execv(program, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 matches none of the statuses the tests expect.
        _exit(127);
    }
    // The parent must drop its own write ends: while they stay open, the reads below never see the
    // end of the output and the loop runs into its timeout.
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    // Both pipes are watched together, since a program blocked on a full error pipe would never
    // finish its standard output, and the other way round.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        // The 20 seconds start anew with each wait, so they limit silence and not the whole run.
        if (poll(fds, 2, 20000) <= 0) break;  // a hung program fails the test instead of hanging it
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // End of output and a read error are treated alike. The descriptor becomes -1, which
            // poll passes over, so the other pipe can go on alone.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    // Pipes still open mean that the wait timed out or failed; without the kill, waitpid could
    // block for good on a hung program.
    if (open_fds > 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string& title = screen::title;

struct OptionCase {
    std::vector<std::string> args;
    std::string lang;
    std::string err;
};

class IbmOptionTest : public ::testing::TestWithParam<OptionCase> {};

// The title goes to standard output, so an empty r.out proves that the option was refused before
// the title was written.
TEST_P(IbmOptionTest, BadOptionEndsBeforeTheTitle) {
    const OptionCase& c = GetParam();
    std::map<std::string, std::string> env{{"MXC_COM1", "sim"}};
    // An empty lang leaves LANG unset instead of setting it to an empty text.
    if (!c.lang.empty()) env["LANG"] = c.lang;
    const Outcome r = run(MXC_IBM_PATH, c.args, env);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// An unset LANG gives the English texts, which end without a line feed; the ja_JP texts end with
// one, and the charset named in LANG decides their bytes.
INSTANTIATE_TEST_SUITE_P(
    Languages, IbmOptionTest,
    ::testing::Values(
        OptionCase{{"-S1200"}, "", "ERROR: fail to set baudrate."},
        OptionCase{{"-S1200"}, "en_US.UTF-8", "ERROR: fail to set baudrate."},
        OptionCase{{"-S1200"}, "ja_JP.UTF-8", "ERROR: ボ－レ－トのセットに失敗しました\n"},
        OptionCase{
            {"-S1200"},
            "ja_JP.SJIS",
            "ERROR: \x83\x7b\x81\x7c\x83\x8c\x81\x7c\x83\x67\x82\xcc\x83\x5a\x83\x62\x83\x67\x82\xc9\x8e"
            "\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x0a"},
        OptionCase{{"@missing.txt"}, "", "ERROR: Can not open responce file."},
        OptionCase{{"T27", "@missing.txt"}, "ja_JP.UTF-8", "ERROR: レスポンスファイルがオ－プンできません\n"},
        OptionCase{
            {"@missing.txt"},
            "ja_JP.SJIS",
            "ERROR: \x83\x8c\x83\x58\x83\x7c\x83\x93\x83\x58\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x83"
            "\x49\x81\x7c\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x0a"}),
    [](const auto& info) {
        const OptionCase& c = info.param;
        return test_names::joined({test_names::spelled_list(c.args), "LANG",
                                   c.lang.empty() ? "unset" : test_names::spelled(c.lang)});
    });

TEST(ProgramsTest, PortThatCannotOpenNamesTheSetting) {
    const Outcome r = run(MXC_IBM_PATH, {"Q"}, {{"MXC_COM1", "/nonexistent/ttyX"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("MXC_COM1=", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("/nonexistent/ttyX"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
}

// MXC_COM1 holds a setting that opens in the other tests, so a failure that names MXC_COM2 shows
// that -P switched the port.
TEST(ProgramsTest, MinusPTakesCom2) {
    const Outcome r =
        run(MXC_IBM_PATH, {"-P", "Q"}, {{"MXC_COM1", "sim"}, {"MXC_COM2", "/nonexistent/ttyY"}});
    EXPECT_NE(r.err.find("MXC_COM2="), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
}

TEST(ProgramsTest, IbmRunsCommandsFromTheCommandLine) {
    const Outcome r = run(MXC_IBM_PATH, {"-S38400", "Z", "Q"}, {{"MXC_COM1", "sim"}});
    EXPECT_EQ(r.out, title + "SYSTEM ROM ver1.00\n\a     \r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Standard input is /dev/null, so the first read at the prompt meets the end of input. Output
// shorter than four characters would make substr throw, which also fails the test.
TEST(ProgramsTest, EndOfInputAtThePromptEndsTheRunWithZero) {
    const Outcome r = run(MXC_IBM_PATH, {}, {{"MXC_COM1", "sim"}});
    EXPECT_EQ(r.out.rfind(title + "SYSTEM ROM ver1.00\n*System command\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" M  - Move data"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "MXC>");
    EXPECT_EQ(r.status, 0);
}

// X fails as a command, and a failure on the command line ends the run before Q could end it with
// 0.
TEST(ProgramsTest, UnattendedFailureEndsWithOne) {
    const Outcome r = run(MXC_IBM_PATH, {"X", "Q"}, {{"MXC_COM1", "sim"}});
    EXPECT_EQ(r.err, "ERROR: Command is Error.\n");
    EXPECT_EQ(r.status, 1);
}

// Unlike the IBM program, this one has already written its title when it reads the options, and
// its message is Japanese although LANG is unset.
TEST(ProgramsTest, NecRefusesTheHighRatesOnThe8MHzSeriesAfterTheTitle) {
    const Outcome r = run(MXC_NEC_PATH, {"-S19200", "Q"}, {{"MXC_COM1", "sim"}, {"MXC_PC98_CLOCK", "8"}});
    EXPECT_EQ(r.out, title);
    EXPECT_EQ(r.err, "ERROR: ボ－レ－トのセットに失敗しました\n");
    EXPECT_EQ(r.status, 1);
}

// MXC_PC98_CLOCK is absent here because run removes it, and the rate refused at 8 is then
// accepted. -P is passed over without an error.
TEST(ProgramsTest, NecRunsAt19200OnTheOtherSeries) {
    const Outcome r = run(MXC_NEC_PATH, {"-S19200", "-P", "Z", "Q"}, {{"MXC_COM1", "sim"}});
    EXPECT_EQ(r.out, title + "SYSTEM ROM ver1.00\n\a     \r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Two runs are needed: the first shows that the list leaves the command out, the second that
// typing it anyway fails.
TEST(ProgramsTest, NecListHasNoMoveAndMIsACommandError) {
    const Outcome r = run(MXC_NEC_PATH, {}, {{"MXC_COM1", "sim"}});
    EXPECT_EQ(r.out.find(" M  - Move data"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    const Outcome m = run(MXC_NEC_PATH, {"M00,ff,100"}, {{"MXC_COM1", "sim"}});
    EXPECT_EQ(m.err, "ERROR: コマンドエラ－\n");
    EXPECT_EQ(m.status, 1);
}

}  // namespace
