// The serial port as an operator meets it with whole programs: a unit that goes away while the
// controller waits, a port already in use, the modem lines left as they were at the end, and the
// system console refused as the usual COM1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "line/line_tty.h"
#include "support/controller_env.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/sim_process.h"

namespace {

using testing_host::PtySession;
using Clock = std::chrono::steady_clock;

const char* const kIbmCommError = "ERROR: Communication Error.\n";
const char* const kNecCommError = "ERROR: 通信エラ－：ケ－ブル、電源を確認してください\n";

struct Program {
    const char* name;
    const char* path;
    const char* comm_error;
};

void PrintTo(const Program& program, std::ostream* os) {
    *os << program.name;
}

std::vector<Program> programs() {
    std::vector<Program> list;
#ifdef MXC_IBM_PATH
    list.push_back({"mxc_ibm", MXC_IBM_PATH, kIbmCommError});
#endif
#ifdef MXC_NEC_PATH
    list.push_back({"mxc_nec", MXC_NEC_PATH, kNecCommError});
#endif
    return list;
}

std::string program_name(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}

PtySession::Options controller(const Program& program, const std::string& com1) {
    PtySession::Options o;
    o.argv = {program.path};
    o.env = testing_host::controller_env(com1);
    o.stderr_pipe = true;
    return o;
}

termios settings_of(const std::string& path) {
    termios t{};
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        tcgetattr(fd, &t);
        close(fd);
    }
    return t;
}

bool set_hupcl(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    bool ok = tcgetattr(fd, &t) == 0;
    t.c_cflag |= HUPCL;
    ok = ok && tcsetattr(fd, TCSANOW, &t) == 0;
    close(fd);
    return ok;
}

class Ports : public ::testing::TestWithParam<Program> {};

// The far end of the pty closes (an adapter pulled) after the controller has sent its first request:
// the wait for the reply ends at once, the cause and then the communication error go to standard
// error, and start-up ends with status 1.
TEST_P(Ports, PeerHangingUpEndsTheReplyWaitAtOnce) {
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(GetParam(), unit.path), &error)) << error;
    ASSERT_EQ(unit.read(4), "ON\r\n");
    const auto hung_up = Clock::now();
    unit.close_master();
    ASSERT_TRUE(s.wait_exit(60000)) << s.screen();
    EXPECT_LT(Clock::now() - hung_up, std::chrono::seconds(20)) << "the wait ran on after the hang-up";
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.err(), "MXC_COM1=" + unit.path + ": the port has gone (hang-up)\n" + GetParam().comm_error);
    EXPECT_EQ(s.screen().find("SYSTEM ROM"), std::string::npos) << s.screen();
}

#ifdef MX40SIM_PATH

// mx40sim killed while the controller waits for its answer. Whether the controller notices while
// waiting or at its next send, it says the port has gone and stops at once.
TEST_P(Ports, SimulatorKilledWhileTheControllerWaits) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--fault=mute"}));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(GetParam(), sim.path()), &error)) << error;
    ASSERT_TRUE(s.wait_for("WAIT\r", 20000)) << s.screen();
    const auto killed = Clock::now();
    const int status = sim.stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(s.wait_exit(60000)) << s.screen();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(20)) << "the wait ran on after the hang-up";
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    const std::string gone = "MXC_COM1=" + sim.path() + ": the port has gone (";
    const std::string seen_waiting = gone + "hang-up)\n" + GetParam().comm_error;
    const std::string seen_sending = gone + "write: Input/output error)\n" + GetParam().comm_error;
    EXPECT_TRUE(s.err() == seen_waiting || s.err() == seen_sending) << s.err();
}

// A second controller on a port that one already uses is refused before it says anything; the first
// carries on.
TEST_P(Ports, SecondControllerOnTheSamePortIsRefused) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    PtySession first;
    std::string error;
    ASSERT_TRUE(first.start(controller(GetParam(), sim.path()), &error)) << error;
    ASSERT_TRUE(first.wait_for("MXC>", 20000)) << first.screen();

    PtySession second;
    ASSERT_TRUE(second.start(controller(GetParam(), sim.path()), &error)) << error;
    ASSERT_TRUE(second.wait_exit(20000)) << second.screen();
    ASSERT_TRUE(second.exited());
    EXPECT_EQ(second.exit_status(), 1);
    EXPECT_EQ(second.err(),
              "MXC_COM1=" + sim.path() +
                  ": cannot open: Device or resource busy (another program is using the port)\n");
    EXPECT_EQ(second.screen(), "");

    first.type("Q\r");
    ASSERT_TRUE(first.wait_exit(10000)) << first.screen();
    EXPECT_EQ(first.exit_status(), 0);
    EXPECT_EQ(first.err(), "");
}

// A controller killed outright (SIGKILL: nothing of its own runs) leaves nothing on the port that
// keeps the next one out: its lock goes with the process, and a pseudo-terminal is never made
// exclusive, a flag that would outlive it for as long as mx40sim keeps the other side open.
TEST_P(Ports, ControllerKilledOutrightLeavesThePortFree) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    PtySession killed;
    std::string error;
    ASSERT_TRUE(killed.start(controller(GetParam(), sim.path()), &error)) << error;
    ASSERT_TRUE(killed.wait_for("MXC>", 20000)) << killed.screen();
    killed.send_signal(SIGKILL);
    ASSERT_TRUE(killed.wait_exit(10000));
    ASSERT_TRUE(killed.signaled());

    PtySession next;
    ASSERT_TRUE(next.start(controller(GetParam(), sim.path()), &error)) << error;
    ASSERT_TRUE(next.wait_for("MXC>", 20000)) << next.screen() << next.err();
    next.type("Q\r");
    ASSERT_TRUE(next.wait_exit(10000)) << next.screen();
    EXPECT_EQ(next.exit_status(), 0);
    EXPECT_EQ(next.err(), "");
}

// At the end, by Q, the port gets its settings back without HUPCL, so the kernel does not drop DTR
// and RTS as the port closes.
TEST_P(Ports, QuitLeavesTheModemLinesAsTheyAre) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    ASSERT_TRUE(set_hupcl(sim.path()));
    const termios before = settings_of(sim.path());
    ASSERT_NE(before.c_cflag & HUPCL, 0u);
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(GetParam(), sim.path()), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();
    EXPECT_EQ(settings_of(sim.path()).c_cflag & HUPCL, 0u);  // nor while it runs
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(10000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    const termios after = settings_of(sim.path());
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

#endif  // MX40SIM_PATH

// A signal during start-up puts the port's settings back the same way.
TEST_P(Ports, SignalLeavesTheModemLinesAsTheyAre) {
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    termios before = unit.settings();
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(unit.slave, TCSANOW, &before), 0);
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(GetParam(), unit.path), &error)) << error;
    ASSERT_EQ(unit.read(4), "ON\r\n");
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit(10000)) << s.screen();
    EXPECT_TRUE(s.signaled());
    const termios after = unit.settings();
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// Without MXC_COM1 the port is /dev/ttyS0. Where that is the kernel's console (as on this kind of
// machine), the controller refuses it at once, says how to choose another port, and sends nothing.
TEST_P(Ports, UsualPortThatIsTheConsoleIsRefused) {
    if (host::system_console_of("/dev/ttyS0").empty()) GTEST_SKIP() << "/dev/ttyS0 is not the console here";
    PtySession::Options o = controller(GetParam(), "");
    o.env[0].second = std::nullopt;
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    const std::string head =
        "MXC_COM1=/dev/ttyS0: /dev/ttyS0 is the system console; choose another port with MXC_COM1=PATH (";
    EXPECT_EQ(s.err().substr(0, head.size()), head) << s.err();
    EXPECT_EQ(s.err().substr(s.err().size() - 2), ")\n") << s.err();
    EXPECT_EQ(s.err().find('\n'), s.err().size() - 1) << s.err();
    EXPECT_EQ(s.screen(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Ports, ::testing::ValuesIn(programs()), program_name);

}  // namespace
