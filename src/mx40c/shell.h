// Start-up, options, run modes and the command loop of both programs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mx40c/connect.h"   // remote_on
#include "mx40c/run_mode.h"  // Mode

struct BuildTable;
struct ProgramUsage;

extern std::uint16_t Bps;  // the rate the IBM PC program opens its port with
// The command line being dispatched: up to 129 characters, its line end, the terminating zero.
extern char cmdline[131];
// The response file's name as the '@' option gave it, whole (a longer name is refused, never cut).
extern char Respons_file[4096];
extern int st_f;       // 1 once the response file has been opened (by the '@' option's check)
extern std::FILE* fp;  // the response file, open from the check until it is used up

// A controller's main: the output encoding of the locale; --help, --version or --ports answered
// (0, nothing else done); otherwise the signals installed and run_program, whose status ends the
// program.
int program_main(const BuildTable& build, const ProgramUsage& usage, int ac, char** av);
// The whole program from the Windows check to the end of the command loop; returns the exit status.
int run_program(const BuildTable& build, int ac, char** av);

// 0 all good; 1 after the message of the first bad one. An '@' option opens its response file here
// and keeps it open for gets_respons; a directory, a missing file and a name the system refuses are
// bad options.
int ck_option(int ac, char** av);
int get_cmds(int ac, char** av);  // the number of arguments that are commands
// The next command line of the response file into str (at most 129 characters and "\n"): 0 a line,
// 1 the file cannot be opened or read to its end, 2 exhausted (then closed). Opens Respons_file itself
// only when no '@' option has opened it.
int gets_respons(char* str);
// The -S option of the IBM PC program: stores the rate in Bps; 0 for 4800, 9600, 19200, 38400, else 1.
int change_baud_bps(const char* str);
// The rate in the text of a -S option, read as a conversion to a 32-bit long integer reads it
// (leading white space, one sign, digits up to the first other character): a value beyond the range
// of a long saturates at its end. Then kept to 16 bits, as both programs keep the rate; the ends of
// the range give 65535 and 0, which no rate is, so they are refused and never wrap into a rate.
std::uint16_t baud_value(const char* str);

// Closes the serial port once, when it is open and the program has a close.
void port_close();

// Puts every shell variable back to its start value and closes the response file (for tests).
void shell_reset();
