// --help, --version and --ports (the serial ports of the machine, line/port_list.h) of the
// controllers.
//
// Only these whole words count, wherever they stand among the arguments; the first of them
// decides. Every other argument keeps its meaning ("--helpx", "-help" and "--" are option letters
// like "-X" and are ignored). The answer goes to standard output; nothing else is done: no port is
// opened, nothing is checked. It cannot fail.
#pragma once

#include <string>

struct ProgramUsage {
    const char* name;   // "mxc_ibm"
    std::string usage;  // from "Usage: " to the settings, each line ended
};

// The lines the two controllers' usage texts share, each line ended. Each program's text joins them
// with its own lines in this order (ibm/ibm_build.cpp, pc98/nec_build.cpp): its synopsis and
// options, `arguments`, the line of what is ignored, `run_and_device_commands`, its buffer commands,
// `file_commands`, its port settings, `trace_and_locale`, what the locale gives, `shell_setting`.
namespace usage_text {
extern const char* const arguments;                // @file, commands, --help, --version, --ports
extern const char* const run_and_device_commands;  // the run and its end, T and the device commands
extern const char* const file_commands;            // loads, saves, the system commands, file names
extern const char* const trace_and_locale;         // MXC_TRACE, and the names of the locale settings
extern const char* const shell_setting;            // COMSPEC, SHELL
}  // namespace usage_text

// True after the usage (with the line that says how to open the manual page), the version line or
// the list of ports has been written; the program then ends with status 0. False when none of the
// three words was given.
bool usage_answered(const ProgramUsage& program, int ac, char** av);

// What --ports writes: the serial ports of this machine, one a line (line/port_list.h), on standard
// output, flushed. mx40gang answers its own --ports with it.
void write_ports_listing();
