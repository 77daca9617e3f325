// The simulator's state directory and numbers as a user meets them: mx40sim and the controllers'
// built-in simulator sharing a directory, state files that are not files, signals in the middle of
// an operation, and numbers that do not fit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/controller_env.h"
#include "support/pty_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_host::PtySession;

// A fresh directory for one test, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        path_ = fs::temp_directory_path() / ("mx40-simstate-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

#ifdef MX40SIM_PATH

struct Ended {
    bool exited = false;  // by exit, within the time allowed
    int status = -1;
    std::string out, err;
};

// mx40sim with `args`, its standard output and error on pipes of the test.
class Sim {
  public:
    explicit Sim(const std::vector<std::string>& args) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> strings{MX40SIM_PATH};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, MX40SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Sim() {
        if (tty_ >= 0) ::close(tty_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0) ::close(fd);
    }

    // Waits up to 10 s for the first line of output, the pty's path, and opens the pty as a
    // controller would; false when the program ended (or stayed silent) instead.
    bool serving() {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (ended_.out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up)
            if (!pump(100)) break;
        const std::size_t nl = ended_.out.find('\n');
        if (nl == std::string::npos) return false;
        const std::string path = ended_.out.substr(0, nl);
        tty_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_ < 0) return false;
        termios t{};
        ::tcgetattr(tty_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(tty_, TCSANOW, &t);
        return true;
    }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(tty_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }
    // The next line from the unit without its CR LF; "<none>" when none came within `wait`.
    std::string line(std::chrono::milliseconds wait = 5000ms) {
        std::string got;
        const auto give_up = std::chrono::steady_clock::now() + wait;
        while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            pollfd p{tty_, POLLIN, 0};
            if (left <= 0ms) return "<none>";
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char c;
            if (::read(tty_, &c, 1) == 1) got += c;
        }
        return got.substr(0, got.size() - 2);
    }
    std::string ask(const std::string& request) {
        send(request + "\r\n");
        return line();
    }

    // Sends `sig` (none when 0) and waits up to 10 s for the end, reading the rest of the output.
    Ended end(int sig = 0) {
        if (sig != 0) ::kill(pid_, sig);
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < give_up) pump(100);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < give_up)
            ::usleep(10000);
        if (reaped != pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = -1;
        ended_.exited = status != -1 && WIFEXITED(status);
        ended_.status = ended_.exited ? WEXITSTATUS(status) : -1;
        return ended_;
    }

    // The bytes mx40sim has read so far, from every file it reads (/proc/PID/io); -1 when unknown.
    long long bytes_read() const {
        std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
        std::string key;
        long long value = -1;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return -1;
    }

  private:
    // Reads what the pipes hold; false once both have ended.
    bool pump(int timeout_ms) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(p, 2, timeout_ms) <= 0) return out_ >= 0 || err_ >= 0;
        std::string* into[2] = {&ended_.out, &ended_.err};
        int* fds[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || p[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return out_ >= 0 || err_ >= 0;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, tty_ = -1;
    Ended ended_;
};

void expect_refused(Sim& sim, const std::string& err) {
    EXPECT_FALSE(sim.serving());
    const Ended e = sim.end();
    EXPECT_TRUE(e.exited) << "still running, or ended by a signal";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, err);
}

TEST(SimulatorState, ASecondMx40simOnTheDirectoryIsRefusedAndTheFirstKeepsItsState) {
    ScratchDir dir;
    Sim first({"--pty", "--optime=0", "--state=" + dir.str()});
    ASSERT_TRUE(first.serving());
    ASSERT_EQ(first.ask("TS29"), "00:7FFFF");

    Sim second({"--pty", "--optime=0", "--state=" + dir.str()});
    expect_refused(second, "mx40sim: state directory " + dir.str() + " is in use by another simulator\n");

    EXPECT_EQ(first.ask("BS100"), "00");  // the first still serves and saves
    const Ended e = first.end(SIGTERM);
    EXPECT_TRUE(e.exited && e.status == 0) << e.err;

    Sim third({"--pty", "--optime=0", "--state=" + dir.str()});
    ASSERT_TRUE(third.serving());
    EXPECT_EQ(third.ask("US0"), "00:29,0,0,00,0");
    EXPECT_EQ(third.ask("US2"), "00:100,0");
}

// --state=a/b/c makes the directory and its parents.
TEST(SimulatorState, Mx40simMakesTheStateDirectoryWithItsParents) {
    ScratchDir dir;
    const std::string deep = (dir / "a/b/c").string();
    Sim sim({"--pty", "--optime=0", "--state=" + deep});
    ASSERT_TRUE(sim.serving());
    EXPECT_EQ(sim.ask("TS10"), "00:1FFF");
    EXPECT_EQ(sim.end(SIGTERM).status, 0);
    EXPECT_TRUE(fs::is_regular_file(deep + "/mx40sim.state"));
}

TEST(SimulatorState, Mx40simRefusesAStateFileThatIsNotAFile) {
    struct Row {
        const char* what;
        void (*make)(const fs::path&);
        const char* reason;
    };
    const Row rows[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
         "not a regular file"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
        {"link to a file",
         [](const fs::path& p) {
             std::ofstream(p.parent_path() / "elsewhere") << "x";
             fs::create_symlink("elsewhere", p);
         },
         "a symbolic link, not a regular file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir dir;
        r.make(dir / "mx40sim.state");
        Sim sim({"--pty", "--state=" + dir.str()});
        expect_refused(sim, "mx40sim: state file " + dir.str() + "/mx40sim.state is damaged (" + r.reason +
                                "); move it away to start with a fresh unit\n");
    }
}

// Puts `n` zero bytes at the start of buffer RAM with a binary load.
void zeros_into_buffer(Sim& sim, std::size_t n) {
    char request[32];
    std::snprintf(request, sizeof request, "LB%zu,0", n);  // the count in decimal
    ASSERT_EQ(sim.ask(request), "01");
    sim.send(std::string(n, '\0'));
    ASSERT_EQ(sim.line(), "00");
}

class SignalMidOperation : public ::testing::TestWithParam<int> {};

// Any of the signals that end mx40sim breaks off a write under way and keeps the cells it wrote;
// SIGHUP is what closing the terminal sends.
TEST_P(SignalMidOperation, EndsMx40simKeepingWhatTheOperationHadDone) {
    ScratchDir dir;
    {
        Sim sim({"--pty", "--optime=100", "--state=" + dir.str()});
        ASSERT_TRUE(sim.serving());
        ASSERT_EQ(sim.ask("TS10"), "00:1FFF");
        zeros_into_buffer(sim, 0x2000);
        // 2000h cells at 5 ms: about 40 s. The signal must come after the unit has taken the request
        // (once read, it is carried out, and its first cells written, before the unit looks for a
        // signal again), however loaded the machine.
        const long long before = sim.bytes_read();
        const std::string request = "WT0,1FFF,0\r\n";
        sim.send(request);
        for (int i = 0; i < 1000 && before >= 0 && sim.bytes_read() < before + std::ssize(request); ++i)
            ::usleep(10000);
        EXPECT_EQ(sim.line(200ms), "<none>");
        const Ended e = sim.end(GetParam());
        EXPECT_TRUE(e.exited) << "ended by the signal itself";
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.err, "");
    }
    Sim sim({"--pty", "--optime=0", "--state=" + dir.str()});
    ASSERT_TRUE(sim.serving());
    EXPECT_EQ(sim.ask("US0"), "00:10,0,0,00,0");
    EXPECT_EQ(sim.ask("BL0,0"), "10:0,00");    // written before the signal
    EXPECT_EQ(sim.ask("BL1FFF,1FFF"), "00");   // not reached
    EXPECT_EQ(sim.ask("CP0,0,0"), "00:0000");  // and the buffer kept its zeros
    EXPECT_EQ(sim.ask("CP1FFF,1FFF,0"), "12:1FFF,00,FF");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidOperation, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// The state is written at most once a second; loads answered 00 in quick succession are still all
// kept when a signal ends mx40sim a moment after the last answer.
TEST(SimulatorState, LoadsAnsweredJustBeforeASignalAreKept) {
    ScratchDir dir;
    {
        Sim sim({"--pty", "--optime=0", "--state=" + dir.str()});
        ASSERT_TRUE(sim.serving());
        ASSERT_EQ(sim.ask("TS10"), "00:1FFF");
        for (const auto& [request, bytes] : {std::pair{"LB2,0", "AB"}, {"LB1,0", "X"}, {"LB1,0", "Y"}}) {
            ASSERT_EQ(sim.ask(request), "01");
            sim.send(bytes);
            ASSERT_EQ(sim.line(), "00");
        }
        const Ended e = sim.end(SIGTERM);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.err, "");
    }
    Sim sim({"--pty", "--optime=0", "--state=" + dir.str()});
    ASSERT_TRUE(sim.serving());
    EXPECT_EQ(sim.ask("US0"), "00:10,0,0,00,0");
    EXPECT_EQ(sim.ask("CP0,0,0"), "12:0,59,FF");  // the last load
    EXPECT_EQ(sim.ask("CP1,1,0"), "12:1,42,FF");  // the first one's second byte
}

// Numbers that do not fit are refused, never wrapped or cut short, and nothing is served.
TEST(SimulatorState, Mx40simRefusesNumbersThatDoNotFit) {
    const std::string optime = "\": expected optime=F (a decimal factor from 0 to 1000)\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{"--device", "/nonexistent/tty", "--baud=4294976896"},
         "mx40sim: bad rate in \"--baud=4294976896\"\n"},
        {{"--device", "/nonexistent/tty", "--baud=+9600"}, "mx40sim: bad rate in \"--baud=+9600\"\n"},
        {{"--device", "/nonexistent/tty", "--baud= 9600"}, "mx40sim: bad rate in \"--baud= 9600\"\n"},
        {{"--device", "/nonexistent/tty", "--baud=9600.0"}, "mx40sim: bad rate in \"--baud=9600.0\"\n"},
        {{"--pty", "--optime=1e300"}, "mx40sim: bad simulator option \"optime=1e300" + optime},
        {{"--pty", "--optime=1001"}, "mx40sim: bad simulator option \"optime=1001" + optime},
        {{"--pty", "--optime=nan"}, "mx40sim: bad simulator option \"optime=nan" + optime},
        {{"--pty", "--optime=-0"}, "mx40sim: bad simulator option \"optime=-0" + optime},
        {{"--pty", "--fault=late=4294967296"},
         "mx40sim: bad simulator option \"fault=late=4294967296\": expected late=MS (decimal "
         "milliseconds)\n"},
        {{"--pty", "--fault=stop-after=18446744073709551616"},
         "mx40sim: bad simulator option \"fault=stop-after=18446744073709551616\": expected stop-after=N (a "
         "decimal byte count)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.back());
        Sim sim(r.args);
        expect_refused(sim, r.err);
    }
}

#endif  // MX40SIM_PATH

#ifdef MXC_IBM_PATH

PtySession::Options controller(const char* program, const std::string& com1) {
    PtySession::Options o;
    o.argv = {program};
    o.env = testing_host::controller_env(com1);
    o.stderr_pipe = true;
    return o;
}

// The controller stops at start-up with the setting's error on standard error and status 1.
void expect_setting_refused(const char* program, const std::string& com1, const std::string& why) {
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(program, com1), &error)) << error;
    ASSERT_TRUE(s.wait_exit(10000)) << "still running: " << s.screen();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.err(), "MXC_COM1=" + com1 + ": " + why + "\n");
    EXPECT_EQ(s.screen().find("MXC>"), std::string::npos) << s.screen();
}

struct Controller {
    const char* name;
    const char* path;
};

const Controller controllers[] = {
    {"ibm", MXC_IBM_PATH},
#ifdef MXC_NEC_PATH
    {"nec", MXC_NEC_PATH},
#endif
};

void PrintTo(const Controller& c, std::ostream* os) {
    *os << c.name;
}

class BuiltInSimulator : public ::testing::TestWithParam<Controller> {};

#ifdef MX40SIM_PATH

TEST_P(BuiltInSimulator, IsRefusedADirectoryThatMx40simHolds) {
    ScratchDir dir;
    Sim sim({"--pty", "--optime=0", "--state=" + dir.str()});
    ASSERT_TRUE(sim.serving());
    expect_setting_refused(GetParam().path, "sim:optime=0,state=" + dir.str(),
                           "state directory " + dir.str() + " is in use by another simulator");
    EXPECT_EQ(sim.ask("ON"), "00");
}

// Both ways round: a controller at its prompt holds its simulator's directory until it quits.
TEST_P(BuiltInSimulator, HoldsItsDirectoryUntilTheControllerQuits) {
    ScratchDir dir;
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(GetParam().path, "sim:optime=0,state=" + dir.str()), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();
    {
        Sim sim({"--pty", "--state=" + dir.str()});
        expect_refused(sim, "mx40sim: state directory " + dir.str() + " is in use by another simulator\n");
    }
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(10000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    Sim sim({"--pty", "--state=" + dir.str()});
    ASSERT_TRUE(sim.serving());
    EXPECT_EQ(sim.end(SIGTERM).status, 0);
}

#endif  // MX40SIM_PATH

TEST_P(BuiltInSimulator, RefusesAStateFileThatIsANamedPipe) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "mx40sim.state").c_str(), 0666), 0);
    expect_setting_refused(GetParam().path, "sim:state=" + dir.str(),
                           "state file " + dir.str() +
                               "/mx40sim.state is damaged (not a regular file); move it away to start with a "
                               "fresh unit");
}

TEST_P(BuiltInSimulator, RefusesAFactorOutsideItsRange) {
    for (const char* optime : {"1e300", "1000.5", "inf", "-1"}) {
        SCOPED_TRACE(optime);
        expect_setting_refused(GetParam().path, std::string("sim:optime=") + optime,
                               std::string("bad simulator option \"optime=") + optime +
                                   "\": expected optime=F (a decimal factor from 0 to 1000)");
    }
}

INSTANTIATE_TEST_SUITE_P(Controllers, BuiltInSimulator, ::testing::ValuesIn(controllers),
                         [](const ::testing::TestParamInfo<Controller>& info) {
                             return std::string(info.param.name);
                         });

#endif  // MXC_IBM_PATH

}  // namespace
