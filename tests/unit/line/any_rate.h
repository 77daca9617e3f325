// Sets a terminal device to any rate through the kernel's termios2 (BOTHER), as a program may that
// wants a rate with no speed constant. Kept apart: its header and <termios.h> cannot meet.
#pragma once

#include <cstdint>

namespace testing_lines {

// True when the device took the call (the rate it runs at is then the driver's nearest).
bool set_any_rate(int fd, std::uint32_t bps);

}  // namespace testing_lines
