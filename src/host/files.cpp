#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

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

std::FILE* file_open_now(const char* path, const char* mode) {
    const auto alias = read_aliases().find(path);
    if (alias != read_aliases().end()) path = alias->second.c_str();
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
    // Only the open was not to wait: the reads wait for the writer's data as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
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
    // Only the open was not to wait: the writes wait for a pipe's reader, a terminal, as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

}  // namespace host
