// Details of the termios serial line that its error texts and tests need.
#pragma once

#include <string>
#include <vector>

namespace host {

// The serial ports of this machine, as /dev paths in natural order (ttyS2 before ttyS10): the entries of
// /sys/class/tty that have a device link, without 8250 slots whose UART type is 0 (no chip there).
std::vector<std::string> serial_ports_here();
// Where serial_ports_here looks instead of /sys/class/tty (tests); empty for the real one.
void set_sysfs_tty_dir_for_test(const std::string& dir);

}  // namespace host
