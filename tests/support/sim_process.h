// mx40sim as a process of its own, for tests of whole programs: with --pty (or --tcp, --rfc2217),
// started with its options and its first line of output (the pty's path, or the address) read;
// with --device, started on a device of the test's (an end of a socat pair) and seen to have opened
// it; ended by a signal of the test's choice.
// The pty's slave side stays open in mx40sim, so its settings can be read and changed between
// controllers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace testing_host {

class SimProcess {
  public:
    // False when mx40sim could not be started or gave no path.
    bool start(const char* program, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"--pty"};
        args.insert(args.end(), options.begin(), options.end());
        return start_with(program, args);
    }
    // mx40sim with `arguments` as they are (--tcp=0, --rfc2217=0 and the rest), its first line of output
    // (the path or address to use) read; false when it could not be started or gave none.
    bool start_with(const char* program, const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(out[0]);
            return false;
        }
        out_ = fdopen(out[0], "r");
        char line[256];
        if (!out_ || !fgets(line, sizeof line, out_)) return false;
        path_ = line;
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r')) path_.pop_back();
        return !path_.empty();
    }
    // mx40sim --device `device` with its options. False when it could not be started, or it ended or
    // had not opened the device within 10 s (it says nothing when it has).
    bool start_on_device(const char* program, const std::string& device,
                         const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{program, "--device", device};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return false;
        }
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path target = fs::canonical(device, ec);
        const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
        return wait_ready(pid_, std::chrono::seconds(10), [&] {
            std::error_code scan;  // an entry may go while it is looked at: look again next time
            for (fs::directory_iterator it(fds, scan), end; !scan && it != end; it.increment(scan))
                if (fs::read_symlink(it->path(), scan) == target) return true;
            return false;
        });
    }
    // Ends it with `sig` and gives the wait status.
    int stop(int sig = SIGTERM) { return stop_child(pid_, sig); }
    ~SimProcess() {
        stop(SIGKILL);
        if (out_) fclose(out_);
    }
    const std::string& path() const { return path_; }
    pid_t pid() const { return pid_; }  // -1 once stopped

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string path_;
};

}  // namespace testing_host
