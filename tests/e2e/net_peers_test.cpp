// Both programs over the network lines, against servers nobody here wrote as well as our own: ser2net
// (Debian's) with its telnet(rfc2217) accepter (MXC_COM1=rfc2217://) and its tcp accepter
// (MXC_COM1=tcp://), each in front of mx40sim --pty, and mx40sim --rfc2217 on its own; sredird
// (Debian's) in front of mx40sim --pty for start-up, round trips and ESC; a raw line to a Telnet port. Every
// case runs for each program over each kind of server: start-up, round trips with the bytes that Telnet and
// the programs treat specially, ESC in a paced upload and save, the server killed in the middle of a
// transfer, a controller killed in the middle of one, a second controller turned away, and the rate carried
// to the unit's port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/ser2net_relay.h"
#include "support/sim_process.h"
#include "support/sredird_relay.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using testing_host::count_of;
using testing_host::PtySession;
using testing_host::Ser2netRelay;
using testing_host::SredirdRelay;
using testing_host::wait_count;
using Clock = std::chrono::steady_clock;
using namespace e2e;
using namespace screen;

// The rate of the transfers: a network line keeps its own pace, so at 9600 bit/s a few kilobytes
// would take seconds.
const std::string fast = "-S38400";
constexpr unsigned fast_bps = 38400;

// ---- the servers

enum class Server { ser2net_rfc2217, ser2net_tcp, mx40sim_rfc2217, sredird_rfc2217 };

struct LineKind {
    const char* name;
    Server server;
};

void PrintTo(const LineKind& k, std::ostream* os) {
    *os << k.name;
}

const std::vector<LineKind> line_kinds = {
    {"ser2net_rfc2217", Server::ser2net_rfc2217},
    {"ser2net_tcp", Server::ser2net_tcp},
    {"mx40sim_rfc2217", Server::mx40sim_rfc2217},
};

// sredird in front of mx40sim --pty: it answers SET-CONTROL with another value than the one asked
// and reports CTS off, so its CTS must not count. Start-up, round trips and ESC go through it.
const std::vector<LineKind> sredird_kinds = {
    {"sredird_rfc2217", Server::sredird_rfc2217},
};

// The unit behind a server of one kind, started with mx40sim's `options`. ser2net opens the pty at
// the rate of the transfers, which its tcp accepter cannot learn from the controller.
class NetUnit {
  public:
    ::testing::AssertionResult start(const LineKind& kind, const Folder& folder,
                                     const std::vector<std::string>& options) {
        kind_ = kind;
        folder_ = folder.path();
        if (kind.server == Server::mx40sim_rfc2217) {
            std::vector<std::string> args{"--rfc2217=0"};
            args.insert(args.end(), options.begin(), options.end());
            if (!direct_.start_with(MX40SIM_PATH, args))
                return ::testing::AssertionFailure() << "mx40sim --rfc2217=0 did not start";
            com1_ = direct_.path();
            return ::testing::AssertionSuccess();
        }
        std::string error;
        if (kind.server == Server::sredird_rfc2217) {
            if (!sredird_.start(folder_, MX40SIM_PATH, options, &error))
                return ::testing::AssertionFailure() << error;
            com1_ = sredird_.address();
            return ::testing::AssertionSuccess();
        }
        if (!relay_.start(folder_, accepter(), MX40SIM_PATH, options, &error, fast_bps))
            return ::testing::AssertionFailure() << error;
        com1_ = relay_.address();
        return ::testing::AssertionSuccess();
    }

    const std::string& com1() const { return com1_; }
    bool behind_ser2net() const {
        return kind_.server == Server::ser2net_rfc2217 || kind_.server == Server::ser2net_tcp;
    }

    // The server dies: ser2net (the unit behind it stays), or mx40sim itself.
    void kill_server() {
        if (behind_ser2net())
            relay_.stop(SIGKILL);
        else
            direct_.stop(SIGKILL);
    }

    // A new ser2net in front of the same unit, on a port of its own.
    ::testing::AssertionResult restart_ser2net() {
        std::string error;
        const std::string pty = relay_.unit().path();
        if (!relay_.start_on(folder_, accepter(), pty, &error, fast_bps))
            return ::testing::AssertionFailure() << error;
        com1_ = relay_.address();
        return ::testing::AssertionSuccess();
    }

    // The unit's pty behind ser2net.
    const std::string& pty() const { return relay_.pty(); }

    // What ser2net said, for a failure's message.
    std::string log() const { return behind_ser2net() ? "ser2net: " + relay_.log() : ""; }

  private:
    Ser2netRelay::Accepter accepter() const {
        return kind_.server == Server::ser2net_tcp ? Ser2netRelay::Accepter::tcp
                                                   : Ser2netRelay::Accepter::rfc2217;
    }

    LineKind kind_{};
    std::string folder_;
    Ser2netRelay relay_;
    SredirdRelay sredird_;
    testing_host::SimProcess direct_;
    std::string com1_;
};

std::string kind_and_program(const LineKind& kind, const Program& program) {
    return std::string(kind.name) + "_" + program.name;
}

// The name of a case of a (kind of line, program) table.
std::string kind_program_case(const ::testing::TestParamInfo<std::tuple<LineKind, Program>>& info) {
    return kind_and_program(std::get<0>(info.param), std::get<1>(info.param));
}

// ---- running a program

struct Outcome {
    std::string out, err;
    int status = -1;
};

Outcome run_commands(const Program& program, const std::string& com1, const Folder& folder,
                     const std::vector<std::string>& commands) {
    PtySession s;
    std::string error;
    Outcome r;
    EXPECT_TRUE(s.start(with_commands(controller(program, com1, folder), commands), &error)) << error;
    EXPECT_TRUE(s.wait_exit(60000)) << s.out() << s.err();
    r.out = s.out();
    r.err = s.err();
    r.status = s.exited() ? s.exit_status() : -1;
    return r;
}

const std::string selected_27 = device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet;

// The end of a connection that a server closed, said once on standard error: a line that begins
// with the setting and says why, and the communication error after it where the program had begun
// to talk to the unit (a server that closes while the connection opens, in the middle of the Telnet
// negotiation, is a port that could not be opened).
void expect_said_once(const std::string& err, const std::string& com1, const Program& program) {
    EXPECT_EQ(err.rfind("MXC_COM1=" + com1 + ": ", 0), 0u) << err;
    EXPECT_EQ(count_of(err, "MXC_COM1="), 1u) << err;
    const std::size_t end = err.find('\n');
    ASSERT_NE(end, std::string::npos) << err;
    const std::string rest = err.substr(end + 1);
    EXPECT_TRUE(rest.empty() || rest == error_line(program, communication)) << err;
}

// ---- start-up

class NetStartUp : public ::testing::TestWithParam<std::tuple<LineKind, Program>> {};

// The start-up's requests and a device select at the programs' own rate, 9600 bit/s, as over a
// serial port.
TEST_P(NetStartUp, SelectsADevice) {
    const auto& [kind, program] = GetParam();
    Folder folder;
    NetUnit unit;
    ASSERT_TRUE(unit.start(kind, folder, {"--optime=0"}));
    const Outcome r = run_commands(program, unit.com1(), folder, {"T27", "Q"});
    EXPECT_EQ(r.out, title + rom_line + selected_27);
    EXPECT_EQ(r.err, "") << unit.log();
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Networked, NetStartUp, ::testing::Combine(::testing::ValuesIn(line_kinds), programs),
                         kind_program_case);
INSTANTIATE_TEST_SUITE_P(Sredird, NetStartUp,
                         ::testing::Combine(::testing::ValuesIn(sredird_kinds), programs), kind_program_case);

// A raw line (tcp://) to a Telnet port, ser2net's telnet(rfc2217) accepter or sredird, which open
// the connection with their Telnet negotiation: the program fails at once and names the setting to
// use, instead of taking the negotiation for the unit's bytes and the data's 0FFh bytes for
// Telnet commands on the way.
class NetRawToTelnet : public ::testing::TestWithParam<std::tuple<LineKind, Program>> {};

TEST_P(NetRawToTelnet, FailsAtOnceNamingRfc2217) {
    const auto& [kind, program] = GetParam();
    Folder folder;
    NetUnit unit;
    ASSERT_TRUE(unit.start(kind, folder, {"--optime=0"}));
    const std::string address = unit.com1().substr(std::string("rfc2217://").size());
    const auto started = Clock::now();
    const Outcome r = run_commands(program, "tcp://" + address, folder, {"T27", "Q"});
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(r.out, title + quiet);
    EXPECT_EQ(r.err,
              "MXC_COM1=tcp://" + address +
                  ": the server opened with Telnet negotiation: it is a Telnet or RFC 2217 port (write "
                  "rfc2217://" +
                  address + ")\n" + error_line(program, communication))
        << unit.log();
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Networked, NetRawToTelnet,
                         ::testing::Combine(::testing::Values(line_kinds[0], sredird_kinds[0]), programs),
                         kind_program_case);

// ---- the rate

speed_t speed_of(const std::string& pty) {
    termios t{};
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return B0;
    tcgetattr(fd, &t);
    close(fd);
    return cfgetospeed(&t);
}

struct RateCase {
    const char* name;
    Server server;
    speed_t expect;  // on the unit's pty while the program runs at 19200 bit/s
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class NetRate : public ::testing::TestWithParam<std::tuple<RateCase, Program>> {};

// The rate the program sets reaches the unit's port through ser2net's telnet(rfc2217) accepter
// (SET-BAUDRATE); its tcp accepter carries bytes only, and the port keeps the rate ser2net opened it
// with.
TEST_P(NetRate, ReachesThePortOnlyOverRfc2217) {
    const auto& [c, program] = GetParam();
    Folder folder;
    NetUnit unit;
    const LineKind kind{c.name, c.server};
    ASSERT_TRUE(unit.start(kind, folder, {"--optime=0"}));
    PtySession s;
    std::string error;
    PtySession::Options o = controller(program, unit.com1(), folder);
    o.argv.push_back("-S19200");
    o.stderr_pipe = true;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen() << s.err() << unit.log();
    EXPECT_EQ(speed_of(unit.pty()), c.expect);
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0) << s.err();
}

INSTANTIATE_TEST_SUITE_P(
    Networked, NetRate,
    ::testing::Combine(::testing::Values(RateCase{"ser2net_rfc2217", Server::ser2net_rfc2217, B19200},
                                         RateCase{"ser2net_tcp", Server::ser2net_tcp, B38400}),
                       programs),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- round trips

// Random bytes with what a line could get wrong put where it hurts most: Telnet's IAC (0xFF) alone,
// doubled and before every byte that would make it a command (SB COM-PORT-OPTION, SE, WILL, DO),
// ESC (the programs' break key, 1Bh) alone and in a run, CR before NUL and before LF (Telnet's line
// ends outside binary mode), a run of 256 IACs that doubled spans any buffer, and all of it across
// the 16-byte boundaries of a send window.
std::string awkward_bytes(std::size_t n, unsigned seed) {
    std::string s = random_bytes(n, seed);
    static const char bytes[] =
        "\xff"
        "\xff\xff"
        "\xff\xfa\x2c\x01"
        "\xff\xf0"
        "\xff\xfb\x00"
        "\xff\xfd\x2c"
        "\x1b"
        "\x1b\x1b\x1b\x1b"
        "\r\0"
        "\r\n"
        "\xff\x1b\xff";
    const std::string awkward(bytes, sizeof bytes - 1);  // the NULs inside included
    for (std::size_t at : {std::size_t{0}, std::size_t{13}, n / 2 - 7, n - awkward.size()})
        s.replace(at, awkward.size(), awkward);
    s.replace(n / 4, 256, std::string(256, '\xff'));
    return s;
}

struct TripCase {
    const char* name;
    std::size_t size;  // of the data
    std::vector<std::string> sim;
    std::string make;                   // srec_cat arguments that make the file to load from data.bin
    std::vector<std::string> commands;  // out.bin is saved from the loaded range; out.hex where named
};

void PrintTo(const TripCase& c, std::ostream* os) {
    *os << c.name;
}

class NetRoundTrip : public ::testing::TestWithParam<std::tuple<TripCase, LineKind, Program>> {};

TEST_P(NetRoundTrip, SavesWhatWasLoadedByteForByte) {
    const auto& [c, kind, program] = GetParam();
    Folder folder;
    // Without a file to load, the save is of a fresh unit's buffer RAM: every byte FF.
    const std::string data = c.make.empty() ? std::string(c.size, '\xff') : awkward_bytes(c.size, 5);
    folder.write("data.bin", data);
    if (!c.make.empty()) {
        ASSERT_TRUE(folder.run("srec_cat data.bin -binary " + c.make)) << c.make;
    }
    NetUnit unit;
    ASSERT_TRUE(unit.start(kind, folder, c.sim));
    std::vector<std::string> commands{fast};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    commands.push_back("Q");
    const Outcome r = run_commands(program, unit.com1(), folder, commands);
    EXPECT_EQ(r.err, "") << unit.log();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_TRUE(folder.read("out.bin") == data) << folder.read("out.bin").size() << " bytes saved";
    if (std::filesystem::exists(folder.file("in.hex"))) {
        EXPECT_TRUE(folder.run("srec_cmp out.hex -intel in.hex -intel"));
    }
}

const std::vector<TripCase> trip_cases = {
    {"binary", 0x1000, {"--optime=0"}, "-o in.bin -binary", {"LBin.bin", "SBout.bin,0,FFF"}},
    // The whole buffer RAM of a fresh unit, 512 KiB of IAC (a MiB on an RFC 2217 connection), from a
    // unit that does not pace: far more than the program's buffers, held back through ser2net,
    // which cannot move RTS on a pty, by the connection alone.
    {"whole_buffer_of_ff", 0x80000, {"--optime=0"}, "", {"SBout.bin,0,7FFFF"}},
    // Paced, the unit reads the 12 KiB of records at 38400 bit/s, 3 s: longer than the 2 s mxc_nec
    // waits for the final answer once it has sent the last byte.
    {"intel_paced",
     0x1000,
     {"--optime=0", "--pace"},
     "-o in.hex -intel",
     {"LHin.hex", "SBout.bin,0,FFF", "SHout.hex,0,FFF"}},
};

INSTANTIATE_TEST_SUITE_P(Networked, NetRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(trip_cases), ::testing::ValuesIn(line_kinds),
                                            programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kind_and_program(std::get<1>(info.param), std::get<2>(info.param));
                         });
// Not the whole buffer RAM from a unit that does not pace: sredird 2.2.1 passes none of it on (the
// program waits for its first byte in vain).
INSTANTIATE_TEST_SUITE_P(Sredird, NetRoundTrip,
                         ::testing::Combine(::testing::Values(trip_cases[0], trip_cases[2]),
                                            ::testing::ValuesIn(sredird_kinds), programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kind_and_program(std::get<1>(info.param), std::get<2>(info.param));
                         });

// ---- transfers broken off

struct MidwayCase {
    const char* name;
    std::string command;
    std::string heading;    // the command's lines, before its end
    std::string under_way;  // on the terminal once the transfer flows
};

void PrintTo(const MidwayCase& c, std::ostream* os) {
    *os << c.name;
}

// 32 KiB each way, 8.5 s at 38400 bit/s: the break comes about a second in, from a unit that paces.
const std::vector<MidwayCase> midway_cases = {
    {"upload", "LBbig.bin", load_lines(load_bin, "BIG.BIN", 0), "Load =    4 KByte\r"},
    {"download", "SBout.bin,0,7FFF", save_lines(save_bin, "OUT.BIN", 0, 0x7FFF), "Save = 4096 byte\r"},
};

std::string midway_name(const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           kind_and_program(std::get<1>(info.param), std::get<2>(info.param));
}

// A program at work on `c` against `unit`, started with the whole run's commands after it.
struct Midway {
    Folder folder;
    NetUnit unit;
    PtySession s;

    ::testing::AssertionResult start(const MidwayCase& c, const LineKind& kind, const Program& program) {
        folder.write("big.bin", random_bytes(0x8000, 21));
        if (auto started = unit.start(kind, folder, {"--optime=0", "--pace"}); !started) return started;
        std::string error;
        if (!s.start(
                with_commands(controller(program, unit.com1(), folder), {fast, c.command, after_failure}),
                &error))
            return ::testing::AssertionFailure() << error;
        if (!s.wait_for(c.under_way, 30000))
            return ::testing::AssertionFailure() << "not under way: " << s.screen() << s.err() << unit.log();
        return ::testing::AssertionSuccess();
    }
};

class NetEscape : public ::testing::TestWithParam<std::tuple<MidwayCase, LineKind, Program>> {};

// ESC while the data flows ends the transfer with a user break at once, an upload as well as a save:
// the line keeps the pace of the unit's reading, so the program is still sending when the key comes.
TEST_P(NetEscape, IsAUserBreakAtOnce) {
    const auto& [c, kind, program] = GetParam();
    Midway m;
    ASSERT_TRUE(m.start(c, kind, program));
    const auto typed = Clock::now();
    m.s.type("\x1b");
    ASSERT_TRUE(m.s.wait_exit(30000)) << m.s.out();
    EXPECT_LT(Clock::now() - typed, std::chrono::seconds(4)) << "the break came late";
    EXPECT_EQ(m.s.out(), title + rom_line + c.heading + wait_cover + "WARNING: user break\n\n");
    EXPECT_EQ(m.s.err(), "") << m.unit.log();
    EXPECT_EQ(m.s.exit_status(), 1);
}

INSTANTIATE_TEST_SUITE_P(Networked, NetEscape,
                         ::testing::Combine(::testing::ValuesIn(midway_cases),
                                            ::testing::ValuesIn(line_kinds), programs),
                         [](const auto& info) { return midway_name(info); });
INSTANTIATE_TEST_SUITE_P(Sredird, NetEscape,
                         ::testing::Combine(::testing::ValuesIn(midway_cases),
                                            ::testing::ValuesIn(sredird_kinds), programs),
                         [](const auto& info) { return midway_name(info); });

class NetServerKilled : public ::testing::TestWithParam<std::tuple<MidwayCase, LineKind, Program>> {};

// The server dies in the middle of a transfer: the program says once that the port has gone, gives
// the communication error and ends. Behind ser2net the unit learns of it too (ser2net's end of the
// pty closes), so a controller through a new ser2net finds it idle.
TEST_P(NetServerKilled, SaysThePortHasGoneOnce) {
    const auto& [c, kind, program] = GetParam();
    Midway m;
    ASSERT_TRUE(m.start(c, kind, program));
    const std::string com1 = m.unit.com1();
    m.unit.kill_server();
    ASSERT_TRUE(m.s.wait_exit(30000)) << m.s.out();
    const std::string gone = "MXC_COM1=" + com1 + ": the port has gone (";
    EXPECT_EQ(m.s.err().rfind(gone, 0), 0u) << m.s.err();
    EXPECT_EQ(count_of(m.s.err(), "\n"), 2u) << m.s.err();
    EXPECT_EQ(m.s.err().substr(m.s.err().find('\n') + 1), error_line(program, communication)) << m.s.err();
    EXPECT_EQ(m.s.exit_status(), 1);

    if (!m.unit.behind_ser2net()) return;
    ASSERT_TRUE(m.unit.restart_ser2net());
    const Outcome next = run_commands(program, m.unit.com1(), m.folder, {"T27", "Q"});
    EXPECT_EQ(next.out, title + rom_line + selected_27);
    EXPECT_EQ(next.err, "") << m.unit.log();
}

INSTANTIATE_TEST_SUITE_P(Networked, NetServerKilled,
                         ::testing::Combine(::testing::ValuesIn(midway_cases),
                                            ::testing::ValuesIn(line_kinds), programs),
                         [](const auto& info) { return midway_name(info); });

class NetControllerKilled : public ::testing::TestWithParam<std::tuple<MidwayCase, LineKind, Program>> {};

// The controller ended by SIGTERM in the middle of a transfer leaves the unit idle: the next
// controller through the same server starts and selects a device at once.
TEST_P(NetControllerKilled, NextControllerStartsAtOnce) {
    const auto& [c, kind, program] = GetParam();
    Midway m;
    ASSERT_TRUE(m.start(c, kind, program));
    m.s.send_signal(SIGTERM);
    ASSERT_TRUE(m.s.wait_exit(10000)) << m.s.out();
    ASSERT_TRUE(m.s.signaled()) << m.s.out() << m.s.err();
    // ser2net may not yet have taken in that the killed controller's connection closed, and then
    // refuses the next one ("Port already in use"): that is the server's time, not the unit's, so
    // such a refusal is tried again a moment later.
    Outcome next = run_commands(program, m.unit.com1(), m.folder, {"T27", "Q"});
    for (int retry = 0; retry < 10 && next.err.find("\"Port already in use\"") != std::string::npos;
         ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        next = run_commands(program, m.unit.com1(), m.folder, {"T27", "Q"});
    }
    EXPECT_EQ(next.out, title + rom_line + selected_27);
    EXPECT_EQ(next.err, "") << m.unit.log();
    EXPECT_EQ(next.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Networked, NetControllerKilled,
                         ::testing::Combine(::testing::ValuesIn(midway_cases),
                                            ::testing::ValuesIn(line_kinds), programs),
                         [](const auto& info) { return midway_name(info); });

// ---- turned away

class NetTurnedAway : public ::testing::TestWithParam<std::tuple<LineKind, Program>> {};

// A second controller while one is connected: the server takes the connection and closes it (ser2net
// first says why, as data). The second says so once, at once; the first carries
// on.
TEST_P(NetTurnedAway, SaysThePortHasGoneOnce) {
    const auto& [kind, program] = GetParam();
    Folder folder;
    NetUnit unit;
    ASSERT_TRUE(unit.start(kind, folder, {"--optime=0"}));
    PtySession first;
    std::string error;
    PtySession::Options o = controller(program, unit.com1(), folder);
    o.stderr_pipe = true;
    ASSERT_TRUE(first.start(o, &error)) << error;
    ASSERT_TRUE(first.wait_for("MXC>", 20000)) << first.screen() << first.err();

    const Outcome second = run_commands(program, unit.com1(), folder, {"T27", "Q"});
    expect_said_once(second.err, unit.com1(), program);
    EXPECT_EQ(second.status, 1);

    first.type("T27\r");
    ASSERT_TRUE(wait_count(first, "MXC>", 2, 20000)) << first.screen() << first.err();
    EXPECT_NE(first.screen().find("OK: code = 27"), std::string::npos) << first.screen();
    first.type("Q\r");
    ASSERT_TRUE(first.wait_exit(20000)) << first.screen();
    EXPECT_EQ(first.err(), "") << unit.log();
    EXPECT_EQ(first.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Networked, NetTurnedAway,
                         ::testing::Combine(::testing::ValuesIn(line_kinds), programs), kind_program_case);

// ---- a server's own words

class NetOtherAccepter : public ::testing::TestWithParam<std::tuple<bool, Program>> {};

// ser2net with two accepters on one pty: while a controller is connected through one, a second one
// through the other is told "Port's device already in use" and the connection closed. The second
// says so, with those words, once; the first carries on.
TEST_P(NetOtherAccepter, QuotesWhatTheServerSaidAsItClosed) {
    const auto& [rfc2217_first, program] = GetParam();
    Folder folder;
    Ser2netRelay relay;
    relay.other_accepter = true;
    std::string error;
    ASSERT_TRUE(relay.start(folder.path(),
                            rfc2217_first ? Ser2netRelay::Accepter::rfc2217 : Ser2netRelay::Accepter::tcp,
                            MX40SIM_PATH, {"--optime=0"}, &error, fast_bps))
        << error;
    PtySession first;
    PtySession::Options o = controller(program, relay.address(), folder);
    o.stderr_pipe = true;
    ASSERT_TRUE(first.start(o, &error)) << error;
    ASSERT_TRUE(first.wait_for("MXC>", 20000)) << first.screen() << first.err();

    const std::string other = relay.other_address();
    const Outcome second = run_commands(program, other, folder, {"T27", "Q"});
    const std::string said =
        "MXC_COM1=" + other +
        ": the port has gone (the server closed the connection: \"Port's device already in "
        "use\")\n";
    // Over RFC 2217 the close may come while the connection opens (then nothing was said to the unit)
    // or just after.
    EXPECT_TRUE(second.err == said || second.err == said + error_line(program, communication))
        << second.err << relay.log();
    EXPECT_EQ(second.status, 1);

    first.type("T27\r");
    ASSERT_TRUE(wait_count(first, "MXC>", 2, 20000)) << first.screen() << first.err();
    EXPECT_NE(first.screen().find("OK: code = 27"), std::string::npos) << first.screen();
    first.type("Q\r");
    ASSERT_TRUE(first.wait_exit(20000)) << first.screen();
    EXPECT_EQ(first.err(), "") << relay.log();
    EXPECT_EQ(first.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Networked, NetOtherAccepter, ::testing::Combine(::testing::Bool(), programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "rfc2217_first_" : "tcp_first_") +
                                    std::get<1>(info.param).name;
                         });

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
