/*
 * Swaps both rates within the device's current settings, so its other modes stay.
 */
#include "any_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace testing_lines {

bool set_any_rate(int fd, std::uint32_t bps) {
#ifdef TCGETS2
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // Old speed bits left set would mix with the BOTHER or-ed in next.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = bps;
    t.c_ispeed = bps;
    return ioctl(fd, TCSETS2, &t) == 0;
#else
    (void)fd;
    (void)bps;
    // Without termios2 the device stays untouched.
    return false;
#endif
}

}  // namespace testing_lines
