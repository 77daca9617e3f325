// The first exchange with the unit, as an operator meets it: mxc_ibm started in a pseudo-terminal
// against the built-in simulator and against mx40sim on a pty of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/controller_env.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/sim_process.h"

namespace {

using testing_host::PtySession;

#ifdef MXC_IBM_PATH

// What the terminal shows after the title line of an interactive start (the pty turns "\n" into
// "\r\n"): the WAIT indicator, the ROM version, the command list and the prompt.
const char* const kAfterTitle =
    "WAIT\r"
    "SYSTEM ROM ver1.00\r\n"
    "*System command\r\n"
    " ?  - Display expession      !  - MS-DOS\r\n"
    " K  - Pause                  Z  - Buzzer\r\n"
    " Q  - Quit\r\n"
    "*Set command\r\n"
    " T  - Device select          BS - Buffer start address\r\n"
    " BT - Buffer type\r\n"
    "*Buffer command\r\n"
    " C  - Buffer clear           D  - Dump buffer\r\n"
    " M  - Move data  ex. MX40C>M00,ff,100 \r\n"
    "*Device command\r\n"
    " B  - Blank check            W  - Write\r\n"
    " P  - Program                R  - Read\r\n"
    " V  - Verify                 E  - Erase\r\n"
    "*File command\r\n"
    " LH -  Load Intel HEX file   LS -  Load Motorola S file\r\n"
    " LB -  Load Binary file\r\n"
    " SH -  Save Intel HEX file   SS -  Save Motorola S file\r\n"
    " SB -  Save Bin file\r\n"
    "MXC>";

PtySession::Options controller(const std::string& com1, const char* program = MXC_IBM_PATH) {
    PtySession::Options o;
    o.argv = {program};
    o.env = testing_host::controller_env(com1);
    return o;
}

// Runs an interactive session up to the prompt, checks the screen, quits with Q.
void connect_and_quit(const std::string& com1, const char* program = MXC_IBM_PATH,
                      const std::string& after_title = kAfterTitle) {
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(com1, program), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();

    const std::string& screen = s.screen();
    ASSERT_EQ(screen.rfind("Marvix Controler V1.00", 0), 0u) << screen;
    const std::size_t title_end = screen.find("\r\n");
    ASSERT_NE(title_end, std::string::npos);
    EXPECT_EQ(screen.substr(title_end + 2), after_title);

    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(10000)) << s.screen();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
}

TEST(Connect, BuiltInSimulatorReachesThePromptAndQuits) {
    connect_and_quit("sim");
}

#ifdef MXC_NEC_PATH

// The PC-9801 controller has no move command: its list is the same but for the M line.
TEST(Connect, NecReachesThePromptWithItsOwnListAndQuits) {
    std::string after_title = kAfterTitle;
    const std::string move_line = " M  - Move data  ex. MX40C>M00,ff,100 \r\n";
    after_title.erase(after_title.find(move_line), move_line.size());
    connect_and_quit("sim", MXC_NEC_PATH, after_title);
}

#endif  // MXC_NEC_PATH

#ifdef MX40SIM_PATH

TEST(Connect, Mx40simOnAPtyReachesThePromptAndQuits) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH));
    connect_and_quit(sim.path());
    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#ifdef MXC_NEC_PATH

TEST(Connect, NecOnMx40simOnAPtyReachesThePromptAndQuits) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH));
    std::string after_title = kAfterTitle;
    const std::string move_line = " M  - Move data  ex. MX40C>M00,ff,100 \r\n";
    after_title.erase(after_title.find(move_line), move_line.size());
    connect_and_quit(sim.path(), MXC_NEC_PATH, after_title);
    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#endif  // MXC_NEC_PATH

#endif  // MX40SIM_PATH

// The programs under test, with the texts in which they differ.
struct Program {
    const char* name;
    const char* path;
    const char* comm_error;  // the communication error on standard error
};

std::vector<Program> programs() {
    std::vector<Program> list{{"ibm", MXC_IBM_PATH, "ERROR: Communication Error.\n"}};
#ifdef MXC_NEC_PATH
    list.push_back({"nec", MXC_NEC_PATH, "ERROR: 通信エラ－：ケ－ブル、電源を確認してください\n"});
#endif
    return list;
}

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

class SilentUnit : public ::testing::TestWithParam<Program> {};

// A unit that never answers: the driver waits its full time for the first reply byte (about 33 s in
// mxc_ibm, 2 s in mxc_nec), then start-up reports the communication error and ends with status 1.
TEST_P(SilentUnit, EndsStartUpWithTheCommunicationError) {
    PtySession::Options o = controller("sim:fault=mute", GetParam().path);
    o.stderr_pipe = true;
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(120000)) << s.screen();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.err(), GetParam().comm_error);
    EXPECT_EQ(s.screen().find("SYSTEM ROM"), std::string::npos) << s.screen();
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
}

INSTANTIATE_TEST_SUITE_P(Programs, SilentUnit, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

// A unit that is plugged in but silent, on a pty pair that the test holds: the controller's side of
// the line can be watched while the controller waits for the first reply.
class QuietPort {
  public:
    QuietPort() : original_(pty_.settings()) {}
    const std::string& path() const { return pty_.path; }
    bool in_raw_mode() const { return !(pty_.settings().c_lflag & ICANON); }
    bool as_it_was() const {
        const termios now = pty_.settings();
        return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag &&
               now.c_oflag == original_.c_oflag && now.c_cflag == original_.c_cflag &&
               std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc) == 0;
    }

  private:
    testing_host::PtyPair pty_;
    termios original_;
};

class SignalDuringConnect : public ::testing::TestWithParam<std::tuple<Program, int>> {};

// A signal while start-up waits for the unit (before Ctrl-C is ignored) ends the program by that
// signal, with both the terminal and the serial port back in the settings they had.
TEST_P(SignalDuringConnect, PutsBackTheTerminalAndThePort) {
    const auto& [program, signal] = GetParam();
    QuietPort unit;
    ASSERT_FALSE(unit.path().empty());
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(unit.path(), program.path), &error)) << error;
    for (int i = 0; i < 500 && !unit.in_raw_mode(); ++i) usleep(10000);
    ASSERT_TRUE(unit.in_raw_mode()) << "the controller never opened " << unit.path();
    ASSERT_TRUE(s.wait_for("WAIT\r")) << s.screen();

    s.send_signal(signal);
    ASSERT_TRUE(s.wait_exit(10000)) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), signal);
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
    EXPECT_TRUE(unit.as_it_was());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringConnect,
                         ::testing::Combine(::testing::ValuesIn(programs()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const ::testing::TestParamInfo<std::tuple<Program, int>>& info) {
                             return std::string(sigabbrev_np(std::get<1>(info.param))) + "_" +
                                    std::get<0>(info.param).name;
                         });

#endif  // MXC_IBM_PATH

}  // namespace
