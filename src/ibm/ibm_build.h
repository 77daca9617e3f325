// The IBM PC program's tables: what sets it apart from the PC-9801 program (the shell's build table,
// mx40c/build.h) and its usage text. mxc_ibm runs on them, and so do the tests of its behaviour.
#pragma once

#include "mx40c/build.h"
#include "mx40c/usage.h"

// The program's ways, without its functions (language check, port, rate, -P): ibm_build is these
// with its own functions added, and the shell's tests run on them with stand-ins for the functions.
inline constexpr BuildTable ibm_ways = {
    .is_usmode = nullptr,
    .options_before_open = true,
    .open_port = nullptr,
    .close_port = nullptr,
    .change_baud = nullptr,
    .port_option = nullptr,
    .connect_wait_ms = 300,
    .reconnect_before_link = false,
    .move_command = true,
    .katakana_dump = false,
    .cursor_in_transfers = false,
    .dos_notice = "Type EXIT to return   Marvix-40",
    .dump_read = DumpRead::polled,
};

extern const BuildTable ibm_build;
extern const ProgramUsage ibm_usage;
