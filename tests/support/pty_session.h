// Runs a program in a pseudo-terminal of its own, as a user at a terminal would meet it: the pty is its
// controlling terminal and, unless asked otherwise, its standard input, output and error. The test
// types keys, reads everything the program writes, waits for it to end (with a time-out, so a hung
// program fails the test instead of hanging it) and reads its exit status or signal.
//
// The parent keeps the slave side open, so the terminal's settings can still be read with tcgetattr
// after the program has ended: that shows whether it left the terminal as it found it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_host {

class PtySession {
  public:
    struct Options {
        std::vector<std::string> argv;  // argv[0] is the program's path
        // Changes to the environment: a value sets the variable, nullopt removes it.
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string cwd;           // empty: the test's own
        bool stdin_pipe = false;   // standard input from a pipe (write_stdin) instead of the pty
        bool stdout_pipe = false;  // standard output to a pipe (out()) instead of the pty
        bool stderr_pipe = false;  // standard error to a pipe (err()) instead of the pty
        unsigned short rows = 24, cols = 80;
    };

    PtySession() = default;
    ~PtySession();  // kills the program if it still runs
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // False (with the reason in *error) when the pty could not be made or the program not started.
    bool start(const Options& options, std::string* error = nullptr);

    void type(std::string_view keys);          // bytes to the terminal, as typed
    void write_stdin(std::string_view bytes);  // with stdin_pipe
    void close_stdin();                        // with stdin_pipe: end of input
    void send_signal(int sig);

    // Reads until the terminal output holds `text` (searching from the start); false on time-out.
    bool wait_for(std::string_view text, int timeout_ms = 10000);
    // Reads until the terminal settings satisfy `done`; false on time-out.
    bool wait_for_settings(bool (*done)(const termios&), int timeout_ms = 10000);
    // Waits for the program to end, reading all its output; false on time-out (it is then killed).
    bool wait_exit(int timeout_ms = 10000);

    const std::string& screen() const { return screen_; }  // everything written to the terminal
    const std::string& out() const { return out_; }        // with stdout_pipe
    const std::string& err() const { return err_; }        // with stderr_pipe

    bool exited() const;  // ended by exit (after wait_exit)
    int exit_status() const;
    bool signaled() const;  // ended by a signal
    int term_signal() const;
    pid_t pid() const { return pid_; }

    const termios& original_settings() const { return original_; }
    termios settings() const;  // the terminal's settings now

  private:
    void pump(int timeout_ms);  // one round of reading whatever is there
    bool reap(bool block);

    int master_ = -1;
    int slave_ = -1;
    int stdin_w_ = -1, stdout_r_ = -1, stderr_r_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    termios original_{};
    std::string screen_, out_, err_;
};

// How many times `part` stands in `text` (overlapping ones counted).
std::size_t count_of(const std::string& text, const std::string& part);
// Reads the program's output until the terminal has shown `part` `n` times (or, with `on_stderr`,
// standard error has); false when it ended or the time ran out first.
bool wait_count(PtySession& s, const std::string& part, std::size_t n, int timeout_ms,
                bool on_stderr = false);

// The fields that tell a terminal's mode apart: canonical input, echo, signals, CR mapping, VMIN/VTIME.
bool same_mode(const termios& a, const termios& b);
std::string describe_mode(const termios& t);

}  // namespace testing_host
