// The standard descriptors a program was started without: opened on /dev/null first thing, so that
// the next file opened (the serial port) never becomes standard output or error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/system.h"

namespace {

// What descriptor `fd` names, "" when it is closed.
std::string target_of(int fd) {
    char buf[256];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

// In a child with the descriptors of `closed` closed: after the call, each of 0, 1 and 2 is open,
// the closed ones on /dev/null read-only (a write to one still fails, as to a closed one), the others as they were, and a file opened
// next gets descriptor 3 or above. The child's exit status is the number of the first check that
// failed.
int run_with_closed(const std::vector<int>& closed) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string before[3] = {target_of(0), target_of(1), target_of(2)};
        for (int fd : closed) close(fd);
        host::open_missing_standard_descriptors();
        for (int fd = 0; fd <= 2; ++fd) {
            const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const std::string now = target_of(fd);
            if (now != (was_closed ? std::string("/dev/null") : before[fd])) _exit(10 + fd);
            const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
            if (was_closed && access != O_RDONLY) _exit(20 + fd);
        }
        const int next = open("/dev/null", O_RDWR);
        _exit(next >= 3 ? 0 : 30);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        std::string name;
        for (int fd : closed) name += std::to_string(fd) + " ";
        EXPECT_EQ(run_with_closed(closed), 0) << "closed: " << name;
    }
}

}  // namespace
