// A tap on the line between a controller and the unit: socat passes the bytes both ways and writes
// each piece into a log as it goes (its -x dump), so that a test sees exactly what reached the unit,
// whatever wrote it (a print that went down the line as well as the driver's requests). Either a
// pseudo-terminal of its own for the controller (MXC_COM1) in front of the unit's pty, or a TCP port
// on loopback in front of the unit's TCP port. It serves one controller and then ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_host {

class SocatTap {
  public:
    // In front of the pty `unit_pty`: the controller's end is the link DIR/tapped. False when socat
    // could not be started (tools/setup.sh installs it) or its end did not appear within 10 s.
    bool start_on_pty(const std::string& dir, const std::string& unit_pty) {
        controller_end_ = dir + "/tapped";
        log_ = dir + "/tap.log";
        if (!spawn({"pty,raw,echo=0,link=" + controller_end_, unit_pty + ",raw,echo=0"})) return false;
        return wait_until([&] { return std::filesystem::exists(controller_end_); });
    }

    // In front of `host_port` ("127.0.0.1:4000"), listening on `port` of 127.0.0.1: the controller's
    // end is tcp://127.0.0.1:PORT. False when socat did not listen within 10 s.
    bool start_on_tcp(const std::string& dir, int port, const std::string& host_port) {
        controller_end_ = "tcp://127.0.0.1:" + std::to_string(port);
        log_ = dir + "/tap.log";
        const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
        if (!spawn({listen, "TCP:" + host_port})) return false;
        // Listening shows in /proc/net/tcp; a connection made to find out would be the one served.
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", static_cast<unsigned>(port));
        return wait_until([&] {
            std::ifstream table("/proc/net/tcp");
            const std::string text((std::istreambuf_iterator<char>(table)), {});
            return text.find(local) != std::string::npos;
        });
    }

    ~SocatTap() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    const std::string& controller_end() const { return controller_end_; }

    // Every byte that went from the controller to the unit so far, in order.
    std::string to_unit() const { return bytes('>'); }
    // Every byte that went from the unit to the controller so far.
    std::string to_controller() const { return bytes('<'); }

  private:
    bool spawn(std::vector<std::string> addresses) {
        std::vector<std::string> args{"socat", "-x"};
        args.insert(args.end(), addresses.begin(), addresses.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawnp(&pid_, "socat", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    template <typename Ready>
    bool wait_until(Ready ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The log's pieces of one way: a heading line that begins with '>' (from the first address,
    // the controller's end) or '<', then the piece's bytes in hexadecimal on the lines after it.
    std::string bytes(char way) const {
        std::ifstream in(log_);
        std::string line, out;
        bool wanted = false;
        while (std::getline(in, line)) {
            if (!line.empty() && (line[0] == '>' || line[0] == '<')) {
                wanted = line[0] == way;
                continue;
            }
            if (!wanted) continue;
            std::istringstream hex(line);
            for (std::string pair; hex >> pair;) {
                if (pair.size() != 2 || pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    break;  // "--", the end of a piece
                out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
            }
        }
        return out;
    }

    pid_t pid_ = -1;
    std::string controller_end_, log_;
};

}  // namespace testing_host
