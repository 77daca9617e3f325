// Details of the termios serial line that its error texts, the choice of a line and tests need.
#pragma once

#include <string>
#include <vector>

namespace host {

// The serial ports of this machine, as /dev paths in natural order (ttyS2 before ttyS10): the ports of
// host/port_list.h, which says what counts as one.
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
