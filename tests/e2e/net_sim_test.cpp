// mx40sim serving the unit over the network as a controller that is not ours meets it: pyserial's
// rfc2217:// client (tests/e2e/pyserial_client.py, Debian's python3-serial) against --rfc2217, and a
// plain socket against --tcp. Loopback only, each mx40sim on a port the system chose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e_programs.h"
#include "support/loopback_client.h"
#include "support/sim_process.h"

extern char** environ;

namespace {

#if defined(MX40SIM_PATH)

using namespace std::chrono_literals;

constexpr const char* python = "/usr/bin/python3";

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs pyserial's client on `url` with one of its exchanges and gives its status and output.
Outcome pyserial(const std::string& url, const std::string& exchange) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{python, MX40_PYSERIAL_CLIENT, url, exchange};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Outcome r;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]);
    return r;
}

// mx40sim serving the network with `args`; fails the test when it gave no address.
struct NetSim {
    testing_host::SimProcess process;
    std::string url;
    std::uint16_t port = 0;

    explicit NetSim(const std::vector<std::string>& args) {
        if (!process.start_with(MX40SIM_PATH, args)) {
            ADD_FAILURE() << "mx40sim gave no address";
            return;
        }
        url = process.path();
        port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    }
};

// A controller on a raw socket.
class Socket {
  public:
    explicit Socket(std::uint16_t port) {
        fd_ = testing_host::connect_loopback(port);
        EXPECT_GE(fd_, 0) << "the connection was refused";
    }
    ~Socket() { ::close(fd_); }
    void send(const std::string& s) {
        ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
    }
    // `n` bytes, or fewer when nothing more came for 5 s or the connection closed.
    std::string bytes(std::size_t n) {
        while (got_.size() < n && more()) {
        }
        const std::string out = got_.substr(0, n);
        got_.erase(0, out.size());
        return out;
    }
    std::string line() {
        while (got_.find("\r\n") == std::string::npos && more()) {
        }
        const std::size_t end = got_.find("\r\n");
        if (end == std::string::npos) return "<none>";
        const std::string out = got_.substr(0, end);
        got_.erase(0, end + 2);
        return out;
    }
    std::string ask(const std::string& request) {
        send(request + "\r\n");
        return line();
    }
    // True once the unit has closed the connection (within 5 s).
    bool closed() {
        while (more()) {
        }
        return ended_;
    }

  private:
    bool more() {
        pollfd p{fd_, POLLIN, 0};
        if (ended_ || ::poll(&p, 1, 5000) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    std::string got_;
    bool ended_ = false;
};

TEST(Mx40simNetwork, TheFirstLineIsTheAddressToUseOnLoopback) {
    const std::regex tcp("tcp://127\\.0\\.0\\.1:[1-9][0-9]*");
    const std::regex rfc2217("rfc2217://127\\.0\\.0\\.1:[1-9][0-9]*");
    struct Row {
        std::vector<std::string> args;
        const std::regex& address;
    };
    const Row rows[] = {
        {{"--tcp=0"}, tcp},
        {{"--tcp=127.0.0.1:0", "--optime=0"}, tcp},
        {{"--rfc2217=0", "--pace"}, rfc2217},
    };
    for (const Row& r : rows) {
        NetSim sim(r.args);
        EXPECT_TRUE(std::regex_match(sim.url, r.address)) << sim.url;
        EXPECT_EQ(sim.process.stop(SIGTERM), 0) << sim.url;
    }
}

// pyserial opens the port as it does by default, SET-CONTROL answers checked, and makes requests,
// loads and saves with 0xFF and 1Bh bytes both ways, changes the modem lines and the rate, and ends
// with an ESC; every answer is the unit's as docs/simulator.md gives it.
TEST(Mx40simNetwork, PyserialExchangesOverRfc2217) {
    NetSim sim({"--rfc2217=0", "--optime=0"});
    const Outcome got = pyserial(sim.url, "requests");
    EXPECT_EQ(got.status, 0) << "python3-serial missing? tools/setup.sh installs it";
    EXPECT_EQ(got.out,
              "open: rfc2217 at 38400\n"
              "modem lines: CTS True DSR True CD True\n"
              "ON: 00\n"
              "VR: 00:1.00\n"
              "TS27: 00:1FFFF\n"
              "US0: 00:27,0,0,00,0\n"
              "US1: 00:1FFFF\n"
              "BS10: 00\n"
              "US2: 00:10,0\n"
              "BS0: 00\n"
              "XX: 20\n"
              "LB8,0: 01\n"
              "LB data: 00\n"
              "SB0,7: ff1b00ff0d0a1bff\n"
              "LH0: 01\n"
              "LH data: 00\n"
              "SH10,13,0: :04001000FF1BFF0AC9 :00000001FF\n"
              "SB10,13: ff1bff0a\n"
              "after RTS, DTR and rate: 00:27,0,0,00,0\n"
              "ESC: 34\n");
    EXPECT_EQ(sim.process.stop(SIGTERM), 0);
}

// A pyserial client that closes the port in the middle of a save or an upload leaves the unit idle:
// the next one finds it answering at once, with nothing of the last one's stream still coming.
TEST(Mx40simNetwork, APyserialClientThatLeavesMidTransferLeavesTheUnitIdle) {
    struct Row {
        const char* exchange;
        const char* first;   // what the first client prints
        const char* buffer;  // bytes 0..3 the next one finds
    };
    const Row rows[] = {
        {"leave", "open: rfc2217 at 38400\nsave begun: 100\n", "ffffffff"},
        {"upload", "open: rfc2217 at 38400\nLB256,0: 01\n", "616263ff"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.exchange);
        NetSim sim({"--rfc2217=0", "--optime=0"});
        EXPECT_EQ(pyserial(sim.url, r.exchange).out, r.first);
        EXPECT_EQ(pyserial(sim.url, "after").out,
                  std::string("open: rfc2217 at 38400\nON: 00\nthen: quiet\nSB0,3: ") + r.buffer + "\n");
        EXPECT_EQ(sim.process.stop(SIGTERM), 0);
    }
}

// --pace paces at the rate pyserial set (1200 bit/s: 16 bytes take 133 ms at least).
TEST(Mx40simNetwork, PacedAtTheRatePyserialSet) {
    NetSim sim({"--rfc2217=0", "--optime=0", "--pace"});
    EXPECT_EQ(pyserial(sim.url, "paced").out, "open: rfc2217 at 1200\nON: 00\nSB0,F: 16 bytes, paced\n");
    EXPECT_EQ(sim.process.stop(SIGTERM), 0);
}

// pyserial's reset_input_buffer() purges what the unit sent (PURGE-DATA 1), which leaves a request
// the unit has not read yet to be answered; reset_output_buffer() purges what the controller sent
// (PURGE-DATA 2), and the request is lost. The unit answers 300 ms late, so that the second
// request of each pair is still unread when the purge comes.
TEST(Mx40simNetwork, PyserialPurgesAsRfc2217MeansIt) {
    NetSim sim({"--rfc2217=0", "--optime=0", "--fault=late=300"});
    const Outcome got = pyserial(sim.url, "purge");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out,
              "open: rfc2217 at 38400\n"
              "ON, then the input purged: 00\n"
              "VR: 00:1.00\n"
              "ON, then the output purged: 00\n"
              "VR: <none: b''>\n"
              "US1: 00:0\n");
    EXPECT_EQ(sim.process.stop(SIGTERM), 0);
}

// --tcp carries the bytes as they are, 0xFF and 1Bh included; the options and faults work as on a
// pty; one controller at a time; a controller that leaves mid-save leaves the unit idle.
TEST(Mx40simNetwork, RawTcpWithASocket) {
    NetSim sim({"--tcp=0", "--optime=0", "--device-code=27", "--fault=status=VR:12"});
    {
        Socket controller(sim.port);
        EXPECT_EQ(controller.ask("US0"), "00:27,0,0,00,0");
        EXPECT_EQ(controller.ask("VR"), "12");
        EXPECT_EQ(controller.ask("LB4,0"), "01");
        controller.send(std::string("\xFF\x1B\x00\xFF", 4));
        EXPECT_EQ(controller.line(), "00");
        controller.send("SB0,4\r\n");
        EXPECT_EQ(controller.bytes(5), std::string("\xFF\x1B\x00\xFF\xFF", 5));
        Socket second(sim.port);
        EXPECT_TRUE(second.closed());
        EXPECT_EQ(controller.ask("ON"), "00");
        controller.send("SH0,7FFFF,0\r\n");
        EXPECT_EQ(controller.line(), ":10000000FF1B00FFFFFFFFFFFFFFFFFFFFFFFFFFE3");
    }
    Socket next(sim.port);
    EXPECT_EQ(next.ask("ON"), "00");
    next.send("\x1b");
    EXPECT_EQ(next.line(), "34");
    EXPECT_EQ(sim.process.stop(SIGTERM), 0);
}

// --state keeps the unit's memory across runs over the network as on a pty.
TEST(Mx40simNetwork, StateIsKeptAcrossRuns) {
    e2e::Folder folder;
    {
        NetSim sim({"--tcp=0", "--optime=0", "--state=" + folder.path()});
        Socket controller(sim.port);
        EXPECT_EQ(controller.ask("LB2,0"), "01");
        controller.send("\xFF\x1B");
        EXPECT_EQ(controller.line(), "00");
        EXPECT_EQ(sim.process.stop(SIGTERM), 0);
    }
    NetSim sim({"--rfc2217=0", "--state=" + folder.path()});
    EXPECT_EQ(pyserial(sim.url, "after").out,
              "open: rfc2217 at 38400\nON: 00\nthen: quiet\nSB0,3: ff1bffff\n");
    EXPECT_EQ(sim.process.stop(SIGTERM), 0);
}

#endif

}  // namespace
