// A relay between the controller and the unit that passes no hang-up, as socat and ser2net are: socat
// joins two new pseudo-terminals, one end for the controller (MXC_COM1) and one for the unit
// (mx40sim --device). A controller that ends, or is killed, closes only its own end; the unit's end
// stays open and hears nothing of it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace testing_host {

class SocatRelay {
  public:
    // Starts socat with the two ends as links in `dir`. False when it could not be started (socat
    // missing: tools/setup.sh installs it) or the ends did not appear within 10 s.
    bool start(const std::string& dir) {
        controller_end_ = dir + "/controller";
        unit_end_ = dir + "/unit";
        std::string program = "socat";
        std::string controller_side = "pty,raw,echo=0,link=" + controller_end_;
        std::string unit_side = "pty,raw,echo=0,link=" + unit_end_;
        char* argv[] = {program.data(), controller_side.data(), unit_side.data(), nullptr};
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::error_code ec;
            if (std::filesystem::exists(controller_end_, ec) && std::filesystem::exists(unit_end_, ec))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~SocatRelay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    const std::string& controller_end() const { return controller_end_; }
    const std::string& unit_end() const { return unit_end_; }

  private:
    pid_t pid_ = -1;
    std::string controller_end_, unit_end_;
};

}  // namespace testing_host
