// The file commands: L loads an Intel HEX, Motorola S or binary file into buffer RAM, S saves buffer
// RAM to such a file; and the two file probes they use.
//
// Each handler takes the text after its letter (the format letter H, S or B first, the line end
// included) and returns a result code: 0x7000 for another format letter (nothing printed), 0x5200
// for a wrong number of parameters, 0x5000 for a malformed number (and, for a save, a missing file
// name), 0x5100 for a save without an end address or with the start above the end, 0x8000 when the
// file to load does not exist or a file cannot be opened, 0xFD when the operator answers no;
// otherwise the result of the transfer (lfilec.h, chkfil.h). A save whose file does not take the
// data whole when it is closed gives 0xB000 (disk full), as a failing write during the stream does.
//
// The file is opened under the name as typed and shown with a to z upper-cased, its other bytes as
// typed; it is closed on every path. A name longer than the 79 characters a field holds is refused
// as no name would be (load 0x8000, save 0x5000): cut, it would name another file. The file to load
// is opened without waiting for a named pipe's writer; one without a writer reads as empty. The file
// to save into is opened without waiting too: a named pipe that nobody reads gives 0x8000 at once, as
// a file that cannot be created. A save to a regular file writes a new file beside it and puts it in
// the old one's place only once it is complete (host::save_open): a save that fails or is cancelled
// leaves the old file, or no file, as it was. A load that stops because of its file (lfilec.h, Load_fault)
// first writes one line to standard error: the name as typed, ": " and the cause.
// Questions are asked only at the prompt (Mode 0): a save asks before it overwrites an existing file,
// and nothing is written to the disk before the operator has said yes to both questions. A failing
// file operation that DOS raised as a critical error sets Handerr_f (host/files.h), which the shell
// then shows in place of the result.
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
