// The command handlers of the device, buffer and file commands, as the dispatcher calls them. Each
// takes the text after its command letter(s), line end included, and returns a result code.
#pragma once

#include <cstdint>

std::uint16_t tcmd(const char* str);               // T  device select
std::uint16_t bcmd(const char* str);               // B  blank check
std::uint16_t ecmd(const char* str);               // E  erase
std::uint16_t dac_cmd(const char* str, char cmd);  // P, R, V, W with the letter in upper case
std::uint16_t bs_cmd(const char* str);             // BS buffer start address
std::uint16_t bt_cmd(const char* str);             // BT buffer type
std::uint16_t ccmd();                              // C  buffer clear
std::uint16_t dcmd(const char* str);               // D  dump
std::uint16_t mcmd(const char* str);               // M  move (only where the table has it)
std::uint16_t load_cmd(const char* str);           // L  load file
std::uint16_t save_cmd(const char* str);           // S  save file

// The handlers the dispatcher calls, one entry per command; tests swap entries for recorders.
struct CommandHandlers {
    std::uint16_t (*tcmd)(const char*);
    std::uint16_t (*bcmd)(const char*);
    std::uint16_t (*ecmd)(const char*);
    std::uint16_t (*dac_cmd)(const char*, char);
    std::uint16_t (*bs_cmd)(const char*);
    std::uint16_t (*bt_cmd)(const char*);
    std::uint16_t (*ccmd)();
    std::uint16_t (*dcmd)(const char*);
    std::uint16_t (*mcmd)(const char*);
    std::uint16_t (*load_cmd)(const char*);
    std::uint16_t (*save_cmd)(const char*);
};
extern CommandHandlers command_handlers;
// The handlers above, as the programs link them.
extern const CommandHandlers linked_handlers;
