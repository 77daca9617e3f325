// Line speeds: the one table between bit rates and the termios speed constants, used by the
// controller's serial line and by mx40sim's port, and the rate a terminal device runs at.
//
// Speed constants are passed as unsigned (speed_t on Linux), so that this header does not need
// <termios.h>: one of its users reads the rate with the kernel's own termios2, whose header cannot
// be included together with it.
#pragma once

#include <cstdint>

namespace host {

// The termios speed constant of a rate in bit/s; 0 when the system has none for it (0 is B0, "hang
// up", never a rate).
unsigned speed_code(std::uint32_t bps);
// The rate in bit/s of a termios speed constant; 0 for B0 and for a constant not in the table.
std::uint32_t speed_bps(unsigned code);
// The output rate that the terminal device `fd` runs at now, in bit/s, however it was set: by a
// speed constant or, through termios2, at any rate the driver took. 0 when it cannot be read or the
// device is at B0.
std::uint32_t tty_rate_bps(int fd);

}  // namespace host
