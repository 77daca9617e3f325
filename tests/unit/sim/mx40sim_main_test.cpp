// mx40sim as a program: serving a pseudo-terminal, its options and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Runs mx40sim to its end with `args`.
Outcome run_sim(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> argv{const_cast<char*>(MX40SIM_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MX40SIM_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// mx40sim --pty running in the background, with the controller's side of its pty open.
class PtySim {
  public:
    explicit PtySim(const std::vector<std::string>& options) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> argv{const_cast<char*>(MX40SIM_PATH), const_cast<char*>("--pty")};
            for (const std::string& a : options) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(MX40SIM_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string path;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') path += c;
        ::close(out[0]);
        path_ = path;
        open_again();
    }
    // A controller that goes away as a killed one does: its side of the pty closes.
    void hang_up() {
        ::close(fd_);
        fd_ = -1;
    }
    // The next controller: opens the pty in raw mode and throws away what waited there.
    void open_again() {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd_, 0) << "slave path \"" << path_ << "\"";
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::tcflush(fd_, TCIFLUSH);
    }
    ~PtySim() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    void send(const std::string& s) {
        ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads until `n` bytes came or 5 s passed.
    std::string bytes(std::size_t n) {
        std::string got;
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (got.size() < n && std::chrono::steady_clock::now() < give_up) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fd_, &c, 1) == 1) got += c;
        }
        return got;
    }
    std::string ask(const std::string& request) {
        send(request + "\r\n");
        return line();
    }
    // The next line without its CR LF; "<none>" after the start of what came when none ended within
    // 5 s or within 1000 bytes.
    std::string line() {
        std::string got;
        while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
            const std::string b = got.size() < 1000 ? bytes(1) : "";
            if (b.empty()) return got.substr(0, 40) + "<none>";
            got += b;
        }
        return got.substr(0, got.size() - 2);
    }
    // True when nothing arrives for `ms`.
    bool quiet(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }
    // Sends `sig` and gives the exit status.
    int end(int sig) {
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string path_;
    bool ended_ = false;
};

TEST(Mx40sim, ServesAPseudoTerminal) {
    PtySim sim({"--optime=0"});
    EXPECT_EQ(sim.path().rfind("/dev/pts/", 0), 0u) << sim.path();
    EXPECT_EQ(sim.ask("ON"), "00");
    EXPECT_EQ(sim.ask("VR"), "00:1.00");
    EXPECT_EQ(sim.ask("TS27"), "00:1FFFF");
    EXPECT_EQ(sim.ask("US0"), "00:27,0,0,00,0");
    sim.send("SB0,3\r\n");
    EXPECT_EQ(sim.bytes(4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(sim.end(SIGTERM), 0);
}

TEST(Mx40sim, EndsCleanlyOnSigint) {
    PtySim sim({"--device-code=42", "--fault=status=VR:12"});
    EXPECT_EQ(sim.ask("US0"), "00:42,0,0,00,1");
    EXPECT_EQ(sim.ask("VR"), "12");
    EXPECT_EQ(sim.end(SIGINT), 0);
}

TEST(Mx40sim, PacedFollowsTheRateTheControllerSet) {
    PtySim sim({"--optime=0", "--pace"});
    termios t{};
    ASSERT_EQ(::tcgetattr(sim.fd(), &t), 0);
    ::cfsetispeed(&t, B1200);
    ::cfsetospeed(&t, B1200);
    ASSERT_EQ(::tcsetattr(sim.fd(), TCSANOW, &t), 0);
    const auto start = std::chrono::steady_clock::now();
    sim.send("SB0,F\r\n");
    EXPECT_EQ(sim.bytes(16).size(), 16u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 16 * 8ms);  // 8.3 ms a byte at 1200
    EXPECT_EQ(sim.end(SIGTERM), 0);
}

// A controller killed in the middle of a request: the unit ends what it was doing as it does on
// ESC, so that the next controller finds a quiet unit.
TEST(Mx40sim, NextControllerFindsAQuietUnitAfterOneWasKilledMidRequest) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::string first;   // what the first controller sends before it goes
        std::size_t reads;   // bytes it takes first
        std::string then;    // sent after those
        const char* buffer;  // buffer bytes 0..3 the next controller finds
    };
    const Row rows[] = {
        {"Intel HEX save", {"--optime=0"}, "SH0,7FFFF,0\r\n", 100, "", "\xFF\xFF\xFF\xFF"},
        {"Motorola S save", {"--optime=0"}, "SS0,7FFFF,0\r\n", 100, "", "\xFF\xFF\xFF\xFF"},
        {"buffer dump", {"--optime=0"}, "SB0,7FFFF\r\n", 100, "", "\xFF\xFF\xFF\xFF"},
        {"paced save", {"--optime=0", "--pace"}, "SH0,7FFFF,0\r\n", 20, "", "\xFF\xFF\xFF\xFF"},
        {"Intel HEX upload", {"--optime=0"}, "LH0\r\n", 4, ":0100000042BD\n:100000", "B\xFF\xFF\xFF"},
        {"binary upload", {"--optime=0"}, "LB100,0\r\n", 4, "abc", "abc\xFF"},
        {"long write", {"--optime=1", "--device-code=29"}, "WT0,7FFFF,0\r\n", 0, "", "\xFF\xFF\xFF\xFF"},
        {"half a request", {"--optime=0"}, "SB0,7F", 0, "", "\xFF\xFF\xFF\xFF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PtySim sim(r.options);
        sim.send(r.first);
        EXPECT_EQ(sim.bytes(r.reads).size(), r.reads);
        if (!r.then.empty()) sim.send(r.then);
        ::usleep(50000);
        sim.hang_up();
        ::usleep(50000);
        sim.open_again();
        EXPECT_EQ(sim.ask("ON"), "00");
        EXPECT_TRUE(sim.quiet(200));
        sim.send("SB0,3\r\n");
        EXPECT_EQ(sim.bytes(4), r.buffer);
        EXPECT_EQ(sim.end(SIGTERM), 0);
    }
}

// A controller that asks for a save and leaves at once, and the next one a few milliseconds later:
// the unit must not sleep through the first one's visit and give its save to the next.
TEST(Mx40sim, AControllerThatComesAndGoesAtOnceIsNotMissed) {
    PtySim sim({"--optime=0"});
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        sim.hang_up();
        ::usleep(2000);
        sim.open_again();
        sim.send("SH0,7FFFF,0\r\n");
        sim.hang_up();
        ::usleep(12000);
        sim.open_again();
        ASSERT_EQ(sim.ask("ON"), "00");
    }
    EXPECT_EQ(sim.end(SIGTERM), 0);
}

// On ESC the unit throws away what it has written that the controller has not read, as far as the
// pty lets it: only what already sits on the controller's side still comes before the 34.
TEST(Mx40sim, EscThrowsAwayMostOfAStreamTheControllerHasNotRead) {
    PtySim sim({"--optime=0"});
    sim.send("SH0,7FFFF,0\r\n");
    ASSERT_EQ(sim.line().substr(0, 9), ":10000000");
    ::usleep(200000);  // the records fill the pty while the controller does not read
    sim.send("\x1b");
    std::size_t before = 0;
    for (std::string l = sim.line(); l != "34"; l = sim.line()) {
        ASSERT_EQ(l.find("<none>"), std::string::npos) << "no 34 after " << before << " bytes";
        before += l.size() + 2;
    }
    EXPECT_LE(before, 8192u);  // the pty holds about 20 KiB; its controller side 4 KiB of it
    EXPECT_TRUE(sim.quiet(200));
    EXPECT_EQ(sim.ask("VR"), "00:1.00");
    EXPECT_EQ(sim.end(SIGTERM), 0);
}

TEST(Mx40sim, HelpVersionAndBadArguments) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* out_starts;
        const char* err;
    };
    const char* one_mode =
        "mx40sim: give one of --pty, --device PATH, --rfc2217=[HOST:]PORT and --tcp=[HOST:]PORT (see mx40sim "
        "--help)\n";
    const Row rows[] = {
        {{"--help"}, 0, "Usage: mx40sim --pty [OPTION]...\n", ""},
        {{"--version"}, 0, "mx40sim 1.0.0", ""},
        {{}, 1, "", one_mode},
        {{"--pty", "--device", "/dev/null"}, 1, "", one_mode},
        {{"--pty", "--foo"}, 1, "", "mx40sim: unknown simulator option \"foo\"\n"},
        {{"--pty", "--optime=x"},
         1,
         "",
         "mx40sim: bad simulator option \"optime=x\": expected optime=F (a decimal factor from 0 to 1000)\n"},
        {{"--pty", "--device-code=99"},
         1,
         "",
         "mx40sim: bad simulator option \"device=99\": expected device=CC (the hexadecimal code of a device "
         "the unit "
         "knows)\n"},
        {{"pty"}, 1, "", "mx40sim: unknown argument \"pty\" (see mx40sim --help)\n"},
        {{"--device", "/nonexistent/tty"},
         1,
         "",
         "mx40sim: cannot open /nonexistent/tty: No such file or directory\n"},
        {{"--device"}, 1, "", "mx40sim: --device needs the path of a serial port\n"},
        {{"--device", "/dev/ttyS0", "--baud=1234"}, 1, "", "mx40sim: bad rate in \"--baud=1234\"\n"},
        {{"--pty", "--tcp=0"}, 1, "", one_mode},
        {{"--tcp=0", "--rfc2217=0"}, 1, "", one_mode},
        {{"--tcp"}, 1, "", "mx40sim: --tcp needs an address: --tcp=[HOST:]PORT\n"},
        {{"--rfc2217="}, 1, "", "mx40sim: --rfc2217 needs an address: --rfc2217=[HOST:]PORT\n"},
        {{"--tcp=65536"},
         1,
         "",
         "mx40sim: --tcp: bad address \"65536\": expected [HOST:]PORT, PORT a number from 0 to 65535\n"},
        {{"--rfc2217=::1:5000"},
         1,
         "",
         "mx40sim: --rfc2217: bad address \"::1:5000\": expected [HOST:]PORT, an IPv6 host in brackets "
         "([::1]:PORT)\n"},
        {{"--tcp=192.0.2.1:0"},
         1,
         "",
         "mx40sim: cannot listen on 192.0.2.1:0: Cannot assign requested address\n"},
        {{"--link=x", "--tcp=0"}, 1, "", "mx40sim: --link=PATH needs --pty (see mx40sim --help)\n"},
    };
    for (const Row& r : rows) {
        const Outcome got = run_sim(r.args);
        const std::string what = r.args.empty() ? "(none)" : r.args.back();
        EXPECT_EQ(got.status, r.status) << what;
        EXPECT_EQ(got.out.substr(0, std::strlen(r.out_starts)), r.out_starts) << what;
        if (*r.out_starts == '\0') {
            EXPECT_EQ(got.out, "") << what;
        }
        EXPECT_EQ(got.err, r.err) << what;
    }
}

}  // namespace
