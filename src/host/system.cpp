#include "host/system.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/console.h"
#include "host/keyboard.h"
#include "host/tty.h"

extern char** environ;

namespace host {

// ---- the standard descriptors

void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as the lower ones are open by now. Read-only, so
        // that a write to a stream the program was started without still fails as a write to a
        // closed one does, and the run's output check reports it.
        const int null = open("/dev/null", O_RDONLY);
        if (null == fd) continue;
        if (null >= 0) {
            dup2(null, fd);
            close(null);
        }
        if (fcntl(fd, F_GETFD) == -1) _exit(1);
    }
}

// ---- locale and language

namespace {

std::string lower_without_separators(std::string_view s) {
    std::string r;
    for (char c : s) {
        if (c == '-' || c == '_') continue;
        r.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return r;
}

// language[_territory][.codeset][@modifier]
std::string_view language_of(std::string_view name) {
    return name.substr(0, name.find_first_of("_.@"));
}

std::string_view codeset_of(std::string_view name) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    std::string_view rest = name.substr(dot + 1);
    return rest.substr(0, rest.find('@'));
}

}  // namespace

bool locale_name_is_cp932(std::string_view name) {
    std::string cs = lower_without_separators(codeset_of(name));
    return cs == "sjis" || cs == "shiftjis" || cs == "cp932" || cs == "windows31j" || cs == "mskanji";
}

bool locale_name_is_japanese(std::string_view name) {
    std::string lang = lower_without_separators(language_of(name));
    return lang == "ja" || lang == "japanese" || locale_name_is_cp932(name);
}

std::string locale_name() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

bool locale_is_japanese() {
    return locale_name_is_japanese(locale_name());
}
bool locale_is_cp932() {
    return locale_name_is_cp932(locale_name());
}

void apply_locale_encoding() {
    set_output_encoding(locale_is_cp932() ? Encoding::cp932 : Encoding::utf8);
}

// ---- the Windows check

namespace {
std::atomic<int> g_windows_answer{0};
}

int windows_query() {
    return g_windows_answer.load();
}
void set_windows_query_for_test(int value) {
    g_windows_answer.store(value);
}

// ---- ways out

namespace {

std::atomic<void (*)()> g_cleanup{nullptr};
std::atomic<void (*)()> g_signal_cleanup{nullptr};
std::atomic<void (*)(int)> g_signal_record{nullptr};
std::atomic<bool> g_cleaned{false};  // lock-free, so a signal handler may use it
static_assert(std::atomic<bool>::is_always_lock_free);

// The file a fatal signal removes: two buffers taken in turn, so that the one the handler may be
// reading is never the one being written.
char g_unlink_paths[2][PATH_MAX];
int g_unlink_next = 0;
std::atomic<const char*> g_unlink_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

void run_cleanup_once(void (*cleanup)()) {
    if (!g_cleaned.exchange(true) && cleanup != nullptr) cleanup();
}

// Ends the program by the signal it got, after the cleanup and the terminal. Only async-signal-safe
// calls from here on.
void fatal_signal(int sig) {
    if (const char* path = g_unlink_path.exchange(nullptr)) unlink(path);
    if (!g_cleaned.exchange(true)) {
        if (void (*cleanup)() = g_signal_cleanup.load()) cleanup();
        if (void (*record)(int) = g_signal_record.load()) record(sig);
    }
    term_restore();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(1);  // only if the signal did not end the program
}

void stop_signal(int) {
    int saved = errno;
    term_restore();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    errno = saved;
}

void continue_signal(int) {
    int saved = errno;
    note_resumed();  // a wait whose time ran out meanwhile looks again at what came
    int fd = tty_fd_if_open();
    // Back in the background, a change of the terminal would only stop the program again.
    if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) tty_reapply_mode();
    errno = saved;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void set_cleanup(void (*cleanup)()) {
    g_cleanup.store(cleanup);
}
void set_signal_cleanup(void (*cleanup)()) {
    g_signal_cleanup.store(cleanup);
}
void set_signal_unlink(const char* path) {
    if (path == nullptr || std::strlen(path) >= PATH_MAX) {
        g_unlink_path.store(nullptr);
        return;
    }
    char* buffer = g_unlink_paths[g_unlink_next];
    g_unlink_next ^= 1;
    std::memcpy(buffer, path, std::strlen(path) + 1);
    g_unlink_path.store(buffer);
}

void set_signal_record(void (*record)(int sig)) {
    g_signal_record.store(record);
}

void signals_install() {
    // The terminal's original settings must be known before a handler can need them.
    tty_fd();
    // SIGPIPE too: standard output into a pipe whose reader has gone (`mxc_ibm Q | head -c1`) must not
    // end the program with the terminal and the port still in their raw settings.
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE}) install(sig, fatal_signal);
    install(SIGTSTP, stop_signal);
    install(SIGCONT, continue_signal);
}

void ignore_interrupt() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

void exit_program(int status) {
    out_flush();
    run_cleanup_once(g_cleanup.load());
    term_restore();
    std::exit(status);
}

// ---- the shell

std::string shell_program() {
    for (const char* var : {"COMSPEC", "SHELL"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return "/bin/sh";
}

bool run_shell() {
    std::string program = shell_program();
    out_flush();
    bool was_command = term_in_command_mode();
    if (was_command) term_line_mode();

    // The child starts with the default action for every signal this program handles or ignores,
    // and with nothing blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP, SIGCONT, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);

    bool started = rc == 0;
    if (started) {
        // As system() does: the keys that end the shell's commands must not end this program.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction old_int {
        }, old_quit{};
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }
    if (was_command) term_command_mode();
    return started;
}

std::thread signal_quiet_thread(std::function<void()> body) {
    // The new thread inherits the mask of the one that starts it: block for the start, then put the
    // starter's mask back. Faults that a thread causes itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL) stay
    // deliverable, as blocking them would not stop them anyway.
    sigset_t all{}, before{};
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

}  // namespace host
