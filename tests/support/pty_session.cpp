/*
 * Runs a program on a pseudo-terminal of its own, optionally with pipes in place of some standard
 * streams, so that a test can type to it, collect its output and watch its terminal modes. start()
 * builds the terminal and pipes and forks. After that nothing reads in the background: output
 * reaches the screen, out and err buffers only while a wait function calls pump(), which drains
 * every open descriptor. The exit status likewise becomes known only through reap(), which the
 * waits call, so exited() and signaled() are stale until one of them has run.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

extern char** environ;

namespace testing_host {
namespace {

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes its reason from errno, so it must run right after the failing call. A check that fails
// without a system call sets errno itself first, as start() does for an empty argv.
void set_error(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what fd holds into `into`; closes fd at its end.
void drain(int& fd, std::string& into) {
    // The loop ends on EAGAIN, so fd has to be non-blocking; start() sets that on the master and
    // on the read ends of the pipes. Closing sets the caller's descriptor to -1, which makes later
    // pumps skip it.
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        close_fd(fd);  // end of file, or EIO from a pty whose other side is gone
        return;
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // The master is non-blocking, so a full terminal queue shows up here; the poll waits
            // for room instead of spinning.
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// The child is killed and then waited for, so a test that stops early leaves neither a running
// program nor a zombie.
PtySession::~PtySession() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(stdin_w_);
    close_fd(stdout_r_);
    close_fd(stderr_r_);
}

bool PtySession::start(const Options& options, std::string* error) {
    if (options.argv.empty()) {
        errno = EINVAL;
        set_error(error, "no program");
        return false;
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        set_error(error, "posix_openpt");
        return false;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        set_error(error, "ptsname");
        return false;
    }
    std::string slave_name = name;
    // This side keeps the slave open for the whole session. That lets settings() still read the
    // modes after the program has ended, and the master does not report EIO merely because the
    // program closed its side.
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        set_error(error, "open " + slave_name);
        return false;
    }
    // Size and original modes are dealt with before the fork, so the program sees the right size
    // from its first instruction and cannot have altered the modes being saved.
    winsize ws{};
    ws.ws_row = options.rows;
    ws.ws_col = options.cols;
    ::ioctl(slave_, TIOCSWINSZ, &ws);
    ::tcgetattr(slave_, &original_);

    // Close-on-exec matters for end of file: without it the program would inherit the write end of
    // its own stdin pipe, and close_stdin() would never be noticed. The dup2 copies made in the
    // child do not carry the flag and survive the exec.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if ((options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (options.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (options.stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        set_error(error, "pipe");
        return false;
    }

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::size_t eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives key "A" and value "b=c".
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : options.env) {
        if (value)
            env[key] = *value;
        else
            env.erase(key);
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    // These pointers refer to the strings' own buffers, so env_strings must be complete by now; a
    // later push_back could move them.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    pid_ = ::fork();
    if (pid_ < 0) {
        set_error(error, "fork");
        return false;
    }
    if (pid_ == 0) {
        ::setsid();
        int tty = ::open(slave_name.c_str(), O_RDWR);  // the session's controlling terminal now
        // Status 126 means that the terminal or the working directory could not be set up, 127
        // that the exec itself failed.
        if (tty < 0) ::_exit(126);
        ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(options.stdin_pipe ? in_pipe[0] : tty, 0);
        ::dup2(options.stdout_pipe ? out_pipe[1] : tty, 1);
        ::dup2(options.stderr_pipe ? err_pipe[1] : tty, 2);
        // tty can itself be 0, 1 or 2 if the test runs with a standard descriptor closed; closing
        // it then would take away a stream just set up.
        if (tty > 2) ::close(tty);
        // The test's own signal settings must not leak into the program.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // Ignored signals and the signal mask would otherwise survive the exec. The calls for
        // SIGKILL and SIGSTOP fail, which does no harm.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        const char msg[] = "pty_session: exec failed\n";
        ssize_t ignored = ::write(2, msg, sizeof msg - 1);
        (void)ignored;
        ::_exit(127);
    }
    // The parent drops the child's ends. If it kept a write end of stdout or stderr, drain() would
    // never see end of file there.
    if (options.stdin_pipe) {
        ::close(in_pipe[0]);
        stdin_w_ = in_pipe[1];
    }
    if (options.stdout_pipe) {
        ::close(out_pipe[1]);
        stdout_r_ = out_pipe[0];
        ::fcntl(stdout_r_, F_SETFL, O_NONBLOCK);
    }
    if (options.stderr_pipe) {
        ::close(err_pipe[1]);
        stderr_r_ = err_pipe[0];
        ::fcntl(stderr_r_, F_SETFL, O_NONBLOCK);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    return true;
}

void PtySession::type(std::string_view keys) {
    write_all(master_, keys);
}

void PtySession::write_stdin(std::string_view bytes) {
    if (stdin_w_ >= 0) write_all(stdin_w_, bytes);
}

void PtySession::close_stdin() {
    close_fd(stdin_w_);
}

void PtySession::send_signal(int sig) {
    // Once reaped, the pid may belong to another process, hence the check.
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

void PtySession::pump(int timeout_ms) {
    pollfd fds[3];
    int n = 0;
    for (int fd : {master_, stdout_r_, stderr_r_})
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    if (n == 0) return;
    if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
    drain(master_, screen_);
    drain(stdout_r_, out_);
    drain(stderr_r_, err_);
}

bool PtySession::reap(bool block) {
    if (reaped_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG the result is 0 while the child still runs, so reaped_ stays false.
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
    }
    return reaped_;
}

// Searches everything shown since the start, so text already on the screen matches at once.
bool PtySession::wait_for(std::string_view text, int timeout_ms) {
    long long deadline = monotonic_ms() + timeout_ms;
    while (screen_.find(text) == std::string::npos) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) return false;
        // Waits in slices of at most 50 ms, so that the exit of a silent program is noticed soon;
        // with 30 ms left the slice is 30.
        pump(static_cast<int>(left < 50 ? left : 50));
        if (reap(false)) {
            pump(0);
            return screen_.find(text) != std::string::npos;
        }
    }
    return true;
}

bool PtySession::wait_for_settings(bool (*done)(const termios&), int timeout_ms) {
    long long deadline = monotonic_ms() + timeout_ms;
    while (!done(settings())) {
        if (monotonic_ms() >= deadline) return false;
        // Pumping rather than sleeping keeps the program from blocking on a full terminal queue
        // before it changes its modes.
        pump(10);
    }
    return true;
}

bool PtySession::wait_exit(int timeout_ms) {
    long long deadline = monotonic_ms() + timeout_ms;
    while (!reap(false)) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            ::kill(pid_, SIGKILL);
            reap(true);
            pump(0);
            return false;
        }
        pump(static_cast<int>(left < 20 ? left : 20));
    }
    // What the program wrote just before it ended may still be on its way.
    for (;;) {
        std::size_t before = screen_.size() + out_.size() + err_.size();
        bool pipes_open = stdout_r_ >= 0 || stderr_r_ >= 0;
        pump(pipes_open ? 50 : 0);
        bool nothing_new = screen_.size() + out_.size() + err_.size() == before;
        // Quiet alone is not enough while a pipe is open, since a descendant may still hold its
        // write end; then the deadline ends the loop.
        if (nothing_new && (!(stdout_r_ >= 0 || stderr_r_ >= 0) || monotonic_ms() > deadline)) break;
    }
    return true;
}

bool PtySession::exited() const {
    return reaped_ && WIFEXITED(status_);
}
int PtySession::exit_status() const {
    // -1 covers a program still running as well as one ended by a signal.
    return exited() ? WEXITSTATUS(status_) : -1;
}
bool PtySession::signaled() const {
    return reaped_ && WIFSIGNALED(status_);
}
int PtySession::term_signal() const {
    return signaled() ? WTERMSIG(status_) : 0;
}

termios PtySession::settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool wait_count(PtySession& s, const std::string& part, std::size_t n, int timeout_ms, bool on_stderr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (count_of(on_stderr ? s.err() : s.screen(), part) < n) {
        if (std::chrono::steady_clock::now() > deadline || s.exited() || s.signaled()) return false;
        s.wait_for("\x01", 20);  // only reads what the program writes meanwhile
    }
    return true;
}

// Compares only the listed flags and the two read parameters; a difference in anything else, such
// as the speed, is ignored.
bool same_mode(const termios& a, const termios& b) {
    const tcflag_t lflags = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    const tcflag_t iflags = ICRNL | INLCR | IGNCR | IXON;
    return (a.c_lflag & lflags) == (b.c_lflag & lflags) && (a.c_iflag & iflags) == (b.c_iflag & iflags) &&
           (a.c_oflag & OPOST) == (b.c_oflag & OPOST) && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

std::string describe_mode(const termios& t) {
    std::string s;
    s += (t.c_lflag & ICANON) ? "icanon " : "-icanon ";
    s += (t.c_lflag & ECHO) ? "echo " : "-echo ";
    s += (t.c_lflag & ISIG) ? "isig " : "-isig ";
    s += (t.c_iflag & ICRNL) ? "icrnl " : "-icrnl ";
    s += (t.c_oflag & OPOST) ? "opost " : "-opost ";
    s += "min=" + std::to_string(t.c_cc[VMIN]) + " time=" + std::to_string(t.c_cc[VTIME]);
    return s;
}

}  // namespace testing_host
