// The file commands: L loads an Intel HEX, Motorola S or binary file into buffer RAM, S saves buffer
// RAM to such a file. Each handler takes the text after its letter (the format letter first, line end
// included) and returns a result code.
//
// Not yet available: both answer the command error 0x7000.
#pragma once

#include <cstdint>

std::uint16_t load_cmd(const char* str);
std::uint16_t save_cmd(const char* str);
