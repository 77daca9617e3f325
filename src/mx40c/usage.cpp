#include "mx40c/usage.h"

#include <cstring>
#include <string>

#include "host/console.h"
#include "host/manual_page.h"
#include "line/port_list.h"

#ifndef MX40_VERSION
#error "MX40_VERSION: the project's version, set by the build"
#endif

namespace usage_text {

const char* const arguments =
    "  @file       run the commands of a response file, one a line\n"
    "  commands    commands with their parameters, without blanks: T27 W0,7FFF Q\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --ports     list the serial ports of this machine, one a line, and exit\n";

const char* const run_and_device_commands =
    "Without a Q the run goes on at the prompt MXC>. Exit status: 0 after Q or the end of\n"
    "input, 1 after a failure (in a run from the command line or a response file, the first).\n"
    "\n"
    "Commands (? at the prompt lists them):\n"
    "  T code          select the device by its code (see the manual); T shows it\n"
    "  B W P R V E     blank check, write, program, read, verify, erase the device\n";

const char* const file_commands =
    "  LH LS LB        load an Intel HEX, Motorola S or binary file: LHfile[,offset]\n"
    "  SH SS SB        save buffer RAM likewise: SHfile,start,end[,offset]\n"
    "  ? ! K Z Q       list the commands, shell, pause, buzzer, quit\n"
    "A file name has at most 79 characters (blanks before it count), and only its\n"
    "first word counts: a blank ends it.\n"
    "\n"
    "Settings:\n";

const char* const trace_and_locale =
    "  MXC_TRACE               a file that receives a trace of the link, appended to\n"
    "  LC_ALL, LC_MESSAGES, LANG\n";

const char* const shell_setting = "  COMSPEC, SHELL          the shell of the ! command\n";

}  // namespace usage_text

void write_ports_listing() {
    host::out_write(host::ports_listing());
    host::out_flush();
}

bool usage_answered(const ProgramUsage& program, int ac, char** av) {
    for (int i = 1; i < ac; ++i) {
        if (std::strcmp(av[i], "--help") == 0) {
            host::out_write(program.usage);
            host::out_write("\nManual: ");
            // A path is the file system's bytes, not a text of the program's.
            host::out_bytes(host::manual_command(program.name));
            host::out_write("\n");
        } else if (std::strcmp(av[i], "--version") == 0) {
            host::out_write(std::string(program.name) + " " MX40_VERSION " (Marvix Controler V1.00)\n");
        } else if (std::strcmp(av[i], "--ports") == 0) {
            write_ports_listing();
        } else {
            continue;
        }
        host::out_flush();
        return true;
    }
    return false;
}
