// mx40sim on a pty of its own, as an operator meets it when a controller dies: a controller killed
// in the middle of a save, and the next mxc_ibm started on the same unit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/controller_env.h"
#include "support/pty_session.h"
#include "support/sim_process.h"

namespace {

using testing_host::PtySession;

#if defined(MXC_IBM_PATH) && defined(MX40SIM_PATH)

PtySession::Options controller(const std::string& com1, const char* program) {
    PtySession::Options o;
    o.argv = {program};
    o.env = testing_host::controller_env(com1);
    return o;
}

// A controller that dies in the middle of a save: a process of its own that opens the pty raw,
// asks for a save of the whole buffer, reads the first bytes and then waits to be killed.
pid_t start_dying_save(const std::string& path) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(2);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const char request[] = "SH0,7FFFF,0\r\n";
    if (write(fd, request, sizeof request - 1) != sizeof request - 1) _exit(2);
    char buf[100];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = read(fd, buf, sizeof buf - got);
        if (n <= 0) _exit(2);
        got += static_cast<std::size_t>(n);
    }
    raise(SIGSTOP);  // the save under way; the test kills it here
    _exit(0);
}

// The next controller: either program.
std::vector<const char*> next_controllers() {
    std::vector<const char*> list{MXC_IBM_PATH};
#ifdef MXC_NEC_PATH
    list.push_back(MXC_NEC_PATH);
#endif
    return list;
}

class Mx40simOnAPty : public ::testing::TestWithParam<const char*> {};

// Before, the unit went on with the dead controller's save and the next start-ups failed with the
// communication error until it was done.
TEST_P(Mx40simOnAPty, AControllerKilledDuringASaveLeavesAQuietUnitForTheNext) {
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    const pid_t dying = start_dying_save(sim.path());
    ASSERT_GT(dying, 0);
    int status = 0;
    ASSERT_EQ(waitpid(dying, &status, WUNTRACED), dying);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the first controller did not get its save under way: " << status;
    kill(dying, SIGKILL);
    waitpid(dying, &status, 0);

    PtySession next;
    std::string error;
    ASSERT_TRUE(next.start(controller(sim.path(), GetParam()), &error)) << error;
    ASSERT_TRUE(next.wait_for("MXC>", 20000)) << next.screen();
    EXPECT_NE(next.screen().find("SYSTEM ROM ver1.00\r\n"), std::string::npos) << next.screen();
    next.type("Q\r");
    ASSERT_TRUE(next.wait_exit(10000)) << next.screen();
    EXPECT_TRUE(next.exited());
    EXPECT_EQ(next.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(NextController, Mx40simOnAPty, ::testing::ValuesIn(next_controllers()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(std::string(info.param) == MXC_IBM_PATH ? "ibm" : "nec");
                         });

#endif

}  // namespace
