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
    const char* usage;  // from "Usage: " to the settings, each line ended
};

// True after the usage (with the line that says how to open the manual page), the version line or
// the list of ports has been written; the program then ends with status 0. False when none of the
// three words was given.
bool usage_answered(const ProgramUsage& program, int ac, char** av);
