/*
 * Makes a symbolic link to a pseudo-terminal at a chosen path and takes it away again. A path
 * already in use is taken over only when it holds a link to a /dev/pts entry that no longer
 * exists; anything else is refused and left alone. Removal spares a link that points elsewhere.
 */
#include "sim/pty_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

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
    // symlink() fails with EEXIST whatever stands at the path, a dangling link included, so
    // nothing is overwritten and only that case is looked into further.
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
    if (!is_gone(target)) {
        *error = refused(link, "is a symbolic link to " + target + ", a pseudo-terminal that is still there");
        return false;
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
