// What sets the two programs apart. Each program keeps one constant table of this shape with its
// other tables (ibm/ibm_build.h, pc98/nec_build.h), and its main hands it to program_main; shared
// modules read it and never ask which program they are in.
#pragma once

#include <cstdint>

// How the dump waits for each byte of a row.
enum class DumpRead {
    polled,       // rs_getc polled up to 1001 times, 1 ms apart (about one second)
    driver_wait,  // rs_rbyte, with the driver's own receive wait
};

struct BuildTable {
    // Start-up.
    int (*is_usmode)();        // 1 English, 0 Japanese messages; nullptr: always Japanese
    bool options_before_open;  // options read before the port is opened and the title printed
    bool (*open_port)();       // opens the serial port and discards stale input; false: already reported
    void (*close_port)();      // nullptr: the port stays open when the program ends
    int (*change_baud)(const char* str);  // the -S option: 0 accepted, 1 refused
    std::int16_t* port_option;            // set to 1 by -P (COM2); nullptr: -P is ignored
    unsigned connect_wait_ms;             // pause before the start-up connect sequence
    // Commands.
    bool reconnect_before_link;  // silent connect sequence before every command that uses the link
    bool move_command;           // the M command exists (and is in the command list)
    bool katakana_dump;          // the dump shows bytes A0h..DFh as katakana
    bool cursor_in_transfers;    // transfers hide the text cursor and show it again
    const char* dos_notice;      // printed, without a line end, before the ! shell starts
    // The dump's wait for a byte.
    DumpRead dump_read = DumpRead::polled;
};

// The table of the running program: run_program sets it, nullptr before. Each program keeps its own
// (ibm/ibm_build.h, pc98/nec_build.h); a test that runs a module on its own sets the table of the
// program it stands for.
extern const BuildTable* Build;
