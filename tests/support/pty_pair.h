// A pseudo-terminal pair standing in for the far end of a serial cable: the code under test opens the
// slave by its path as it would a serial port; the test reads and writes the master as the peer, and
// reads the slave's settings to see what the code under test did to the port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace testing_host {

struct PtyPair {
    PtyPair() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        // Not handed to programs the test starts: a copy of the master there would keep the line
        // up after close_master().
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = name;
    }
    ~PtyPair() {
        close_master();
        if (slave >= 0) ::close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !path.empty(); }

    // Reads `n` bytes as the peer, waiting up to a generous 10 s; fewer when they do not come.
    std::string read(std::size_t n) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t r = ::read(master, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }
    // Writes as the peer; true when every byte went.
    bool write(const std::string& bytes) {
        return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The peer hangs up, as a pulled adapter does.
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    termios settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

}  // namespace testing_host
