// A unit worker's process (the contract is in unit_process.h).
#include "gang/unit_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifndef MX40_WORKER_FROM_BIN
#error \
    "MX40_WORKER_FROM_BIN: where the unit workers are installed, from the programs' folder, set by the build"
#endif

// Starts a unit's worker program with its own session, environment, log and event socket, and
// finds where that program is installed. A socket pair is made, the child's end is moved clear of
// the descriptor it will be given, and the worker is spawned with that end in place. The parent
// then closes its copy of the child's end and hands the other end to the caller with the process
// id.
extern char** environ;

namespace gang {
namespace {

// The worker learns its descriptor from --events, which is not added here, so the caller's
// arguments must name this number.
constexpr int worker_events_fd = 3;

// Our environment without what only we may decide for a unit.
std::vector<std::string> worker_environment(const WorkerStart& start) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Whole names are compared. Dropping the inherited entries first leaves no second MXC_COM1
        // or MXC_TRACE beside the ones added below.
        if (name == "MXC_COM1" || name == "MXC_COM2" || name == "MXC_TRACE" || name == "MX40") continue;
        env.push_back(entry);
    }
    env.push_back("MXC_COM1=" + start.setting);
    if (!start.trace_file.empty()) env.push_back("MXC_TRACE=" + start.trace_file);
    return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn returns. The
// null at the end is what marks the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// The worker's end of the socket, placed above the fd it is to become so that dup2 clears its
// close-on-exec flag (a dup2 onto itself would not).
int child_end_above(int fd) {
    if (fd > worker_events_fd) return fd;
    // Asks for the lowest free descriptor from 4 up; -1 on failure. The old descriptor is closed
    // either way, so the caller owns only the returned one.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, worker_events_fd + 1);
    ::close(fd);
    return moved;
}

bool spawn(const WorkerStart& start, int child_end, pid_t* pid, std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, start.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in the order added: standard error copies descriptor 1 only after the log
    // is open there, so both streams share one append-mode file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, child_end, worker_events_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // An ignored or blocked signal would stay so across exec; the empty mask and the default
    // actions keep the parent's signal settings out of the worker.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args{start.program};
    args.insert(args.end(), start.arguments.begin(), start.arguments.end());
    std::vector<std::string> env = worker_environment(start);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const int rc = posix_spawn(pid, start.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so the text comes from rc and not from errno.
    if (rc != 0) *error = start.program + ": cannot start: " + std::strerror(rc);
    return rc == 0;
}

}  // namespace

bool start_worker(const WorkerStart& start, WorkerProcess* process, std::string* error) {
    int ends[2];
    // Close-on-exec keeps workers started later from inheriting these ends; a stray copy of the
    // child's end would hold back end-of-file when this unit's worker exits.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = std::string("cannot make a socket for a unit: socketpair: ") + std::strerror(errno);
        return false;
    }
    const int child_end = child_end_above(ends[1]);
    pid_t pid = -1;
    // spawn writes its own *error, so only a failed move of the socket needs a text here.
    const bool started = child_end >= 0 && spawn(start, child_end, &pid, error);
    if (child_end < 0) *error = std::string("cannot place a unit's socket: fcntl: ") + std::strerror(errno);
    // The parent's copy goes whether or not the spawn worked; while it stayed open, the parent
    // would never read end-of-file.
    if (child_end >= 0) ::close(child_end);
    if (!started) {
        ::close(ends[0]);
        return false;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    // *process is filled in only on success; from here the caller owns the descriptor and has the
    // child to wait for.
    process->pid = pid;
    process->events_fd = ends[0];
    return true;
}

std::string worker_path(bool nec) {
    namespace fs = std::filesystem;
    const char* name = nec ? "mx40gang-unit-nec" : "mx40gang-unit-ibm";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    const fs::path dir = self.parent_path();
    // The running program's own folder wins over the install folder, so a build tree uses the
    // workers built beside it.
    for (const fs::path& candidate : {dir / name, dir / MX40_WORKER_FROM_BIN / name}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
    }
    return "";
}

}  // namespace gang
