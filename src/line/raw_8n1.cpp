// Raw 8N1 on a terminal device, read back after it is set.
#include "line/raw_8n1.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "line/line_speed.h"

namespace host {

namespace {

std::string call_error(const std::string& path, const char* what, const char* call, int err) {
    return path + ": " + what + ": " + call + ": " + std::strerror(err);
}

// The settings of raw 8N1 that did not stick, by name; empty when all did.
std::string unstuck_settings(const termios& want, const termios& got) {
    struct Check {
        tcflag_t termios::*field;
        tcflag_t mask;
        const char* name;
    };
    // The CRTSCTS entry takes its wording from what was asked for, so a driver that turns the flag
    // on unasked is named as "no CRTSCTS".
    const Check checks[] = {
        {&termios::c_cflag, CSIZE, "8 data bits"},
        {&termios::c_cflag, PARENB, "no parity"},
        {&termios::c_cflag, CSTOPB, "1 stop bit"},
        {&termios::c_cflag, CRTSCTS, (want.c_cflag & CRTSCTS) ? "CRTSCTS" : "no CRTSCTS"},
        {&termios::c_cflag, CLOCAL | CREAD, "CLOCAL and CREAD"},
        {&termios::c_cflag, HUPCL, "no HUPCL"},
        {&termios::c_iflag, IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK, "raw input"},
        {&termios::c_oflag, OPOST, "raw output"},
        {&termios::c_lflag, ICANON | ECHO | ISIG | IEXTEN, "non-canonical mode"},
    };
    std::string names;
    // The XOR leaves the bits that differ and the mask keeps one setting's: CS7 read back for CS8
    // names only "8 data bits".
    for (const Check& c : checks)
        if (((want.*c.field) ^ (got.*c.field)) & c.mask)
            names += (names.empty() ? "" : ", ") + std::string(c.name);
    // Checked even when no rate was asked for: `want` then carries the rate the device had.
    if (cfgetospeed(&want) != cfgetospeed(&got) || cfgetispeed(&want) != cfgetispeed(&got))
        names +=
            (names.empty() ? "the rate " : ", the rate ") + std::to_string(speed_bps(cfgetospeed(&want)));
    return names;
}

termios raw_from(const termios& from, const Raw8n1& want, speed_t code) {
    termios raw = from;
    cfmakeraw(&raw);
    // cfmakeraw clears IXON but neither of these, and it leaves CSTOPB, CRTSCTS and HUPCL alone,
    // so they are cleared by hand.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    if (want.hardware_flow) raw.c_cflag |= CRTSCTS;
    // Set after cfmakeraw, which may put in a blocking VMIN. With both 0, a read of 0 bytes can
    // mean just that nothing has arrived.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (code != 0) {
        cfsetispeed(&raw, code);
        cfsetospeed(&raw, code);
    }
    return raw;
}

}  // namespace

bool set_raw_8n1(int fd, const std::string& path, const Raw8n1& want, termios* original, std::string* error) {
    // Looked up before the device is touched, so an unknown rate changes nothing. Code 0 keeps the
    // rate when bps is 0 and is the failure below for any other bps.
    const speed_t code = want.bps != 0 ? speed_code(want.bps) : 0;
    if (want.bps != 0 && code == 0) {
        *error =
            path + ": cannot set the rate " + std::to_string(want.bps) + ": not a rate this system knows";
        return false;
    }
    termios before{};
    if (tcgetattr(fd, &before) != 0) {
        *error = errno == ENOTTY ? call_error(path, "not a serial port", "tcgetattr", errno)
                                 : call_error(path, "cannot read the settings", "tcgetattr", errno);
        return false;
    }
    const termios raw = raw_from(before, want, code);
    // tcsetattr succeeds when it could make any of the changes, hence the read back and comparison
    // below.
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        *error = call_error(path, "cannot set raw 8N1", "tcsetattr", errno);
        // Comes after the text is built, since this call may overwrite errno.
        tcsetattr(fd, TCSANOW, &before);
        return false;
    }
    termios back{};
    if (tcgetattr(fd, &back) != 0) {
        *error = call_error(path, "cannot read the settings", "tcgetattr", errno);
        tcsetattr(fd, TCSANOW, &before);
        return false;
    }
    const std::string unstuck = unstuck_settings(raw, back);
    if (!unstuck.empty()) {
        *error = path + ": raw 8N1 did not stick: " + unstuck;
        tcsetattr(fd, TCSANOW, &before);
        return false;
    }
    *original = before;
    // Written on success only: after false there is nothing in it to restore from.
    return true;
}

termios without_hangup(termios settings) {
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    return settings;
}

bool is_pty_slave(int fd) {
    // Linux gives the slaves of its pseudo-terminals majors 136 to 143 (/dev/pts).
    struct stat st {};
    // st_rdev has a meaning only for device files, hence the S_ISCHR test. A failed fstat gives
    // false, as does /dev/ttyS0 with its major 4.
    constexpr unsigned first_pty_slave_major = 136, last_pty_slave_major = 143;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= first_pty_slave_major &&
           major(st.st_rdev) <= last_pty_slave_major;
}

}  // namespace host
