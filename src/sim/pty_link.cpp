#include "sim/pty_link.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace sim {

namespace {

// The target of the symbolic link `path`, or empty when it is none (errno says why).
std::string link_target(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // A result that fills the buffer may have been cut short, so it counts as no target.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return "";
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// "/dev/pts/" and a number: a link that an mx40sim makes.
bool names_a_pty(std::string_view target) {
    constexpr std::string_view pts = "/dev/pts/";
    if (!target.starts_with(pts) || target.size() == pts.size()) return false;
    return target.substr(pts.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_gone(const std::string& path) {
    struct stat st {};
    // Only ENOENT counts as gone; after any other failure, such as a directory that may not be
    // searched, the target is taken to be still there.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The names in the folder `path` that are numbers (processes in /proc, descriptors in a fd folder).
std::vector<std::string> numbered_entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos)
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The first line of a small file, "" when it cannot be read.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// True when the process's descriptor `fd` holds the pty `number`: its slave, or its master (an open
// of the multiplexer whose fdinfo names the pty's index).
bool holds_pty(const std::string& process, const std::string& fd, const std::string& pty,
               std::string_view number) {
    const std::string target = link_target(process + "/fd/" + fd);
    if (target == pty) return true;
    if (target != "/dev/ptmx" && target != "/dev/pts/ptmx") return false;
    std::ifstream info(process + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("tty-index:", 0) != 0) continue;
        const std::size_t digits = line.find_first_of("0123456789");
        return digits != std::string::npos && std::string_view(line).substr(digits) == number;
    }
    return false;
}

// Who holds the pty `pty` open (either side), as "process 1234 (name)", or "" when no process does.
// An mx40sim is named as such.
std::string holder_of(const std::string& pty) {
    const std::string_view number = std::string_view(pty).substr(std::string_view("/dev/pts/").size());
    // Another user's processes cannot be looked into: their pty counts as held.
    struct stat st {};
    if (::stat(pty.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return "a process of another user";
    for (const std::string& pid : numbered_entries("/proc")) {
        const std::string process = "/proc/" + pid;
        for (const std::string& fd : numbered_entries(process + "/fd")) {
            if (!holds_pty(process, fd, pty, number)) continue;
            const std::string name = first_line(process + "/comm");
            if (name == "mx40sim") return "another mx40sim (process " + pid + ")";
            return "process " + pid + (name.empty() ? "" : " (" + name + ")");
        }
    }
    return "";
}

std::string refused(const std::string& link, const std::string& what) {
    return "--link=" + link + ": " + link + " " + what +
           "; left as it is (remove it, or choose another path)";
}

std::string call_failed(const std::string& link, const char* call) {
    return "--link=" + link + ": cannot make the link: " + call + ": " + std::strerror(errno);
}

// Puts a new link in the place of the stale one in one step, so that PATH is never missing.
bool replace_stale(const std::string& link, const std::string& pty, std::string* error) {
    // The name sits beside the link, so the rename stays in one directory, and the process number
    // keeps two running simulators apart. The unlink clears a leftover of the same name, on which
    // symlink() would fail.
    const std::string fresh = link + ".mx40sim-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(pty.c_str(), fresh.c_str()) != 0) {
        *error = call_failed(link, "symlink");
        return false;
    }
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        *error = call_failed(link, "rename");
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool make_pty_link(const std::string& link, const std::string& pty, std::string* error) {
    if (::symlink(pty.c_str(), link.c_str()) == 0) return true;
    if (errno != EEXIST) {
        *error = call_failed(link, "symlink");
        return false;
    }
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0) {
        *error = call_failed(link, "lstat");
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        *error = refused(link, "exists and is not a symbolic link");
        return false;
    }
    const std::string target = link_target(link);
    if (!names_a_pty(target)) {
        *error = refused(link, "is a symbolic link to " + target + ", not to a pseudo-terminal");
        return false;
    }
    // The link of an mx40sim that was killed outright: its pty has gone, or the system has given
    // the number out again, to this mx40sim or to a pty that nobody holds open. A pty that a process
    // holds (another mx40sim serving it, a terminal) keeps its link.
    if (target == pty) return true;
    if (!is_gone(target)) {
        if (const std::string holder = holder_of(target); !holder.empty()) {
            *error = refused(link, "is a symbolic link to " + target + ", a pseudo-terminal that " + holder +
                                       " holds open");
            return false;
        }
    }
    return replace_stale(link, pty, error);
}

void remove_pty_link(const std::string& link, const std::string& pty) {
    struct stat st {};
    // Another process may have put its own link here since, so the target is compared before the
    // unlink.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && link_target(link) == pty)
        ::unlink(link.c_str());
}

}  // namespace sim
