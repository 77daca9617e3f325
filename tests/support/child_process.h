// What the helpers that run a program of their own beside the test (mx40sim, socat, ser2net) share:
// the wait until the child is ready, and its end.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace testing_host {

// Ends the child `pid` with `sig` and waits for it: its wait status, or -1 when there is none
// (`pid` not above 0). `pid` is -1 afterwards.
inline int stop_child(pid_t& pid, int sig) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
}

// Looks every 10 ms, for up to `limit`, whether `ready()` holds: true once it does; false when the
// time ran out, or the child `pid` ended first (it is then reaped and `pid` is -1).
template <class Ready>
bool wait_ready(pid_t& pid, std::chrono::milliseconds limit, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testing_host
