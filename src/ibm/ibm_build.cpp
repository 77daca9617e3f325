// The IBM PC program's tables, and the opening of its port that its build table names.
#include "ibm/ibm_build.h"

#include <string>

#include "host/console.h"
#include "ibm/comport.h"
#include "ibm/int14.h"
#include "ibm/us_or_jp.h"
#include "mx40c/serial.h"
#include "mx40c/shell.h"

namespace {

// The port that -P and MX40 choose, at the rate of the options; stale input is dropped.
bool open_port() {
    // With -P, if_comport gives 2 and the base is 0x2F8; with MX40=3 and no -P, getcomp gives 0,
    // so COM1 and 0x3F8. The base is only stored here, as rsOpen picks its line by the COM number.
    Rs_port = static_cast<std::int16_t>(com(if_comport()));
    if (!rsOpen(if_comport(), Bps)) {
        // A copy, so that the line end added below does not alter the driver's stored text.
        std::string text = rs_open_error();
        // The empty test must come first, as back() on an empty string is undefined.
        if (text.empty() || text.back() != '\n') text += "\n";
        host::err_write(text);
        return false;
    }
    // Reception is already running once rsOpen returns, so bytes may be in the ring before the
    // first request; left there, they would be read as its answer.
    rs_throw();
    return true;
}

// Works on a copy, so ibm_ways keeps its null functions for the tests to fill in.
constexpr BuildTable with_own_functions(BuildTable table) {
    table.is_usmode = is_USMODE;
    table.open_port = open_port;
    table.close_port = rsClose;
    table.change_baud = change_baud_bps;
    // A pointer rather than a value: if_comport reads Poption when open_port runs, so the option
    // must be stored there before that.
    table.port_option = &Poption;
    return table;
}

}  // namespace

// constinit makes the build fail if this ever needs run-time initialisation, so static
// initialisers elsewhere can rely on it.
constinit const BuildTable ibm_build = with_own_functions(ibm_ways);

// Joined at run time, unlike ibm_build, so another file's static initialiser must not read it.
const ProgramUsage ibm_usage = {
    .name = "mxc_ibm",
    // Its own lines between the shared ones of mx40c/usage.h.
    .usage = std::string("Usage: mxc_ibm [-P] [-Sbps] [@file] [commands]\n"
                         "The controller of the Marvix-40 device programmer, for IBM PC compatibles.\n"
                         "\n"
                         "  -P          use COM2 instead of COM1\n"
                         "  -Sbps       line rate: 4800, 9600 (the default), 19200 or 38400\n") +
             usage_text::arguments +
             "Options and commands may come in any order; other letters after '-' are ignored.\n" +
             usage_text::run_and_device_commands +
             "  BS BT C D M     buffer start address, buffer type, clear, dump, move\n" +
             usage_text::file_commands +
             "  MXC_COM1, MXC_COM2      what COM1 and COM2 are: a device (default /dev/ttyS0 and\n"
             "                          /dev/ttyS1; DEVICE?pace sends at the rate, as a real port),\n"
             "                          a serial server as tcp://HOST:PORT (raw bytes) or\n"
             "                          rfc2217://HOST:PORT, or sim[:OPTIONS] for the built-in\n"
             "                          simulated unit. A server's line keeps the rate's pace\n"
             "                          (a transfer takes 10 bits a byte at the rate);\n"
             "                          SERVER?nopace sends as fast as the server takes, for a\n"
             "                          far end with no pace of its own (mx40sim without --pace)\n"
             "  MX40                    2 uses COM2, as -P does\n" +
             usage_text::trace_and_locale +
             "                          a Japanese locale gives Japanese messages; a Shift-JIS or\n"
             "                          CP932 codeset gives code page 932 output\n" +
             usage_text::shell_setting,
};
