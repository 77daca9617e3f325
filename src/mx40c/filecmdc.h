// The file commands: L loads an Intel HEX, Motorola S or binary file into buffer RAM, S saves buffer
// RAM to such a file; and the two file probes they use.
//
// Not yet available: both commands answer the command error 0x7000.
#pragma once

#include <cstdint>
#include <cstdio>

std::uint16_t load_cmd(const char* str);
std::uint16_t save_cmd(const char* str);
// 1 when `fname` names something that can be opened for reading and is not a directory, else 0. The
// probe does not wait (a FIFO without a writer counts as existing) and keeps nothing open.
int isfexist(const char* fname);

// The size in bytes of the open file, with its position as it was; 0 when the file cannot be
// measured (a pipe), 0xFFFFFFFF for a file larger than that.
std::uint32_t getfsize(std::FILE* fp);
