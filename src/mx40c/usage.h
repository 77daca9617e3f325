// --help, --version and --ports (the serial ports of the machine, host/port_list.h) of the
// controllers.
//
// Only these whole words count, wherever they stand among the arguments; the first of them
// decides. Every other argument keeps its meaning ("--helpx", "-help" and "--" are option letters
// like "-X" and are ignored). The answer goes to standard output; nothing else is done: no port is
// opened, nothing is checked. It cannot fail.
#pragma once

#include <functional>
#include <string>

struct ProgramUsage {
    const char* name;   // "mxc_ibm"
    const char* usage;  // from "Usage: " to the settings, each line ended
};

// True after the usage (with the line that says how to open the manual page), the version line or
// the list of ports has been written; the program then ends with status 0. False when none of the
// three words was given.
bool usage_answered(const ProgramUsage& program, int ac, char** av);

// Where the build puts things, for finding the manual page of a program.
struct ManualPlaces {
    std::string bin_dir;       // the folder the install puts the programs in
    std::string man_dir;       // the folder of man1/ that the install puts the pages in
    std::string man_from_bin;  // man_dir relative to bin_dir ("../share/man")
    std::string source_pages;  // the folder of the pages in the source tree the build came from
};

// The command that opens the manual page of program `name` from `program_dir`, the folder the running
// program is in (empty when it is not known). In order:
//   - the program is the installed one (in bin_dir) and its page is installed: "man NAME";
//   - the page lies where an install would put it beside the program's folder (an install under
//     another prefix, or a copy of one): "man -l PATH";
//   - the page is in the source tree (a program run from its build tree): "man -l PATH";
//   - none of these: "man NAME", with a word that the page was not found.
// `exists` says whether a file is there.
std::string manual_command(const std::string& name, const std::string& program_dir,
                           const ManualPlaces& places, const std::function<bool(const std::string&)>& exists);
