// Start-up, options, run modes and the command loop of both programs.
#pragma once

#include <cstdint>
#include <cstdio>

struct BuildTable;

// Run mode: 0 prompt, 1 commands from the command line, 2 commands from the response file.
extern int Mode;
extern std::uint16_t Bps;  // the rate the IBM PC program opens its port with
// The command line being dispatched: up to 129 characters, its line end, the terminating zero.
extern char cmdline[131];
extern char Respons_file[4096];
extern int st_f;  // 1 once the response file has been opened
extern std::FILE* fp;

// The whole program from the Windows check to the end of the command loop; returns the exit status.
int run_program(const BuildTable& build, int ac, char** av);

int ck_option(int ac, char** av);  // 0 all good; 1 after the message of the first bad one
int get_cmds(int ac, char** av);   // the number of arguments that are commands
int gets_respons(char* str);       // 0 a line in str, 1 file not opened, 2 exhausted (closed)
// The -S option of the IBM PC program: stores the rate in Bps; 0 for 4800, 9600, 19200, 38400, else 1.
int change_baud_bps(const char* str);

// The connect sequence: remote mode, version, status. mode 0 at start-up (pause, discard, "WAIT"),
// mode 1 silently. Returns a result code.
std::uint16_t remote_on(int mode);

// Closes the serial port once, when it is open and the program has a close.
void port_close();

// Puts every shell variable back to its start value and closes the response file (for tests).
void shell_reset();
