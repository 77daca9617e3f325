// The two file probes of the file commands and the load: whether a name can be read, and how large
// an open file is. Neither prints; a critical error met on the way sets Handerr_f (host/files.h).
#pragma once

#include <cstdint>
#include <cstdio>

// 1 when `fname` names something that can be opened for reading and is not a directory, else 0. The
// probe does not wait (a FIFO without a writer counts as existing) and keeps nothing open.
int isfexist(const char* fname);

// The size in bytes of the open file, with its position as it was; 0 when the file cannot be
// measured (a pipe), 0xFFFFFFFF for a file larger than that.
std::uint32_t getfsize(std::FILE* fp);
