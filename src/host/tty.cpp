#include "host/tty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace host {

namespace {

// The terminal and its original settings. The fd and the settings are written once, before any
// signal handler can need them, and only read afterwards, so the handlers may use them.
std::once_flag g_tty_once;
std::atomic<int> g_tty{-1};  // lock-free: the signal handlers read it
static_assert(std::atomic<int>::is_always_lock_free);
termios g_original{};
volatile sig_atomic_t g_have_original = 0;
volatile sig_atomic_t g_command_mode = 0;  // the mode asked for last

void open_tty() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Non-blocking only for the open itself; reads are preceded by poll, writes should wait.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (::tcgetattr(fd, &g_original) == 0) g_have_original = 1;
    g_tty = fd;
}

}  // namespace

int tty_fd() {
    std::call_once(g_tty_once, open_tty);
    return g_tty;
}

int tty_fd_if_open() {
    return g_tty;
}

void tty_write(const char* bytes, unsigned long size) {
    int fd = tty_fd();
    if (fd < 0) return;
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the terminal has gone; direct output is dropped
        }
        bytes += n;
        size -= static_cast<unsigned long>(n);
    }
}

void tty_note_command_mode(bool on) {
    g_command_mode = on ? 1 : 0;
}

bool tty_command_mode_noted() {
    return g_command_mode != 0;
}

void tty_apply_command_mode() {
    const int fd = g_tty;
    if (fd < 0 || !g_have_original) return;
    termios raw = g_original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    // Enter reads as 13 as it did on DOS.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
}

void tty_restore_original() {
    const int fd = g_tty;
    if (fd >= 0 && g_have_original) ::tcsetattr(fd, TCSANOW, &g_original);
}

void tty_reapply_mode() {
    if (g_command_mode) tty_apply_command_mode();
}

}  // namespace host
