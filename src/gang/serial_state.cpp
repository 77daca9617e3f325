// The serial-state file and durable writes (the contract is in serial_state.h).
#include "gang/serial_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/owned_fd.h"

namespace gang {

namespace {

// Keeps one decimal number in a one-line file and replaces files so that a crash leaves either the
// old content or the new. Writing goes through a temporary file, an fsync, a rename and an fsync
// of the folder, in that order. Reading tells a missing file from a malformed one. Failure texts
// take their reason from errno, so each is built before any clean-up call can change it.
std::string cause(const std::string& path, const char* call) {
    return path + ": " + call + ": " + std::strerror(errno);
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can be opened as a
// directory.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A short write goes on from where it stopped. A return of 0 counts as failure, since retrying it
// could loop forever.
bool write_all(int fd, const std::string& content) {
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_file_durably(const std::string& path, const std::string& content, std::string* error) {
    // The same folder means the same filesystem, which rename needs; the process id keeps two
    // processes off one temporary file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        host::OwnedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) {
            *error = cause(temporary, "cannot create");
            return false;
        }
        // The data must reach the disk before the rename, or a power cut could leave the final
        // name on an incomplete file.
        if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) {
            *error = cause(temporary, "cannot write");
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = cause(path, "cannot rename the temporary file over it");
        ::unlink(temporary.c_str());
        return false;
    }
    const std::string folder = folder_of(path);
    host::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        *error = cause(folder, "cannot flush the folder");
        return false;
    }
    return true;
}

bool read_serial_state(const std::string& path, std::optional<std::uint64_t>* next, std::string* error) {
    next->reset();
    std::ifstream file(path);
    if (!file) {
        if (errno == ENOENT) return true;
        *error = cause(path, "cannot open");
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    const std::string head = "next=";
    std::size_t end = content.find('\n');
    if (end == std::string::npos) end = content.size();
    const std::string digits =
        content.rfind(head, 0) == 0 ? content.substr(head.size(), end - head.size()) : "";
    std::uint64_t value = 0;
    bool good = !digits.empty();
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a last digit 5 gives
        // UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and is refused.
        if (c < '0' || c > '9' || value > (UINT64_MAX - digit) / 10) {
            good = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!good || content.find_first_not_of("\n", end) != std::string::npos) {
        *error = path + ": not a serial-state file (it holds one line, next=N)";
        return false;
    }
    *next = value;
    return true;
}

bool write_serial_state(const std::string& path, std::uint64_t next, std::string* error) {
    return write_file_durably(path, "next=" + std::to_string(next) + "\n", error);
}

}  // namespace gang
