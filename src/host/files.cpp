#include "host/files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "host/system.h"
#include "host/textfile.h"

namespace host {
namespace {

std::atomic<CriticalHandler> g_handler{nullptr};

std::map<std::string, std::string>& read_aliases() {
    static std::map<std::string, std::string> aliases;
    return aliases;
}

bool opens_for_reading_only(const char* mode) {
    return mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
}

}  // namespace

void set_critical_handler(CriticalHandler handler) {
    g_handler.store(handler);
}

int critical_code(int err, FileOp op) {
    switch (err) {
        case EROFS:
            return 0x00;  // write-protected disk
        case ENXIO:
        case ENODEV:
            return 0x01;  // no such unit
        case ENOMEDIUM:
            return 0x02;  // drive not ready
        case EMEDIUMTYPE:
            return 0x07;  // media type not recognised
        case EIO:
            if (op == FileOp::write || op == FileOp::open_write) return 0x0A;  // write fault
            if (op == FileOp::read || op == FileOp::open_read) return 0x0B;    // read fault
            return 0x0C;                                                       // general failure
        case EBUSY:
        case ETXTBSY:
            return 0x0D;  // sharing violation
        case ENOLCK:
            return 0x0E;  // lock violation
        default:
            return -1;
    }
}

void file_failed(int err, FileOp op) {
    int code = critical_code(err, op);
    if (code < 0) return;
    if (CriticalHandler h = g_handler.load()) h(code);  // its answer is always "fail" here
}

std::FILE* file_open(const char* path, const char* mode) {
    std::FILE* f = std::fopen(path, mode);
    if (f == nullptr) {
        int err = errno;
        file_failed(err, opens_for_reading_only(mode) ? FileOp::open_read : FileOp::open_write);
        errno = err;  // the caller may still look at why
        return nullptr;
    }
    // Linux opens a directory for reading (only the reads fail); DOS never opened one.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    // The operator's shell (!) and any other program started from here must not inherit the file.
    ::fcntl(::fileno(f), F_SETFD, FD_CLOEXEC);
    return f;
}

void set_read_alias(const std::string& name, const std::string& path) {
    if (path.empty())
        read_aliases().erase(name);
    else
        read_aliases()[name] = path;
}

namespace {
// A descriptor opened so as not to wait, as a stream whose reads and writes wait as usual (for a
// writer's data, a pipe's reader, a terminal); closed again, errno kept, when it cannot be one.
std::FILE* waiting_stream(int fd, const char* mode) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// The file a load reads for `path`: its alias where it has one.
const char* read_path(const char* path) {
    const auto alias = read_aliases().find(path);
    return alias != read_aliases().end() ? alias->second.c_str() : path;
}
}  // namespace

std::FILE* file_open_now(const char* path, const char* mode) {
    path = read_path(path);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        file_failed(err, FileOp::open_read);
        errno = err;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    return waiting_stream(fd, mode);
}

namespace {

FileIdentity identity_of(int result, const struct stat& st) {
    FileIdentity id;
    if (result != 0) return id;
    id.known = true;
    id.regular = S_ISREG(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileIdentity file_identity(std::FILE* f) {
    const int fd = ::fileno(f);
    struct stat st {};
    return identity_of(fd < 0 ? -1 : ::fstat(fd, &st), st);
}

FileIdentity named_identity(const char* path) {
    struct stat st {};
    return identity_of(::stat(read_path(path), &st), st);
}

std::string file_change(const FileIdentity& was, const FileIdentity& now, const FileIdentity& named) {
    if (!was.regular) return "";
    if (!now.known) return "it can no longer be looked at";
    if (now.size != was.size) {
        return "its size went from " + std::to_string(static_cast<long long>(was.size)) + " to " +
               std::to_string(static_cast<long long>(now.size)) + " bytes";
    }
    if (!named.known) return "its name was removed";
    if (named.device != was.device || named.inode != was.inode) return "its name now stands for another file";
    if (!same_time(now.modified, was.modified)) return "it was written to";
    if (!same_time(now.changed, was.changed)) return "its attributes changed";
    return "";
}

std::FILE* file_create_now(const char* path, const char* mode) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        // ENXIO from a named pipe says only that nobody reads it, not that a unit is missing.
        struct stat st {};
        const bool pipe_without_reader = err == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
        if (!pipe_without_reader) file_failed(err, FileOp::open_write);
        errno = err;
        return nullptr;
    }
    return waiting_stream(fd, mode);
}

// ---- the file of a save

namespace {

// The save under way.
struct PendingSave {
    std::FILE* file = nullptr;
    std::string temporary;  // the new file beside the old; empty when the save writes directly
    std::string target;     // the name it is to take
    bool committed = false;
};

PendingSave g_save;

constexpr int most_links = 40;  // as many as the system follows in one name

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string last_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a chain of symbolic links that starts at `path` ends, whether or not a file is there yet;
// empty when a link cannot be read or the chain does not end.
std::string end_of_links(std::string path) {
    for (int i = 0; i <= most_links; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
        const std::string next(target, static_cast<std::size_t>(n));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    return {};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The program's standard input, output or error: written where it is, never replaced.
bool is_standard_stream(const struct stat& st) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat standard {};
        if (::fstat(fd, &standard) == 0 && same_file(st, standard)) return true;
    }
    return false;
}

// Makes the new file beside `target`, readable and writable by the owner alone until it has the old
// file's mode; a new file gets the mode a created file gets. Its descriptor, or -1 (errno set).
int make_temporary(const std::string& target, bool replaces, std::string* name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string stem = folder_of(target) + "/." + last_part(target).substr(0, 200) + ".mx40-";
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) | random();
        std::string candidate = stem;
        for (int i = 0; i < 6; ++i, bits /= 62) candidate += letters[bits % 62];
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                              replaces ? 0600 : 0666);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// The owner and group of the old file where the program may give them (the group alone, else
// neither), then its mode (set after them: a change of owner clears the set-user-ID bit).
void take_owner_and_mode(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
    }
}

// The rename into the folder on its disk too; the data are there already, so a folder that cannot
// be synced changes nothing the save reports.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) {
    }
    ::close(fd);
}

std::FILE* written_directly(const char* path) {
    return file_create_now(path, "wb");
}

}  // namespace

std::FILE* save_open(const char* path) {
    g_save = {};
    struct stat st {};
    const bool exists = ::stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return written_directly(path);  // the open says why
    if (exists && (!S_ISREG(st.st_mode) || is_standard_stream(st))) return written_directly(path);
    const std::string target = end_of_links(path);
    const std::string name = last_part(target);
    if (target.empty() || name.empty() || name == "." || name == "..") return written_directly(path);
    if (exists) {
        struct stat at {};
        if (::stat(target.c_str(), &at) != 0 || !same_file(at, st)) return written_directly(path);
        // A file that cannot be written is refused as before, with nothing made beside it.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) {
            const int err = errno;
            file_failed(err, FileOp::open_write);
            errno = err;
            return nullptr;
        }
        ::close(probe);
    }
    std::string temporary;
    const int fd = make_temporary(target, exists, &temporary);
    if (fd < 0) {
        const int err = errno;
        // A folder that cannot take a new file: the file is written in place, as it can be.
        if (err == EACCES || err == EPERM || err == EROFS) return written_directly(path);
        file_failed(err, FileOp::open_write);
        errno = err;
        return nullptr;
    }
    if (exists) take_owner_and_mode(fd, st);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = err;
        return nullptr;
    }
    g_save = {f, temporary, target, false};
    set_signal_unlink(temporary.c_str());  // a program ended by a signal leaves no part of it
    return f;
}

bool save_commit(std::FILE* f) {
    {
        PipeSignalHeld held(raises_pipe_signal(f));
        if (!file_commit(f)) return false;
    }
    if (f != g_save.file || g_save.temporary.empty() || g_save.committed) return true;
    if (::rename(g_save.temporary.c_str(), g_save.target.c_str()) != 0) {
        const int err = errno;
        file_failed(err, FileOp::write);
        errno = err;
        return false;
    }
    set_signal_unlink(nullptr);
    g_save.committed = true;
    sync_folder(folder_of(g_save.target));
    return true;
}

bool save_close(std::FILE* f) {
    const bool ours = f == g_save.file;
    const bool discarded = ours && !g_save.temporary.empty() && !g_save.committed;
    bool closed = false;
    {
        PipeSignalHeld held(raises_pipe_signal(f));
        closed = std::fclose(f) == 0;
    }
    const int err = errno;
    if (discarded) ::unlink(g_save.temporary.c_str());
    if (discarded) set_signal_unlink(nullptr);
    if (ours) g_save = {};
    // What a file that is thrown away did not take is no failure of the save's.
    if (!closed && !discarded) file_failed(err, FileOp::write);
    errno = err;
    return closed || discarded;
}

bool raises_pipe_signal(std::FILE* f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

PipeSignalHeld::PipeSignalHeld(bool needed) : held_(needed), before_() {
    if (!held_) return;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before_);
}

PipeSignalHeld::~PipeSignalHeld() {
    if (!held_) return;
    const int err = errno;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    // Held back already before (by a caller's own holder): that one takes it.
    if (sigismember(&before_, SIGPIPE) == 0 && ::sigpending(&pending) == 0 &&
        sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = err;
}

}  // namespace host
