// Whole programs against what a line may hold besides a unit that waits for them: a peer that
// echoes every byte (a loopback plug, a relay with echo on), a unit still sending the save of a
// controller that is gone, and a controller stopped (SIGSTOP) in the middle of a save and resumed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_programs.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/ser2net_relay.h"
#include "support/sim_process.h"
#include "support/socat_relay.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using testing_host::PtySession;
using Clock = std::chrono::steady_clock;
using namespace e2e;
using namespace screen;

struct Outcome {
    std::string out, err;
    int status = -1;
    Clock::duration took{};
};

Outcome run_commands(const PtySession::Options& o, const std::vector<std::string>& commands) {
    PtySession s;
    std::string error;
    Outcome r;
    const auto started = Clock::now();
    EXPECT_TRUE(s.start(with_commands(o, commands), &error)) << error;
    EXPECT_TRUE(s.wait_exit(60000)) << s.out() << s.err();
    r.took = Clock::now() - started;
    r.out = s.out();
    r.err = s.err();
    r.status = s.exited() ? s.exit_status() : -1;
    return r;
}

const std::string selected_27 = device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet;

// ---- a line that echoes

class EchoingLine : public ::testing::TestWithParam<Program> {};

// Behind a TCP echo server every request comes back as its reply. The start-up's ON reads its own
// echo: that is no status line (an "ON" read as status 00 would be a unit that said yes), so the
// start-up ends with the communication error, the echo named on standard error first. Nothing of
// T27 runs.
TEST_P(EchoingLine, EndsTheStartUpWithTheEchoNamed) {
    const Program& program = GetParam();
    testing_host::SocatEcho echo;
    ASSERT_TRUE(echo.start()) << "socat did not listen (tools/setup.sh installs it)";
    Folder folder;
    const Outcome r = run_commands(controller(program, echo.address(), folder), {"T27", "Q"});
    EXPECT_EQ(r.out, title + quiet);
    EXPECT_EQ(r.err,
              "The reply to ON is the request itself: the line echoes (a loopback plug, or a relay "
              "with echo on).\n" +
                  error_line(program, communication));
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Peers, EchoingLine, programs, program_name);

// ---- a unit still sending at start-up

// A paced binary save of all of buffer RAM: at 9600 bit/s the unit sends for nine minutes.
const std::vector<std::string> paced_sim = {"--optime=0", "--pace"};
const std::string long_save = "SBout.bin,0,7FFFF";
const std::string under_way = "Save = 2048 byte\r";

// The controller's start-up finds the unit still sending the save of a controller that was killed
// (SIGKILL: no cancel could go), straight on the unit's pty, where the unit goes on sending after the
// hang-up. The start-up finds the line busy, cancels, throws the rest away and connects: T27 selects
// the device right, within a few seconds. Without it the save's bytes were the replies to ON, VR and
// US0.
class BusyUnitAtStartUp : public ::testing::TestWithParam<Program> {};

TEST_P(BusyUnitAtStartUp, IsCancelledAndTheDeviceSelectedAtOnce) {
    const Program& program = GetParam();
    Folder folder;
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start(MX40SIM_PATH, paced_sim));

    PtySession first;
    std::string error;
    ASSERT_TRUE(
        first.start(with_commands(controller(program, unit.path(), folder), {long_save, "Q"}), &error))
        << error;
    ASSERT_TRUE(first.wait_for(under_way, 30000)) << first.screen() << first.err();
    first.send_signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit(10000));

    const Outcome next = run_commands(controller(program, unit.path(), folder), {"T27", "Q"});
    EXPECT_EQ(next.out, title + rom_line + selected_27);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
    EXPECT_LT(next.took, std::chrono::seconds(6));
}

INSTANTIATE_TEST_SUITE_P(Peers, BusyUnitAtStartUp, programs, program_name);

// Behind ser2net with kickolduser, a second controller takes the unit over in the middle of the
// first one's save: ser2net closes and opens the pty again within a millisecond, so the unit never
// hears of it and goes on sending, now to the second controller. Its start-up cancels the save and
// selects the device right at once.
class TakenOverMidSave : public ::testing::TestWithParam<Program> {};

TEST_P(TakenOverMidSave, SelectsTheDeviceAtOnce) {
    const Program& program = GetParam();
    Folder folder;
    testing_host::Ser2netRelay relay;
    relay.kickolduser = true;
    std::string error;
    ASSERT_TRUE(relay.start(folder.path(), testing_host::Ser2netRelay::Accepter::tcp, MX40SIM_PATH, paced_sim,
                            &error))
        << error;

    PtySession first;
    ASSERT_TRUE(
        first.start(with_commands(controller(program, relay.address(), folder), {long_save, "Q"}), &error))
        << error;
    ASSERT_TRUE(first.wait_for(under_way, 30000)) << first.screen() << first.err() << relay.log();

    const Outcome next = run_commands(controller(program, relay.address(), folder), {"T27", "Q"});
    EXPECT_EQ(next.out, title + rom_line + selected_27);
    EXPECT_EQ(next.err, "") << relay.log();
    EXPECT_EQ(next.status, 0);
    EXPECT_LT(next.took, std::chrono::seconds(6));
    // The first controller lost its connection: it says so and ends.
    EXPECT_TRUE(first.wait_exit(30000)) << first.screen();
}

INSTANTIATE_TEST_SUITE_P(Peers, TakenOverMidSave, programs, program_name);

// ---- a controller stopped and resumed

// SIGSTOP for 3 s in the middle of a paced binary save at 19200 bit/s (a suspended shell job, a
// debugger): meanwhile the unit goes on sending and some 4 KiB wait in the pty when the controller
// goes on. Every wait whose time ran out while it was stopped looks at what has come before it
// fails, so the save goes on and the file is whole. Without that the stopped wait's deadline was
// judged before the bytes waiting, and the save ended with the communication error.
class StoppedMidSave : public ::testing::TestWithParam<Program> {};

TEST_P(StoppedMidSave, GoesOnWithTheBytesThatCame) {
    const Program& program = GetParam();
    Folder folder;
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start(MX40SIM_PATH, paced_sim));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(with_commands(controller(program, unit.path() + "?pace", folder),
                                      {"-S19200", "SBout.bin,0,1FFF", "Q"}),
                        &error))
        << error;
    ASSERT_TRUE(s.wait_for(under_way, 30000)) << s.screen() << s.err();
    s.send_signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_exit(30000)) << s.screen();
    EXPECT_EQ(s.err(), "");
    EXPECT_NE(s.out().find("OK: Save = 8192 byte\n"), std::string::npos) << s.out();
    EXPECT_EQ(s.exit_status(), 0);
    const std::string saved = folder.read("out.bin");
    EXPECT_EQ(saved.size(), 0x2000u);
    EXPECT_TRUE(saved == std::string(0x2000, '\xFF')) << "not a fresh unit's buffer RAM";
}

INSTANTIATE_TEST_SUITE_P(Peers, StoppedMidSave, programs, program_name);

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
