// The PC-9801 program's tables, and the opening of its port that its build table names.
#include "pc98/nec_build.h"

#include <string>

#include "host/console.h"
#include "pc98/nec_baud.h"
#include "pc98/rs232c_2.h"

namespace {

bool open_port() {
    if (!rs_init(9600, "N81R", 2, 2)) {
        host::err_write(rs_init_error() + "\n");
        return false;
    }
    return true;
}

constexpr BuildTable with_own_functions(BuildTable table) {
    table.open_port = open_port;
    // No close of its own: at the end reception stops and the port gets its settings back.
    table.close_port = rs_term;
    table.change_baud = change_baud_nec;
    return table;
}

}  // namespace

constinit const BuildTable nec_build = with_own_functions(nec_ways);

const ProgramUsage nec_usage = {
    .name = "mxc_nec",
    .usage =
        "Usage: mxc_nec [-Sbps] [@file] [commands]\n"
        "The controller of the Marvix-40 device programmer, for the PC-9801 series (Japanese\n"
        "messages).\n"
        "\n"
        "  -Sbps       line rate: 4800, 9600 (the default), 19200 or 38400; on the 8 MHz\n"
        "              clock series 4800 and 9600 only\n"
        "  @file       run the commands of a response file, one a line\n"
        "  commands    commands with their parameters, without blanks: T27 W0,7FFF Q\n"
        "  --help      show this help and exit\n"
        "  --version   show the version and exit\n"
        "  --ports     list the serial ports of this machine, one a line, and exit\n"
        "Options and commands may come in any order; -P and other letters after '-' are ignored.\n"
        "Without a Q the run goes on at the prompt MXC>. Exit status: 0 after Q or the end of\n"
        "input, 1 after a failure (in a run from the command line or a response file, the first).\n"
        "\n"
        "Commands (? at the prompt lists them):\n"
        "  T code          select the device by its code (see the manual); T shows it\n"
        "  B W P R V E     blank check, write, program, read, verify, erase the device\n"
        "  BS BT C D       buffer start address, buffer type, clear, dump\n"
        "  LH LS LB        load an Intel HEX, Motorola S or binary file: LHfile[,offset]\n"
        "  SH SS SB        save buffer RAM likewise: SHfile,start,end[,offset]\n"
        "  ? ! K Z Q       list the commands, shell, pause, buzzer, quit\n"
        "A file name has at most 79 characters (blanks before it count), and only its\n"
        "first word counts: a blank ends it.\n"
        "\n"
        "Settings:\n"
        "  MXC_COM1                the serial port: a device (default /dev/ttyS0; DEVICE?pace\n"
        "                          sends at the rate, as a real port), a serial server as\n"
        "                          tcp://HOST:PORT (raw bytes) or rfc2217://HOST:PORT, or\n"
        "                          sim[:OPTIONS] for the built-in simulated unit. A\n"
        "                          server's line keeps the rate's pace (a transfer takes 10\n"
        "                          bits a byte at the rate); SERVER?nopace sends as fast as\n"
        "                          the server takes, for a far end with no pace of its own\n"
        "                          (mx40sim without --pace)\n"
        "  MXC_PC98_CLOCK          8: the machine runs the 8 MHz clock series\n"
        "  MXC_TRACE               a file that receives a trace of the link, appended to\n"
        "  LC_ALL, LC_MESSAGES, LANG\n"
        "                          a Shift-JIS or CP932 codeset gives code page 932 output\n"
        "  COMSPEC, SHELL          the shell of the ! command\n",
};
