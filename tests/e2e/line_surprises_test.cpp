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

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
