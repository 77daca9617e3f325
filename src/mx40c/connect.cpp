// The connect sequence, and the settling of a line that another controller may have left busy.
#include "mx40c/connect.h"

#include "host/clock.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "mx40c/handler_kit.h"
#include "mx40c/mx40same.h"
#include "mx40c/serial.h"

namespace {

// The line at start-up, as another controller may have left it.
constexpr unsigned quiet_ms = 100;         // no byte for this long: the unit has said what it will say
constexpr unsigned busy_watch_ms = 1000;   // still sending after this long: the unit is at work
constexpr unsigned drain_most_ms = 10000;  // what is on its way after the cancel, at any rate

// Throws away what comes until the line has been quiet for quiet_ms; false when it was not within
// `most_ms`.
bool quiet_within(unsigned most_ms) {
    for (unsigned waited = 0; waited < most_ms; waited += quiet_ms) {
        host::delay_ms(quiet_ms);
        if (rs_len() == 0) return true;
        rs_throw();
    }
    return false;
}

// The start-up found bytes on the line: a late answer of the unit's to another controller (a
// cancel's 34), or a unit still sending a save or a dump that a controller which has gone (killed,
// or turned off a server) asked for, whose bytes would be taken for the answers to the connect
// sequence, and while it sends it hears no request. A unit that is still sending once the line
// should have been quiet gets the cancel, as the operator's ESC would stop it, and what is still on
// its way (a pseudo-terminal or a relay holds kilobytes) is thrown away until the line is quiet.
void settle_line() {
    if (quiet_within(busy_watch_ms)) return;
    send_cancel();
    quiet_within(drain_most_ms);
    rs_throw();
}

}  // namespace

std::uint16_t remote_on(int mode) {
    if (mode == 0) {
        host::delay_ms(Build->connect_wait_ms);
        // A line that brought nothing in the pause is quiet, and the start-up costs no more.
        const bool heard = rs_len() > 0;
        rs_throw();
        show_wait();
        if (heard) settle_line();
    }
    std::uint16_t r = comu_on();
    if (r != 0) return r;
    r = comu_vr(sysrom_ver);
    if (r != 0) return r;
    return read_status();
}
