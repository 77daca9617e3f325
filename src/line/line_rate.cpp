// The rate a terminal device runs at, read with the kernel's termios2, which carries the rate itself
// and so also knows rates that have no speed constant. Kept in a file of its own: the kernel's
// <asm/termbits.h> and the C library's <termios.h> both define struct termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "line/line_speed.h"

namespace host {

std::uint32_t tty_rate_bps(int fd) {
#ifdef TCGETS2
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    if ((t.c_cflag & CBAUD) == B0) return 0;
    if (t.c_ospeed != 0) return t.c_ospeed;
#else
    termios t{};
    if (ioctl(fd, TCGETS, &t) != 0) return 0;
#endif
    return speed_bps(t.c_cflag & CBAUD);
}

}  // namespace host
