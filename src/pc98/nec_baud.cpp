#include "pc98/nec_baud.h"

#include <cstdint>

#include "host/console.h"
#include "mx40c/shell.h"
#include "pc98/add_func.h"
#include "pc98/rs232c_2.h"

namespace {

// The rate on the open port; a line that refuses it says why.
int set_rate(std::uint16_t bps) {
    if (rs_speed(bps)) return 0;
    host::err_write(rs_init_error() + "\n");
    return 1;
}

}  // namespace

int change_baud_nec(const char* str) {
    const std::uint16_t bps = baud_value(str);
    if (bps == 4800 || bps == 9600) return set_rate(bps);
    // The 8 MHz series' timer clock does not divide evenly into the two high rates.
    if ((bps == 19200 || bps == 38400) && is8MHz() == 0) return set_rate(bps);
    return 1;
}
