// The controller and the unit on the two ends of a relay that passes no hang-up: socat joins two
// pseudo-terminals, mx40sim serves one of them with --device, the programs use the other. A
// controller that goes leaves the unit as it was, so whatever it leaves under way must be ended by
// what it sends; and mx40sim must pace on such a device as it does on a pty of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/sim_process.h"
#include "support/socat_relay.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using testing_host::PtySession;
using testing_host::wait_count;
using namespace e2e;
using namespace screen;

// A relay, and mx40sim with `options` on its unit's end.
struct UnitBehindARelay {
    testing_host::SocatRelay relay;
    testing_host::SimProcess unit;

    ::testing::AssertionResult start(const Folder& folder, const std::vector<std::string>& options) {
        if (!relay.start(folder.path()))
            return ::testing::AssertionFailure() << "socat did not start (tools/setup.sh installs it)";
        if (!unit.start_on_device(MX40SIM_PATH, relay.unit_end(), options))
            return ::testing::AssertionFailure() << "mx40sim did not open " << relay.unit_end();
        return ::testing::AssertionSuccess();
    }
};

// ---- a controller ended by a signal in the middle of a command

struct SignalCase {
    const char* name;
    std::vector<std::string> sim;      // mx40sim's options
    std::string port_options;          // after the controller's port: "?pace", or none
    std::vector<std::string> options;  // the controller's own, before the command
    std::string command;
    std::string under_way;  // shown this often once the unit is at work: the signal comes then
    std::size_t times;
    int settle_ms;  // and after this much more, where the last thing shown comes before the request
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalMidCommand : public ::testing::TestWithParam<std::tuple<SignalCase, Program>> {};

// SIGTERM, SIGHUP or SIGQUIT in the middle of a load, a save or a long request: the controller ends
// by that signal, and the next controller, started through the same relay as soon as the first has
// gone, finds an idle unit: its start-up and a device select work. Without the cancel the unit is
// still in the load (the next start-up's requests are data), the save (they are dropped while it
// sends) or the write (likewise), and the start-up ends with the communication error.
TEST_P(SignalMidCommand, NextControllerThroughTheRelayStartsAtOnce) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    // As large as buffer RAM: unpaced through socat it still takes the best part of a second.
    folder.write("big.bin", random_bytes(0x80000, 17));
    UnitBehindARelay behind;
    ASSERT_TRUE(behind.start(folder, c.sim));

    PtySession first;
    std::string error;
    std::vector<std::string> commands = c.options;
    commands.insert(commands.end(), {c.command, "Q"});
    ASSERT_TRUE(first.start(
        with_commands(controller(program, behind.relay.controller_end() + c.port_options, folder), commands),
        &error))
        << error;
    ASSERT_TRUE(wait_count(first, c.under_way, c.times, 60000)) << first.screen() << first.err();
    if (c.settle_ms > 0) first.wait_for("\x01", c.settle_ms);
    ASSERT_FALSE(first.exited()) << first.out() << first.err();
    first.send_signal(c.sig);
    ASSERT_TRUE(first.wait_exit(10000)) << first.screen();
    ASSERT_TRUE(first.signaled()) << first.out() << first.err();
    EXPECT_EQ(first.term_signal(), c.sig);

    PtySession next;
    ASSERT_TRUE(next.start(
        with_commands(controller(program, behind.relay.controller_end(), folder), {"T27", "Q"}), &error))
        << error;
    ASSERT_TRUE(next.wait_exit(60000)) << next.screen();
    EXPECT_EQ(next.out(), title + rom_line + device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet);
    EXPECT_EQ(next.err(), "");
    EXPECT_TRUE(next.exited());
    EXPECT_EQ(next.exit_status(), 0);
}

const std::vector<SignalCase> signal_cases = {
    // Both ends paced at 38400 bit/s: the load of 512 KiB lasts 137 s, so the unit cannot come to the
    // end of it by itself before the next controller starts, and the controller is never more than
    // a FIFO ahead of the unit, so the ESC is not stuck behind a relay's worth of data.
    {"load_sigterm",
     {"--optime=0", "--pace", "--baud=38400"},
     "?pace",
     {"-S38400"},
     "LBbig.bin",
     "Load =    2 KByte\r",
     1,
     0,
     SIGTERM},
    // Paced, the unit's stream lasts 68 s; the cancel goes the other way, past nothing.
    {"save_sighup", {"--optime=0", "--pace"}, "", {}, "SBout.bin,0,FFFF", "Save = 2048 byte\r", 1, 0, SIGHUP},
    // A whole 27C040 takes the unit 52 s to write at optime 2, longer than any reply wait. The WAIT
    // of the start-up comes first.
    {"write_sigquit", {"--device-code=29", "--optime=2"}, "", {}, "W", "WAIT\r", 2, 300, SIGQUIT},
};

INSTANTIATE_TEST_SUITE_P(Relay, SignalMidCommand,
                         ::testing::Combine(::testing::ValuesIn(signal_cases), ::testing::Values(ibm, nec)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- pacing on a pty named with --device

struct PaceCase {
    const char* name;
    std::string command;
    std::string before;  // the last parameter line, shown just before the request goes
    std::string after;   // the success line, shown once the transfer is over
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PacedOnADevicePty : public ::testing::TestWithParam<PaceCase> {};

// mx40sim --device on a pty with --pace delivers the bytes at the rate of --baud: 2 KiB at 9600 bit/s
// are 2.1 s of line time, a save and a load alike, where unpaced they take a few milliseconds. The
// bound is a lower one, well below the line time, so a slow machine cannot break it. mxc_ibm,
// whose reply wait outlasts a paced load (mxc_nec's 2 s do not).
TEST_P(PacedOnADevicePty, TwoKiBTakeTheirLineTime) {
    const PaceCase& c = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("two.bin", random_bytes(2048, 3));
    UnitBehindARelay behind;
    ASSERT_TRUE(behind.start(folder, {"--optime=0", "--pace", "--baud=9600"}));

    PtySession s;
    std::string error;
    PtySession::Options o = controller(ibm, behind.relay.controller_end(), folder);
    o.argv.insert(o.argv.end(), {c.command, "Q"});
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for(c.before, 20000)) << s.screen();
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.wait_for(c.after, 60000)) << s.screen();
    const auto done = std::chrono::steady_clock::now();
    EXPECT_GE(done - requested, std::chrono::milliseconds(1500)) << "not paced";
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0) << s.screen();
}

INSTANTIATE_TEST_SUITE_P(Relay, PacedOnADevicePty,
                         ::testing::Values(PaceCase{"save", "SBout.bin,0,7FF", "  end address   = 007FFH\r\n",
                                                    "OK: Save = 2048 byte\r\n"},
                                           PaceCase{"load", "LBtwo.bin", "  offset    = 00000000H\r\n",
                                                    "OK: Load =    2048 byte\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
