#include "pc98/nec_baud.h"

#include <cstdint>

#include "mx40c/shell.h"
#include "pc98/add_func.h"
#include "pc98/rs232c_2.h"

int change_baud_nec(const char* str) {
    const std::uint16_t bps = baud_value(str);
    if (bps == 4800 || bps == 9600) {
        rs_speed(bps);
        return 0;
    }
    // The 8 MHz series' timer clock does not divide evenly into the two high rates.
    if ((bps == 19200 || bps == 38400) && is8MHz() == 0) {
        rs_speed(bps);
        return 0;
    }
    return 1;
}
