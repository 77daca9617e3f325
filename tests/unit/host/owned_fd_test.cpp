// The owned descriptor: closed once on every path, errno kept for the failure that is being reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/owned_fd.h"

namespace {

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(OwnedFd, ClosesWhenItGoes) {
    int fd = -1;
    {
        host::OwnedFd owned(open_null());
        fd = owned.get();
        ASSERT_TRUE(owned);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));
}

// A failure path closes what it opened and still reports the errno of the call that failed.
TEST(OwnedFd, ClosingKeepsErrno) {
    host::OwnedFd owned(open_null());
    const int fd = owned.get();
    errno = ENOTTY;
    owned.reset();
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_FALSE(is_open(fd));
    EXPECT_FALSE(owned);
    errno = EBUSY;
    {
        host::OwnedFd bad(fd);  // already closed: its close fails with EBADF, which must not show
    }
    EXPECT_EQ(errno, EBUSY);
}

TEST(OwnedFd, MovingHandsItOnAndClosesOnlyOnce) {
    host::OwnedFd first(open_null());
    const int fd = first.get();
    host::OwnedFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);
    host::OwnedFd third(open_null());
    const int replaced = third.get();
    third = std::move(second);
    EXPECT_FALSE(is_open(replaced));
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(is_open(fd));
    const int released = third.release();
    EXPECT_FALSE(third);
    EXPECT_TRUE(is_open(released));
    close(released);
}

}  // namespace
