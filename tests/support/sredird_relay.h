// sredird, the RFC 2217 serial port redirector (Debian's package; tools/setup.sh installs it), in
// front of mx40sim --pty of its own. sredird serves one connection on its standard input and output,
// as inetd starts it; here socat listens on a loopback port found free and starts one sredird for
// each connection (`socat TCP-LISTEN:PORT,fork EXEC:"sredird 5 PTY LOCKFILE"`), so the controller
// reaches it as MXC_COM1=rfc2217://127.0.0.1:PORT.
//
// In front of a pty sredird carries the data and the rate, and nothing of the modem lines: it
// answers SET-CONTROL DTR on and RTS on with 1 (its flow control setting) and reports CTS off.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"
#include "support/sim_process.h"

extern char** environ;

namespace testing_host {

class SredirdRelay {
  public:
    // mx40sim --pty with `sim_options`, and sredird in front of it with its lock file in `dir`. False
    // (with the reason in *error) when either could not be started.
    bool start(const std::string& dir, const char* sim_program, const std::vector<std::string>& sim_options,
               std::string* error) {
        if (!unit_.start(sim_program, sim_options)) {
            if (error) *error = "mx40sim --pty did not start";
            return false;
        }
        // sredird lives in /usr/sbin, which a user's PATH may not hold.
        const std::string sredird =
            std::filesystem::exists("/usr/sbin/sredird") ? "/usr/sbin/sredird" : "sredird";
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_loopback_port();
            if (port_ == 0) continue;
            const std::string listen =
                "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
            const std::string exec = "EXEC:" + sredird + " 5 " + unit_.path() + " " + dir + "/sredird.lock";
            if (!spawn({"socat", listen, exec})) {
                if (error) *error = "socat could not be started (tools/setup.sh installs it)";
                return false;
            }
            if (wait_listening(std::chrono::seconds(10))) return true;
            stop();
        }
        if (error) *error = "socat did not listen on 127.0.0.1 for sredird";
        return false;
    }

    ~SredirdRelay() { stop(); }

    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    SimProcess& unit() { return unit_; }

  private:
    // socat and every sredird it started: they share a process group of their own. sredird takes
    // no notice of SIGTERM, nor of its connection's end while its pty stays open: SIGKILL.
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    bool spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // Not the test's own output: a sredird left behind would hold it open for the test's runner.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // True once socat listens (a listening socket of 127.0.0.1:PORT in /proc/net/tcp): a connection
    // made to find out would start a sredird, which the unit would see as a controller.
    bool wait_listening(std::chrono::seconds limit) {
        char local[48];
        std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", static_cast<unsigned>(port_));
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::ifstream table("/proc/net/tcp");
            const std::string text((std::istreambuf_iterator<char>(table)), {});
            if (text.find(local) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    SimProcess unit_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testing_host
