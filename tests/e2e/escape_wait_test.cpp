// The Escape key against a unit that works, as an operator meets it: the programs at their prompt in a
// pseudo-terminal, a write started again and again, and ESC typed at a random moment of each. While
// the unit is silent the program sleeps until a key or a byte comes, so every ESC must still be seen:
// each round ends in the user break; or, when the key came after the write, in the write's own OK;
// or, when the ESC crossed the write's answer, in that answer read as the answer to the ESC (status
// 00 refused). The link stays in step; the terminal is as it was at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "support/controller_env.h"
#include "support/pty_session.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::PtySession;

struct Program {
    const char* name;
    const char* path;
};

void PrintTo(const Program& program, std::ostream* os) {
    *os << program.name;
}

std::string program_name(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}

PtySession::Options at_the_prompt(const Program& program, const std::string& com1) {
    PtySession::Options o;
    o.argv = {program.path};
    o.env = testing_host::controller_env(com1);
    return o;
}

// Reads until the screen holds `text` at or after `from`; false on time-out.
bool wait_after(PtySession& s, const std::string& text, std::size_t from, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (s.screen().find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        s.wait_for("\x01 never shown", 20);  // reads what has come meanwhile
    }
    return true;
}

class EscapeWhileTheUnitWorks : public ::testing::TestWithParam<Program> {};

TEST_P(EscapeWhileTheUnitWorks, EveryMomentEndsInABreakOrTheWritesOwnEnd) {
    // A 27C256: its write takes about half a second at this factor.
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(at_the_prompt(GetParam(), "sim:device=12,optime=0.3"), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> moment(0, 700);
    int breaks = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::size_t from = s.screen().size();
        s.type("W\r");
        ASSERT_TRUE(wait_after(s, "(Y/N)-->", from, 20000)) << s.screen().substr(from);
        s.type("Y\r");
        ASSERT_TRUE(wait_after(s, "WAIT\r", from, 20000)) << s.screen().substr(from);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        s.type("\x1b");
        ASSERT_TRUE(wait_after(s, "MXC>", from, 20000)) << s.screen().substr(from);
        const std::string shown = s.screen().substr(from);
        const bool broke = shown.find("     \rWARNING: user break\r\n\r\nMXC>") != std::string::npos;
        const bool ended = shown.find("OK: SUM = ") != std::string::npos;
        const bool crossed =
            shown.find("     \rERROR: return of Marvix is 00\r\n\r\nMXC>") != std::string::npos;
        EXPECT_EQ(int{broke} + int{ended} + int{crossed}, 1) << shown;
        breaks += broke ? 1 : 0;
    }
    EXPECT_GT(breaks, 0);  // most moments fall inside the write
    // In step: a short request gets its own answer.
    const std::size_t from = s.screen().size();
    s.type("BS0\r");
    ASSERT_TRUE(wait_after(s, "OK: start address = 00000\r\n", from, 20000)) << s.screen().substr(from);
    ASSERT_TRUE(wait_after(s, "MXC>", from, 20000)) << s.screen().substr(from);
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
}

INSTANTIATE_TEST_SUITE_P(Programs, EscapeWhileTheUnitWorks,
                         ::testing::Values(Program{"mxc_ibm", MXC_IBM_PATH},
                                           Program{"mxc_nec", MXC_NEC_PATH}),
                         program_name);

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
