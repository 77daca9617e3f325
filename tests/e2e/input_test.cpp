// The shell's input as an operator meets it: lines typed or pasted at the prompt, type-ahead, the
// pause's text, response files and their names, the -S option, output into a pipe that has closed, and
// signals at the prompt and in the pause. The real programs run in a pseudo-terminal against the
// built-in simulator; standard output and standard error are compared byte for byte where they are piped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/controller_env.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/sim_process.h"

namespace {

using testing_host::count_of;
using testing_host::PtySession;

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

const std::string& kTitle = screen::title;
const std::string& kRom = screen::rom_line;
const std::string& kIbmList = screen::ibm_list;
// What an interactive mxc_ibm writes to standard output up to its first prompt.
const std::string kIbmStart = kTitle + kRom + kIbmList + "MXC>";

bool command_mode(const termios& t) {
    return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
}
bool line_mode(const termios& t) {
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

PtySession::Options controller(const char* program, const std::string& lang = "C") {
    PtySession::Options o;
    o.argv = {program};
    o.env = testing_host::controller_env("sim", lang);
    o.env.emplace_back("MXC_PC98_CLOCK", std::nullopt);
    return o;
}

// The program started by a small sh script: "$0" is the program, "$1" and on the script's arguments.
PtySession::Options scripted(const char* program, const std::string& script,
                             const std::vector<std::string>& args = {}) {
    PtySession::Options o = controller(program);
    o.argv = {"/bin/sh", "-c", script, program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return o;
}

void start(PtySession& s, const PtySession::Options& o) {
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
}

void expect_terminal_restored(const PtySession& s) {
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()))
        << "now: " << testing_host::describe_mode(s.settings())
        << "\nwas: " << testing_host::describe_mode(s.original_settings());
}

// Both programs, for the tests that hold for each of them.
const char* const kPrograms[] = {MXC_IBM_PATH, MXC_NEC_PATH};

std::string program_name(const char* path) {
    return std::string(path) == MXC_IBM_PATH ? "ibm" : "nec";
}

class EachProgram : public ::testing::TestWithParam<const char*> {};

std::string each_program_name(const ::testing::TestParamInfo<const char*>& info) {
    return program_name(info.param);
}

// A name in the test's temporary folder that no other test process uses.
std::string temp_path(const std::string& stem) {
    return ::testing::TempDir() + "mx40_input_" + std::to_string(::getpid()) + "_" + stem;
}

// ---- output into a pipe that has closed

// A named pipe the test reads the program's standard output from, and can close under it.
class OutputPipe {
  public:
    OutputPipe() : path_(temp_path("out.fifo")) {
        ::unlink(path_.c_str());
        if (::mkfifo(path_.c_str(), 0600) == 0)
            fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~OutputPipe() {
        close();
        ::unlink(path_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // Reads until the output holds `text`; false after 10 s.
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 1000 && got_.find(text) == std::string::npos; ++i) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got_.find(text) != std::string::npos;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    const std::string& got() const { return got_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::string got_;
};

class ClosedPipe : public EachProgram {};

// The reader of the program's output goes away while the program waits in the pause with the terminal
// in command mode; the next write ends the program by SIGPIPE, and the terminal must be as it was.
TEST_P(ClosedPipe, SigpipeAfterThePauseLeavesTheTerminalAsItWas) {
    OutputPipe pipe;
    ASSERT_TRUE(pipe.ok());
    PtySession s;
    start(s, scripted(GetParam(), "exec \"$0\" K >\"$1\"", {pipe.path()}));
    ASSERT_TRUE(pipe.wait_for("Hit any key\n")) << pipe.got();
    ASSERT_TRUE(s.wait_for_settings(command_mode)) << testing_host::describe_mode(s.settings());
    pipe.close();
    s.type("x");  // ends the pause; what follows is written into the closed pipe
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGPIPE);
    expect_terminal_restored(s);
}

// The unit is plugged in but silent; standard output is a pipe nobody reads. The title is written
// while the serial port is in its raw settings: SIGPIPE must put the port back as well.
TEST_P(ClosedPipe, SigpipeWhileConnectingPutsBackTheSerialPort) {
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    const termios port_before = unit.settings();
    const std::string fifo = temp_path("noreader.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PtySession::Options o = scripted(GetParam(), "exec 3<>\"$1\" 1>\"$1\" 3<&-; exec \"$0\"", {fifo});
    o.env.emplace_back("MXC_COM1", unit.path);
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGPIPE);
    const termios port_after = unit.settings();
    EXPECT_EQ(port_after.c_lflag, port_before.c_lflag);
    EXPECT_EQ(port_after.c_iflag, port_before.c_iflag);
    EXPECT_EQ(port_after.c_oflag, port_before.c_oflag);
    EXPECT_EQ(port_after.c_cflag, port_before.c_cflag);
    expect_terminal_restored(s);
    ::unlink(fifo.c_str());
}

// As an operator runs it from a plain sh: the first byte of the output, then the pipe is gone.
TEST_P(ClosedPipe, OnlyTheFirstByteReadLeavesTheTerminalAsItWas) {
    PtySession s;
    start(s, scripted(GetParam(), "\"$0\" Q | head -c1; echo; echo DONE"));
    ASSERT_TRUE(s.wait_for("DONE")) << s.screen();
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedPipe, ::testing::ValuesIn(kPrograms), each_program_name);

// ---- output that cannot be written

struct UnwrittenCase {
    const char* name;
    std::string script;  // "$1": a file the run may save to
    std::string err;     // after the program's name; standard error is a pipe
    bool saves;          // the run saves 16 bytes to "$1"
};

void PrintTo(const UnwrittenCase& c, std::ostream* os) {
    *os << c.name;
}

class UnwrittenOutput : public ::testing::TestWithParam<std::tuple<const char*, UnwrittenCase>> {};

// Standard output on a full disk: the run does all it was asked (the save is there), and ends with
// status 1 and one line that names the stream and the reason, as the standard tools do.
TEST_P(UnwrittenOutput, FailsTheRunAfterTheWholeJob) {
    const auto& [program, c] = GetParam();
    const std::string saved = temp_path("unwritten.bin");
    ::unlink(saved.c_str());
    PtySession::Options o = scripted(program, c.script, {saved});
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_TRUE(s.exited()) << s.screen();
    EXPECT_EQ(s.exit_status(), 1);
    const std::string name = program_name(program) == "ibm" ? "mxc_ibm" : "mxc_nec";
    EXPECT_EQ(s.err(), name + ": " + c.err + "\n");
    if (c.saves) {
        std::ifstream in(saved, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(16, '\xFF'));
    }
    ::unlink(saved.c_str());
}

const std::string full_stdout = "write error on standard output: No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Programs, UnwrittenOutput,
    ::testing::Combine(
        ::testing::ValuesIn(kPrograms),
        ::testing::Values(UnwrittenCase{"job", "exec \"$0\" T27 \"SB$1,0,F\" Q >/dev/full", full_stdout,
                                        true},
                          UnwrittenCase{"help", "exec \"$0\" --help >/dev/full", full_stdout, false},
                          UnwrittenCase{"version", "exec \"$0\" --version >/dev/full", full_stdout, false},
                          // Its number is not taken by the terminal or a file the program opens.
                          UnwrittenCase{"closed", "exec \"$0\" T27 \"SB$1,0,F\" Q >&-",
                                        "write error on standard output: Bad file descriptor", true})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_" + program_name(std::get<0>(info.param));
    });

class UnwrittenErrors : public EachProgram {};

// Standard error on a full disk: a command that failed at the prompt, then Q. The run goes on as
// ever, but the error could not be told, and the run is no success.
TEST_P(UnwrittenErrors, FailTheRunThatEndsWithQ) {
    PtySession s;
    start(s, scripted(GetParam(), "exec \"$0\" 2>/dev/full"));
    ASSERT_TRUE(s.wait_for("MXC>")) << s.screen();
    s.type("X\r");
    ASSERT_TRUE(s.wait_for("X\r\n     \r\r\nMXC>")) << s.screen();  // its result, and the prompt again
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_TRUE(s.exited()) << s.screen();
    EXPECT_EQ(s.exit_status(), 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, UnwrittenErrors, ::testing::ValuesIn(kPrograms), each_program_name);

#ifdef MX40SIM_PATH
class ClosedStandardOutput : public EachProgram {};

// Standard output closed and no terminal, the unit on a pty: the port must not take descriptor 1,
// or the program's messages would reach the unit as requests and spoil the device select.
TEST_P(ClosedStandardOutput, NeverReachesTheUnit) {
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start(MX40SIM_PATH, {"--optime=0"}));
    PtySession::Options o = scripted(GetParam(), "exec setsid -w \"$0\" T27 Q >&-");
    o.env.emplace_back("MXC_COM1", unit.path());
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_TRUE(s.exited()) << s.screen();
    EXPECT_EQ(s.exit_status(), 1);
    const std::string name = program_name(GetParam()) == "ibm" ? "mxc_ibm" : "mxc_nec";
    EXPECT_EQ(s.err(), name + ": write error on standard output: Bad file descriptor\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedStandardOutput, ::testing::ValuesIn(kPrograms), each_program_name);

// mx40sim's own output: its help and version, as the controllers'.
TEST(UnwrittenSimulatorOutput, FailsTheRun) {
    for (const char* option : {"--help", "--version"}) {
        PtySession::Options o = scripted(MX40SIM_PATH, std::string("exec \"$0\" ") + option + " >/dev/full");
        o.stderr_pipe = true;
        PtySession s;
        start(s, o);
        ASSERT_TRUE(s.wait_exit()) << option;
        EXPECT_TRUE(s.exited()) << option;
        EXPECT_EQ(s.exit_status(), 1) << option;
        EXPECT_EQ(s.err(), "mx40sim: " + full_stdout + "\n") << option;
    }
}
#endif

// ---- lines at the prompt

class Prompt : public EachProgram {};

// A pasted line far longer than the 129 characters a read takes: only its first part runs, the rest
// of it is dropped with its line end, and the next line the operator types is a command of its own.
TEST_P(Prompt, PastedLongLineRunsOnlyItsFirstPart) {
    PtySession::Options o = controller(GetParam());
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_for("MXC>")) << s.screen();
    const std::string line = "Z" + std::string(1099, 'x');
    s.type(line + "\r");
    const std::string after = line + "\r\n\a     \r\r\nMXC>";
    ASSERT_TRUE(s.wait_for(after)) << s.err();
    ASSERT_TRUE(s.wait_for_settings(line_mode));
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit()) << s.err();
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0);
    const std::string& screen = s.screen();
    EXPECT_EQ(screen.substr(screen.find(line)), after + "Q\r\n");
    EXPECT_EQ(s.err(), "");
    expect_terminal_restored(s);
}

// Keys typed ahead while a command runs are dropped with the keyboard after it, as on the PC; also when
// the terminal's own mode is not line by line, so that a read can take more than one line at once.
TEST_P(Prompt, TypeAheadIsDroppedAfterTheCommand) {
    PtySession s;
    start(s, scripted(GetParam(), "stty -icanon && exec \"$0\""));
    ASSERT_TRUE(s.wait_for("MXC>")) << s.screen();
    s.type("Z\rZ\r");  // both lines at once: the second is type-ahead during the first
    ASSERT_TRUE(s.wait_for("     \r\r\nMXC>")) << s.screen();
    // Back in the terminal's own mode (Enter read as a line end again) before the next line is typed.
    ASSERT_TRUE(
        s.wait_for_settings([](const termios& t) { return (t.c_iflag & ICRNL) && (t.c_lflag & ECHO); }));
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(count_of(s.screen(), "\a"), 1u) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Programs, Prompt, ::testing::ValuesIn(kPrograms), each_program_name);

// ---- the pause

class Pause : public EachProgram {};

// Under a Shift-JIS locale the text after K is the operator's own bytes: they pass through unchanged.
TEST_P(Pause, OperatorsTextPassesThroughUnderShiftJis) {
    const std::string word = "\x83\x65\x83\x58\x83\x67";  // "テスト" in code page 932
    PtySession s;
    start(s, controller(GetParam(), "ja_JP.SJIS"));
    ASSERT_TRUE(s.wait_for("MXC>")) << s.screen();
    s.type("K " + word + " next\r");
    ASSERT_TRUE(s.wait_for("next\r\n*Pause\r\n" + word + "\r\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(command_mode));
    s.type("x");
    ASSERT_TRUE(s.wait_for("     \r\r\nMXC>")) << s.screen();
    ASSERT_TRUE(s.wait_for_settings(line_mode));
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, Pause, ::testing::ValuesIn(kPrograms), each_program_name);

// ---- response files

class ResponseFile : public EachProgram {};

// A named pipe as the response file: it is opened once, so its writer is not cut off by the check.
TEST_P(ResponseFile, NamedPipeIsOpenedOnce) {
    const std::string fifo = temp_path("job.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PtySession::Options o = scripted(GetParam(), "printf 'Z\\nQ\\n' >\"$1\" & exec \"$0\" \"@$1\"", {fifo});
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit(20000)) << "the program hung on the named pipe";
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.out(), kTitle + kRom + "\a     \r\n");
    EXPECT_EQ(s.err(), "");
    ::unlink(fifo.c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, ResponseFile, ::testing::ValuesIn(kPrograms), each_program_name);

struct Refusal {
    const char* name;
    const char* program;  // nullptr: mxc_nec
    const char* lang;
    std::string (*argument)(const std::string& job);  // the '@' argument, given a job that exists
    std::string out;
    std::string err;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// A name whose first 4095 characters name an existing job, but which goes on: cut, it would open the job.
std::string over_long_name(const std::string& job) {
    const std::string dir = job.substr(0, job.rfind('/') + 1);
    const std::string file = job.substr(job.rfind('/') + 1);
    std::string name = dir;
    while (name.size() + file.size() < 4095) name += (4095 - name.size() - file.size()) % 2 ? "/" : "./";
    return "@" + name + file + "X";
}

const std::string kEnglishRefusal = "ERROR: Can not open responce file.";
const std::string kJapaneseRefusal = "ERROR: レスポンスファイルがオ－プンできません\n";

class RefusedResponseFile : public ::testing::TestWithParam<Refusal> {};

// The job would quit with status 0 if it ran; refused, the run ends with status 1 and the message.
TEST_P(RefusedResponseFile, EndsTheRunWithTheMessage) {
    const Refusal& r = GetParam();
    const std::string job = temp_path("job.txt");
    std::ofstream(job) << "Z\nQ\n";
    PtySession::Options o = controller(r.program ? r.program : MXC_NEC_PATH, r.lang);
    o.argv.push_back(r.argument(job));
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit()) << s.err();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.out(), r.out);
    EXPECT_EQ(s.err(), r.err);
    expect_terminal_restored(s);
    ::unlink(job.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedResponseFile,
    ::testing::Values(
        Refusal{"directory", MXC_IBM_PATH, "C", [](const std::string&) { return std::string("@/tmp"); }, "",
                kEnglishRefusal},
        Refusal{"directory_japanese", MXC_IBM_PATH, "ja_JP.UTF-8",
                [](const std::string& job) { return "@" + job.substr(0, job.rfind('/')); }, "",
                kJapaneseRefusal},
        Refusal{"directory_nec", nullptr, "C", [](const std::string&) { return std::string("@/tmp/"); },
                kTitle, kJapaneseRefusal},
        Refusal{"over_long_name", MXC_IBM_PATH, "C", over_long_name, "", kEnglishRefusal},
        Refusal{"over_long_name_japanese", MXC_IBM_PATH, "ja_JP.UTF-8", over_long_name, "", kJapaneseRefusal},
        Refusal{"over_long_name_nec", nullptr, "C", over_long_name, kTitle, kJapaneseRefusal},
        Refusal{"component_too_long", MXC_IBM_PATH, "C",
                [](const std::string& job) { return "@" + job + std::string(300, 'x'); }, "",
                kEnglishRefusal},
        Refusal{"component_too_long_nec", nullptr, "C",
                [](const std::string& job) { return "@" + job + std::string(300, 'x'); }, kTitle,
                kJapaneseRefusal}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the -S option

struct RateOption {
    const char* name;
    const char* program;  // nullptr: mxc_nec
    const char* option;
    std::string out;
    std::string err;
};

void PrintTo(const RateOption& r, std::ostream* os) {
    *os << r.name;
}

class RefusedRate : public ::testing::TestWithParam<RateOption> {};

// The rate is read as a 32-bit long: beyond its range it saturates and is refused, never wrapping into
// an accepted rate (4294976896 is 9600 in its low 16 bits).
TEST_P(RefusedRate, EndsTheRunWithTheMessage) {
    const RateOption& r = GetParam();
    PtySession::Options o = controller(r.program ? r.program : MXC_NEC_PATH);
    o.argv.push_back(r.option);
    o.argv.push_back("Q");
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit()) << s.err();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.out(), r.out);
    EXPECT_EQ(s.err(), r.err);
}

INSTANTIATE_TEST_SUITE_P(Rates, RefusedRate,
                         ::testing::Values(RateOption{"above_long", MXC_IBM_PATH, "-S4294976896", "",
                                                      "ERROR: fail to set baudrate."},
                                           RateOption{"just_above_long", MXC_IBM_PATH, "-S2147483648", "",
                                                      "ERROR: fail to set baudrate."},
                                           RateOption{"below_long", MXC_IBM_PATH, "-S-4294957696", "",
                                                      "ERROR: fail to set baudrate."},
                                           RateOption{"above_long_nec", nullptr, "-S4294976896", kTitle,
                                                      "ERROR: ボ－レ－トのセットに失敗しました\n"},
                                           RateOption{"just_above_long_nec", nullptr, "-S2147483648", kTitle,
                                                      "ERROR: ボ－レ－トのセットに失敗しました\n"},
                                           RateOption{"below_long_nec", nullptr, "-s-4294957696", kTitle,
                                                      "ERROR: ボ－レ－トのセットに失敗しました\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

class AcceptedRate : public EachProgram {};

// Within the range of a long the value is kept to 16 bits, as the PC kept it: 75136 is 9600.
TEST_P(AcceptedRate, WithinALongTheLow16BitsCount) {
    PtySession::Options o = controller(GetParam());
    o.argv = {GetParam(), "-S75136", "Q"};
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_exit()) << s.err();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.out(), kTitle + kRom);
    EXPECT_EQ(s.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, AcceptedRate, ::testing::ValuesIn(kPrograms), each_program_name);

// ---- signals at the prompt and in the pause

struct SignalCase {
    const char* name;
    const char* typed;  // brings the program where the signal meets it ("" : the prompt)
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalAtTheShell : public ::testing::TestWithParam<std::tuple<const char*, SignalCase>> {};

// A signal that ends the program ends it by that signal, with the terminal as it was.
TEST_P(SignalAtTheShell, EndsTheProgramWithTheTerminalAsItWas) {
    const auto& [program, c] = GetParam();
    PtySession s;
    start(s, controller(program));
    ASSERT_TRUE(s.wait_for("MXC>"));
    ASSERT_TRUE(s.wait_for_settings(line_mode));
    if (*c.typed) {
        s.type(c.typed);
        ASSERT_TRUE(s.wait_for("Hit any key"));
        ASSERT_TRUE(s.wait_for_settings(command_mode));
    }
    s.send_signal(c.signal);
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), c.signal);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    Places, SignalAtTheShell,
    ::testing::Combine(::testing::ValuesIn(kPrograms),
                       ::testing::Values(SignalCase{"sigterm_at_prompt", "", SIGTERM},
                                         SignalCase{"sighup_at_prompt", "", SIGHUP},
                                         SignalCase{"sigquit_at_prompt", "", SIGQUIT},
                                         SignalCase{"sigterm_in_pause", "K\r", SIGTERM},
                                         SignalCase{"sighup_in_pause", "K\r", SIGHUP},
                                         SignalCase{"sigquit_in_pause", "K\r", SIGQUIT},
                                         SignalCase{"sigpipe_in_pause", "K\r", SIGPIPE})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_" + program_name(std::get<0>(info.param));
    });

class SignalWhileConnecting : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

// The unit is plugged in but silent: the signal meets start-up waiting for its first reply, with the
// serial port in its raw settings. Terminal and port must both be as they were.
TEST_P(SignalWhileConnecting, PutsBackTheTerminalAndThePort) {
    const auto& [program, signal] = GetParam();
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    const termios port_before = unit.settings();
    PtySession::Options o = controller(program);
    o.env.emplace_back("MXC_COM1", unit.path);
    PtySession s;
    start(s, o);
    ASSERT_TRUE(s.wait_for("WAIT\r")) << s.screen();
    ASSERT_FALSE(unit.settings().c_lflag & ICANON) << "the controller never opened " << unit.path;
    s.send_signal(signal);
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), signal);
    const termios port_after = unit.settings();
    EXPECT_EQ(port_after.c_lflag, port_before.c_lflag);
    EXPECT_EQ(port_after.c_iflag, port_before.c_iflag);
    EXPECT_EQ(port_after.c_cflag, port_before.c_cflag);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileConnecting,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::Values(SIGQUIT, SIGPIPE)),
                         [](const auto& info) {
                             return std::string(sigabbrev_np(std::get<1>(info.param))) + "_" +
                                    program_name(std::get<0>(info.param));
                         });

class StopInThePause : public EachProgram {};

// Ctrl-Z in the pause gives the terminal back in its own mode; on SIGCONT the pause goes on and a key
// ends it. (A program that leads its own session is not actually stopped: the kernel drops the stop.)
TEST_P(StopInThePause, TerminalGivenBackThenThePauseGoesOn) {
    PtySession s;
    start(s, controller(GetParam()));
    ASSERT_TRUE(s.wait_for("MXC>"));
    ASSERT_TRUE(s.wait_for_settings(line_mode));
    s.type("K\r");
    ASSERT_TRUE(s.wait_for("Hit any key"));
    ASSERT_TRUE(s.wait_for_settings(command_mode));
    s.send_signal(SIGTSTP);
    ASSERT_TRUE(s.wait_for_settings(line_mode)) << testing_host::describe_mode(s.settings());
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_for_settings(command_mode)) << testing_host::describe_mode(s.settings());
    s.type("x");
    ASSERT_TRUE(s.wait_for_settings(line_mode));
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Programs, StopInThePause, ::testing::ValuesIn(kPrograms), each_program_name);

class StopAtThePrompt : public EachProgram {};

// At the prompt the terminal is in its own mode already; a stop and a continue leave it there.
TEST_P(StopAtThePrompt, TerminalStaysInLineMode) {
    PtySession s;
    start(s, controller(GetParam()));
    ASSERT_TRUE(s.wait_for("MXC>"));
    ASSERT_TRUE(s.wait_for_settings(line_mode));
    s.send_signal(SIGTSTP);
    s.send_signal(SIGCONT);
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Programs, StopAtThePrompt, ::testing::ValuesIn(kPrograms), each_program_name);

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
