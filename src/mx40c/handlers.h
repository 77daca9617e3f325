// The command handlers of the device, buffer and file commands, as the dispatcher calls them. Each
// takes the text after its command letter(s), line end included, and returns a result code. The
// handlers themselves are declared by their modules (daccmdc.h, bufcmdc.h, filecmdc.h); handlers.cpp
// wires them.
#pragma once

#include <cstdint>

// The handlers the dispatcher calls, one entry per command; tests swap entries for recorders.
struct CommandHandlers {
    std::uint16_t (*tcmd)(const char*);           // T  device select
    std::uint16_t (*bcmd)(const char*);           // B  blank check
    std::uint16_t (*ecmd)(const char*);           // E  erase
    std::uint16_t (*dac_cmd)(const char*, char);  // P, R, V, W with the letter in upper case
    std::uint16_t (*bs_cmd)(const char*);         // BS buffer start address
    std::uint16_t (*bt_cmd)(const char*);         // BT buffer type
    std::uint16_t (*ccmd)();                      // C  buffer clear
    std::uint16_t (*dcmd)(const char*);           // D  dump
    std::uint16_t (*mcmd)(const char*);           // M  move (only where the table has it)
    std::uint16_t (*load_cmd)(const char*);       // L  load file
    std::uint16_t (*save_cmd)(const char*);       // S  save file
};
extern CommandHandlers command_handlers;
// The handlers above, as the programs link them.
extern const CommandHandlers linked_handlers;
