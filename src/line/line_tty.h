// Details of the termios serial line that its error texts, the choice of a line and tests need.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "line/line.h"

namespace host {

// open_tty_line (line/line.h), but the line keeps its own pace: it sends through a window of a UART
// FIFO (16 bytes) whose queue is counted by the clock at the rate set, 10 bits a byte
// (line/line_pace.h), so that a far end that takes everything at once (a pty, a relay) still sees
// what a real port would send, and ESC, CTS and the drivers' waits behave as on one.
std::unique_ptr<Line> open_paced_tty_line(const std::string& path, std::string* error);

// What set_byte_on_signal set: a byte 0 to 255, or -1 for none. Async-signal-safe, for the other
// lines' signal cleanup.
int byte_on_signal();

// The serial ports of this machine, as /dev paths in natural order (ttyS2 before ttyS10): the ports of
// line/port_list.h, which says what counts as one.
std::vector<std::string> serial_ports_here();
// The system console that the device at `path` is, as "/dev/ttyS0", or empty when it is none (or it
// cannot be told). Symbolic links are resolved first, so /dev/serial/by-id names count by the device
// they name; a device counts when its real name, or its device number, is one of those that
// /sys/class/tty/console/active lists (a path that does not resolve counts by its name, /dev/ttyS0 as
// ttyS0). /dev/console itself always counts.
std::string system_console_of(const std::string& path);
// Where serial_ports_here, the port lister and system_console_of look instead of /sys/class/tty
// (tests); empty for the real one. While it is set the lister finds no /dev/serial names.
void set_sysfs_tty_dir_for_test(const std::string& dir);

}  // namespace host
