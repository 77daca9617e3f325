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

#include <signal.h>
#include <sys/stat.h>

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

// What a regular file is at one moment, looked at again later to tell whether a reader in between
// read one whole version of it: a file that is written to, truncated, extended or replaced under its
// name meanwhile is no longer the file the reader began. A pipe or a device has no such identity
// (`regular` false): its size and times say nothing about the data it gives.
struct FileIdentity {
    bool known = false;    // it could be looked at
    bool regular = false;  // a regular file
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};  // the data last written
    timespec changed{};   // the data or the file's own attributes last changed
};

// The identity of the file open on `f` (its descriptor); unknown when it has none.
FileIdentity file_identity(std::FILE* f);
// The identity of the file that `path` names now (links followed, a read alias taken as
// file_open_now takes it); unknown when it names none.
FileIdentity named_identity(const char* path);
// How the file differs from what it was (`was`, from file_identity), in words for a line that
// follows the file's name: "its size went from 16384 to 8017 bytes", "its name now stands for
// another file", "its name was removed", "it was written to", "its attributes changed". `now` is
// the open file looked at again, `named` what its name stands for now (pass `now` when the name is
// not known). Empty when it is the same file with the same data, or when `was` is no regular file.
std::string file_change(const FileIdentity& was, const FileIdentity& now, const FileIdentity& named);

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

// ---- the file of a save
//
// A save to a regular file replaces it only when it is complete: save_open makes a new file beside
// it (same folder, a hidden name ".NAME.mx40-XXXXXX"), with the mode of the file it replaces (and
// its owner and group, where the program may set them); save_commit puts it in the place of the old
// one in one step (a rename, after the flush and sync that put its data on the disk, then a sync of
// the folder); save_close of a save that was not committed removes it, so that a save that fails or
// is cancelled leaves what was there before: the old file, or no file. A symbolic link is followed,
// and the file it leads to is replaced (a link that leads nowhere yet: that file is made). A file
// with other names (hard links) gets a new file under this name only; the other names keep the old
// data.
//
// Written directly, as before, with the data going where the name leads as they come: anything that
// is not a regular file (a named pipe, a character device such as /dev/null or /dev/full, a
// terminal), a file that is the program's standard input, output or error, and a file in a folder
// that cannot take a new one (no write permission there, or a read-only file system) but that can
// itself be written: that one is emptied first and written in place, so a save that fails there
// leaves what it got. A file that cannot be written is refused before anything is made.

// Opens `path` for a save, as file_create_now opens it where the save writes directly; nullptr
// (errno kept, a critical error reported) where it cannot be written. Binary stream, closed on exec.
// One save at a time.
std::FILE* save_open(const char* path);

// The data on the disk (file_commit, textfile.h) and, for a file that replaces another, the file
// in its place under its name. False, with the failure reported through file_failed, when either
// did not happen: the old file is then still there. For a stream that save_open did not open, just
// file_commit.
bool save_commit(std::FILE* f);

// Closes the file of a save; one that was to replace another and was not committed is removed. False
// when the close failed (reported through file_failed).
bool save_close(std::FILE* f);

// True when a write to `f` can raise SIGPIPE: a named pipe or a socket.
bool raises_pipe_signal(std::FILE* f);

// Holds SIGPIPE back on this thread while it lives, when `needed`: a write into a named pipe whose
// reader has gone then fails with EPIPE instead of ending the program, and the SIGPIPE it raised is
// taken away when the holder goes. For the save's own writes only: everything else keeps the
// program's SIGPIPE.
class PipeSignalHeld {
  public:
    explicit PipeSignalHeld(bool needed = true);
    ~PipeSignalHeld();
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  private:
    bool held_;
    sigset_t before_;  // the thread's signal mask before
};

}  // namespace host
