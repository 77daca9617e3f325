// Files and the critical-error hook.
//
// On DOS a failing disk operation could raise a critical error; the program's handler recorded its
// text and the operation failed. Here a failing file operation whose errno DOS would have raised that
// way calls the installed handler with the DOS code, the same as the DOS hook did:
// EROFS 00h, ENXIO or ENODEV 01h, ENOMEDIUM 02h, EMEDIUMTYPE 07h, EIO on write 0Ah, EIO on read 0Bh,
// EBUSY or ETXTBSY 0Dh, ENOLCK 0Eh (EIO on an operation that is neither is the general failure 0Ch).
// ENOENT, EACCES, ENOSPC and the rest are ordinary failures. Opening for reading counts as a read,
// any other open as a write.
#pragma once

#include <cstdio>
#include <string>

namespace host {

enum class FileOp { open_read, open_write, read, write, other };

using CriticalHandler = int (*)(int errval);

void set_critical_handler(CriticalHandler handler);  // nullptr: none installed

// The DOS critical-error code for a failure, or -1 when it is an ordinary failure.
int critical_code(int err, FileOp op);

// Report a failed file operation: calls the handler when critical_code gives a code.
void file_failed(int err, FileOp op);

// fopen that reports its failure through file_failed. Modes as fopen ("r", "rb", "wb", ...). A
// directory is never opened, as on DOS: nullptr with errno EISDIR (an ordinary failure), so that a
// directory never counts as a file that exists. A named pipe opened for reading waits for its writer.
// The file is closed on exec: the ! shell never inherits it.
std::FILE* file_open(const char* path, const char* mode);

// file_open for reading ("r", "rb") that never waits in the open: a named pipe opens at once, and
// without a writer it reads as empty (a writer already waiting in its own open is there). For the
// load commands, whose operator has no key that could end a wait inside an open.
std::FILE* file_open_now(const char* path, const char* mode);

// From here on file_open_now opens `path` whenever it is asked for `name` (written exactly so); an
// empty `path` takes the alias away. For a program that has a load read a copy of a file under the
// file's own name, so that everything the load shows stays as it would be (mx40gang's serial
// numbers).
void set_read_alias(const std::string& name, const std::string& path);

// file_open for writing ("w", "wb"): creates the file or empties it, and never waits in the open.
// A named pipe that nobody reads fails at once, as a file that cannot be created does (nullptr,
// errno ENXIO, an ordinary failure: no critical error); one with a reader opens, and the writes wait
// for the reader as usual. For the save commands, for the same reason as file_open_now.
std::FILE* file_create_now(const char* path, const char* mode);

}  // namespace host
