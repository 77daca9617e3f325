// Which handler serves each command the dispatcher routes, and the module it comes from. This table is
// the one place where the commands are wired.
#include "mx40c/handlers.h"

#include "mx40c/bufcmdc.h"
#include "mx40c/daccmdc.h"
#include "mx40c/filecmdc.h"

const CommandHandlers linked_handlers = {
    .tcmd = tcmd,          // daccmdc: T  device select
    .bcmd = bcmd,          // daccmdc: B  blank check
    .ecmd = ecmd,          // daccmdc: E  erase
    .dac_cmd = dac_cmd,    // daccmdc: W, R, P, V  write, read, program, compare
    .bs_cmd = bs_cmd,      // bufcmdc: BS buffer start address
    .bt_cmd = bt_cmd,      // bufcmdc: BT buffer type
    .ccmd = ccmd,          // bufcmdc: C  buffer clear
    .dcmd = dcmd,          // bufcmdc: D  dump
    .mcmd = mcmd,          // bufcmdc: M  move (only where the program's table has it)
    .load_cmd = load_cmd,  // filecmdc: L  load file
    .save_cmd = save_cmd,  // filecmdc: S  save file
};

CommandHandlers command_handlers = linked_handlers;
