// mx40sim --pty --link=PATH as a script uses it: the controller names the unit by the link, the link
// goes when mx40sim ends by any of its signals, and a file already at the path is refused untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "support/e2e_programs.h"
#include "support/pty_session.h"
#include "support/sim_process.h"

namespace {

#ifdef MX40SIM_PATH

namespace fs = std::filesystem;
using e2e::Program;
using testing_host::PtySession;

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
    PtySession::Options o;
    o.argv = {MX40SIM_PATH, "--pty", "--link=unit0"};
    o.cwd = folder.path();
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(10000)) << s.err();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.err(),
              "mx40sim: --link=unit0: unit0 exists and is not a symbolic link; left as it is (remove it, or "
              "choose another path)\n");
    EXPECT_EQ(s.out(), "");
    EXPECT_TRUE(fs::is_regular_file(folder.file("unit0")));
    EXPECT_EQ(folder.read("unit0"), "notes\n");
}

#endif  // MX40SIM_PATH

}  // namespace
