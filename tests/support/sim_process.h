// mx40sim --pty as a process of its own, for tests of whole programs: started with its options, its
// first line of output (the pty's path) read, ended by a signal of the test's choice. The pty's slave
// side stays open in mx40sim, so its settings can be read and changed between controllers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace testing_host {

class SimProcess {
  public:
    // False when mx40sim could not be started or gave no path.
    bool start(const char* program, const std::vector<std::string>& options = {}) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{program, "--pty"};
        args.insert(args.end(), options.begin(), options.end());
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
    // Ends it with `sig` and gives the wait status.
    int stop(int sig = SIGTERM) {
        if (pid_ <= 0) return -1;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    ~SimProcess() {
        stop(SIGKILL);
        if (out_) fclose(out_);
    }
    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string path_;
};

}  // namespace testing_host
