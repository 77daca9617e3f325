// The file commands: L loads an Intel HEX, Motorola S or binary file into buffer RAM, S saves buffer
// RAM to such a file. The file probes they use are in file_probe.h.
//
// Each handler takes the text after its letter (the format letter H, S or B first, the line end
// included) and returns a result code (by its name in results.h): `command_error` for another format letter
// (nothing printed), `parameter_count_error` for a wrong number of parameters, `parameter_error` for a
// malformed number (and, for a save, a missing file name), `address_error` for a save without an end address
// or with the start above the end, `file_not_found` when the file to load does not exist or a file cannot be
// opened, `quiet_end` when the operator answers no; otherwise the result of the transfer (lfilec.h,
// chkfil.h). A save whose file does not take the data whole when it is closed gives `disk_full`, as a failing
// write during the stream does.
//
// The file is opened under the name as typed and closed on every path. How its name is shown, a name
// longer than a field (load `file_not_found`, save `parameter_error`), the opens that do not wait for
// a named pipe (a save into one nobody reads: `file_not_found`) and a save that replaces a regular
// file only with a complete one (host::save_open) are told in docs/behaviour.md ("File transfer"). A load
// that stops because of its file (lfilec.h, Load_fault) first writes one line to standard error: the name as
// typed, ": " and the cause. Questions are asked only at the prompt (Mode 0): a save asks before it
// overwrites an existing file, and nothing is written to the disk before the operator has said yes to both
// questions. A failing file operation that DOS raised as a critical error sets Handerr_f (host/files.h),
// which the shell then shows in place of the result.
#pragma once

#include <cstdint>

#include "mx40c/file_probe.h"  // isfexist, getfsize

std::uint16_t load_cmd(const char* str);
std::uint16_t save_cmd(const char* str);
