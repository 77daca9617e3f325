// The PC-9801 program's tables, and the opening of its port that its build table names.
#include "pc98/nec_build.h"

#include <string>

#include "host/console.h"
#include "pc98/nec_baud.h"
#include "pc98/rs232c_2.h"

namespace {

// Supplies what the shell needs to run on the PC-9801: nec_build, made by filling the function
// slots of nec_ways with this driver's open, close and rate change, and the usage text. The port
// opens at 9600 bit/s through rs_init, and a rate change works on the port so opened.
bool open_port() {
    // rs_init doubles each wait of 2 to 4 units of 500 ms, so 2 s. The timer can make 9600 on both
    // clock series: 153600 / 9600 = 16 and 124800 / 9600 = 13.
    if (!rs_init(9600, "N81R", 2, 2)) {
        // At this rate and format, whatever makes rs_init fail has left its cause in this text,
        // without a line end.
        host::err_write(rs_init_error() + "\n");
        return false;
    }
    return true;
}

// Works on a copy, so nec_ways keeps its null functions; constexpr lets the constinit table below
// use it.
constexpr BuildTable with_own_functions(BuildTable table) {
    table.open_port = open_port;
    // No close of its own: at the end reception stops and the port gets its settings back.
    table.close_port = rs_term;
    table.change_baud = change_baud_nec;
    return table;
}

}  // namespace

// constinit has the compiler reject an initialiser that needs run time, so other static
// initialisers can already read the table.
constinit const BuildTable nec_build = with_own_functions(nec_ways);

const ProgramUsage nec_usage = {
    .name = "mxc_nec",
    // Its own lines between the shared ones of mx40c/usage.h.
    .usage =
        std::string("Usage: mxc_nec [-Sbps] [@file] [commands]\n"
                    "The controller of the Marvix-40 device programmer, for the PC-9801 series (Japanese\n"
                    "messages).\n"
                    "\n"
                    "  -Sbps       line rate: 4800, 9600 (the default), 19200 or 38400; on the 8 MHz\n"
                    "              clock series 4800 and 9600 only\n") +
        usage_text::arguments +
        "Options and commands may come in any order; -P and other letters after '-' are ignored.\n" +
        usage_text::run_and_device_commands +
        "  BS BT C D       buffer start address, buffer type, clear, dump\n" + usage_text::file_commands +
        "  MXC_COM1                the serial port: a device (default /dev/ttyS0; DEVICE?pace\n"
        "                          sends at the rate, as a real port), a serial server as\n"
        "                          tcp://HOST:PORT (raw bytes) or rfc2217://HOST:PORT, or\n"
        "                          sim[:OPTIONS] for the built-in simulated unit. A\n"
        "                          server's line keeps the rate's pace (a transfer takes 10\n"
        "                          bits a byte at the rate); SERVER?nopace sends as fast as\n"
        "                          the server takes, for a far end with no pace of its own\n"
        "                          (mx40sim without --pace)\n"
        "  MXC_PC98_CLOCK          8: the machine runs the 8 MHz clock series\n" +
        usage_text::trace_and_locale +
        "                          a Shift-JIS or CP932 codeset gives code page 932 output\n" +
        usage_text::shell_setting,
};
