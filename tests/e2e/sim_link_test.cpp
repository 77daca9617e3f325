// mx40sim --pty --link=PATH as a script uses it: the controller names the unit by the link, the link
// goes when mx40sim ends by any of its signals, a link left by an mx40sim killed outright is taken
// back, and a file already at the path, or a link that a live mx40sim serves, is refused untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/e2e_programs.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/sim_process.h"

namespace {

#ifdef MX40SIM_PATH

namespace fs = std::filesystem;
using e2e::Program;
using testing_host::PtySession;

// `mx40sim --pty --link=unit0` in `folder`, which must refuse its link: it ends with status 1 before
// it serves, its error left in `s`.
void refused_link(const e2e::Folder& folder, PtySession& s) {
    PtySession::Options o;
    o.argv = {MX40SIM_PATH, "--pty", "--link=unit0"};
    o.cwd = folder.path();
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(10000)) << s.err();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
}

class LinkedUnit : public ::testing::TestWithParam<Program> {};

// The controller opens "unit0" in its folder (MXC_COM1=unit0) and meets the unit behind it.
TEST_P(LinkedUnit, TheControllerReachesTheUnitThroughTheLink) {
    e2e::Folder folder;
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0", "--link=" + folder.file("unit0")}));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(folder.file("unit0"), ec), sim.path()) << ec.message();

    PtySession s;
    std::string error;
    ASSERT_TRUE(
        s.start(e2e::with_commands(e2e::controller(GetParam(), "unit0", folder), {"T27", "Q"}), &error))
        << error;
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0) << s.err();
    EXPECT_NE(s.out().find("SYSTEM ROM ver1.00\n"), std::string::npos) << s.out();
    EXPECT_NE(s.out().find("OK: code = 27  128KBYTE EPROM\n"), std::string::npos) << s.out();

    const int status = sim.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.file("unit0")))) << "the link is still there";
}

INSTANTIATE_TEST_SUITE_P(Programs, LinkedUnit, e2e::programs, e2e::program_name);

// Every signal that ends mx40sim takes its link with it.
TEST(SimLink, GoesWithEachSignalThatEndsTheSimulator) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        e2e::Folder folder;
        testing_host::SimProcess sim;
        ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--link=" + folder.file("unit0")}));
        ASSERT_TRUE(fs::is_symlink(folder.file("unit0"))) << sig;
        const int status = sim.stop(sig);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << ": " << status;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.file("unit0")))) << sig;
    }
}

// A plain file at the path: mx40sim says so and ends with status 1 before it serves or prints its
// pty, and the file keeps its bytes.
TEST(SimLink, APlainFileAtThePathIsRefusedAndLeftAlone) {
    e2e::Folder folder;
    folder.write("unit0", "notes\n");
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(refused_link(folder, s));
    EXPECT_EQ(s.err(),
              "mx40sim: --link=unit0: unit0 exists and is not a symbolic link; left as it is (remove it, or "
              "choose another path)\n");
    EXPECT_EQ(s.out(), "");
    EXPECT_TRUE(fs::is_regular_file(folder.file("unit0")));
    EXPECT_EQ(folder.read("unit0"), "notes\n");
}

// T27 through the link "unit0" in `folder` works.
::testing::AssertionResult selects_through_the_link(const e2e::Folder& folder) {
    PtySession s;
    std::string error;
    if (!s.start(e2e::with_commands(e2e::controller(e2e::ibm, "unit0", folder), {"T27", "Q"}), &error))
        return ::testing::AssertionFailure() << error;
    if (!s.wait_exit(20000)) return ::testing::AssertionFailure() << "no end: " << s.screen();
    if (!s.exited() || s.exit_status() != 0 || s.out().find("OK: code = 27") == std::string::npos)
        return ::testing::AssertionFailure() << s.out() << s.err();
    return ::testing::AssertionSuccess();
}

// An mx40sim killed outright (SIGKILL) leaves its link; the next one with the same --link takes it
// back and serves behind it: given the same pty number by the system (the lowest free one, as a
// rule the killed one's), or another while the killed one's has gone. Other tests open ptys at the
// same time and may take the number in between, and then the link is rightly refused: such a round
// is tried again.
TEST(SimLink, IsTakenBackAfterTheSimulatorWasKilledOutright) {
    for (const bool same_number : {true, false}) {
        SCOPED_TRACE(same_number ? "the same number" : "another number");
        bool done = false;
        for (int round = 0; round < 10 && !done; ++round) {
            e2e::Folder folder;
            const std::string link = folder.file("unit0");
            // A pty held while the first starts and let go before the second: the second gets its
            // number, below the first's.
            auto below = same_number ? nullptr : std::make_unique<testing_host::PtyPair>();
            testing_host::SimProcess first;
            ASSERT_TRUE(first.start(MX40SIM_PATH, {"--optime=0", "--link=" + link}));
            const std::string first_pty = first.path();
            below.reset();
            first.stop(SIGKILL);
            ASSERT_TRUE(fs::is_symlink(link)) << "SIGKILL leaves the link";
            testing_host::SimProcess second;
            if (!second.start(MX40SIM_PATH, {"--optime=0", "--link=" + link})) continue;
            if ((second.path() == first_pty) != same_number) continue;
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(link, ec), second.path());
            EXPECT_TRUE(selects_through_the_link(folder));
            done = true;
        }
        EXPECT_TRUE(done) << "the second mx40sim refused the link in every round";
    }
}

// A link that a live mx40sim serves is refused, naming it, and stays as it is; that mx40sim goes on.
TEST(SimLink, ALinkThatAnotherSimulatorServesIsRefused) {
    e2e::Folder folder;
    testing_host::SimProcess first;
    ASSERT_TRUE(first.start(MX40SIM_PATH, {"--optime=0", "--link=" + folder.file("unit0")}));
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(refused_link(folder, s));
    EXPECT_EQ(s.err(), "mx40sim: --link=unit0: unit0 is a symbolic link to " + first.path() +
                           ", a pseudo-terminal that another mx40sim (process " +
                           std::to_string(first.pid()) +
                           ") holds open; left as it is (remove it, or choose another path)\n");
    EXPECT_EQ(s.out(), "");
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(folder.file("unit0"), ec), first.path());
    EXPECT_TRUE(selects_through_the_link(folder));
}

#endif  // MX40SIM_PATH

}  // namespace
