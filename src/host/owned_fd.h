// A file descriptor with one owner: closed when the owner goes, on every path out of a function.
//
// Closing keeps errno as it was, so that a failure path can close what it opened and still report the
// cause of the failure. An empty one holds -1. Moving hands the descriptor on; it is never copied.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace host {

class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it; this one is empty afterwards.
    int release() { return std::exchange(fd_, -1); }

    // Closes what it holds (errno kept) and takes `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace host
