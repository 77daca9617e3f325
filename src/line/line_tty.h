// Details of the termios serial line that its error texts, the choice of a line and tests need.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "line/line.h"

namespace host {

// How an open failure's text ends when the machine has no serial port at all; the caller that knows
// the setting adds what to use instead.
inline constexpr std::string_view no_ports_here = " (no serial ports here)";

// Opens a termios device as a raw 8N1 line, for this program alone. On failure returns nullptr and
// puts in *error a text that begins with the path and names the call, the cause and, where there is
// one, the remedy; the device keeps the settings it had.
std::unique_ptr<Line> open_tty_line(const std::string& path, std::string* error);

// open_tty_line, but the line keeps its own pace: it sends through a window of a UART
// FIFO (16 bytes) whose queue is counted by the clock at the rate set, 10 bits a byte
// (line/line_pace.h), so that a far end that takes everything at once (a pty, a relay) still sees
// what a real port would send, and ESC, CTS and the drivers' waits behave as on one.
std::unique_ptr<Line> open_paced_tty_line(const std::string& path, std::string* error);

// The system console that the device at `path` is, as "/dev/ttyS0", or empty when it is none (or it
// cannot be told). Symbolic links are resolved first, so /dev/serial/by-id names count by the device
// they name; a device counts when its real name, or its device number, is one of those that
// /sys/class/tty/console/active lists (a path that does not resolve counts by its name, /dev/ttyS0 as
// ttyS0). /dev/console itself always counts.
std::string system_console_of(const std::string& path);

}  // namespace host
