// The PC-9801 program's tables: what sets it apart from the IBM PC program (the shell's build table,
// mx40c/build.h) and its usage text. mxc_nec runs on them, and so do the tests of its behaviour.
#pragma once

#include "mx40c/build.h"
#include "mx40c/usage.h"

// The program's ways, without its functions (port, rate): nec_build is these with its own functions
// added, and the shell's tests run on them with stand-ins for the functions. It has no language
// check (always Japanese) and no -P.
inline constexpr BuildTable nec_ways = {
    .is_usmode = nullptr,
    .options_before_open = false,
    .open_port = nullptr,
    .close_port = nullptr,
    .change_baud = nullptr,
    .port_option = nullptr,
    .connect_wait_ms = 200,
    .reconnect_before_link = true,
    .move_command = false,
    .katakana_dump = true,
    .cursor_in_transfers = true,
    .dos_notice = "Type EXIT to return to Marvix-40",
    .dump_read = DumpRead::driver_wait,
};

extern const BuildTable nec_build;
extern const ProgramUsage nec_usage;
