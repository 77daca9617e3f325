// A relay between the controller and the unit that passes no hang-up, as socat and ser2net are: socat
// joins two new pseudo-terminals, one end for the controller (MXC_COM1) and one for the unit
// (mx40sim --device). A controller that ends, or is killed, closes only its own end; the unit's end
// stays open and hears nothing of it.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/loopback_client.h"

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
        return wait_ready(pid_, std::chrono::seconds(10), [&] {
            std::error_code ec;
            return std::filesystem::exists(controller_end_, ec) && std::filesystem::exists(unit_end_, ec);
        });
    }
    ~SocatRelay() { stop_child(pid_, SIGTERM); }

    const std::string& controller_end() const { return controller_end_; }
    const std::string& unit_end() const { return unit_end_; }

  private:
    pid_t pid_ = -1;
    std::string controller_end_, unit_end_;
};

// An echo server: socat on 127.0.0.1 that sends every byte it gets straight back (socat's EXEC:cat),
// as a loopback plug or a relay with echo on does. It takes one connection; MXC_COM1=address().
class SocatEcho {
  public:
    // False when socat could not be started or did not listen within 10 s.
    bool start() {
        port_ = free_loopback_port();
        if (port_ == 0) return false;
        std::string program = "socat";
        std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
        std::string echo = "EXEC:cat";
        char* argv[] = {program.data(), listen.data(), echo.data(), nullptr};
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return false;
        }
        // Listening once /proc/net/tcp shows the port in state LISTEN (a connection to find out
        // would be the one socat takes).
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port_));
        return wait_ready(pid_, std::chrono::seconds(10), [&] {
            std::ifstream table("/proc/net/tcp");
            for (std::string line; std::getline(table, line);) {
                std::istringstream fields(line);
                std::string slot, address, remote, state;
                fields >> slot >> address >> remote >> state;
                if (address == local && state == "0A") return true;
            }
            return false;
        });
    }
    ~SocatEcho() { stop_child(pid_, SIGTERM); }
    std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testing_host
