// On the PC-9801 the clock series was a bit of a BIOS work byte; here it is a setting.
#include "pc98/add_func.h"

#include <cstdlib>
#include <cstring>

int is8MHz() {
    const char* clock = std::getenv("MXC_PC98_CLOCK");
    return (clock != nullptr && std::strcmp(clock, "8") == 0) ? 1 : 0;
}
