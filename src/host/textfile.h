// Reading and writing the files of the load and save commands as DOS did: text files in its text
// mode, binary files byte for byte, always through the buffered stream so that no byte costs a
// system call of its own.
//
// DOS text mode, as the transfers need it:
//   reading drops every CR and ends at a Ctrl-Z (1Ah) as if the file ended there (the Ctrl-Z and
//   whatever follows it are never read);
//   writing turns every LF into CR LF.
// The stream itself is opened in binary mode ("rb", "wb"); the translation is done here.
//
//   text_read_line  one line, or the next part of a line longer than the caller's limit
//   text_at_end     whether a text read would find nothing more
//   text_write      text out with its LF as CR LF
//   binary_write    a block out, on the disk before it returns
//   file_commit     everything written so far on the disk (flushed, and synced where the file can be)
//
// Failures: a read error ends the text like the end of the file; a failed write or commit gives
// false. Either way the errno that made it fail goes to host::file_failed first, so that the errors
// DOS raised as critical errors set the critical-error flag (files.h), and errno is kept for the
// caller.
#pragma once

#include <cstddef>
#include <cstdio>

namespace host {

// Reads the next line of a text file into `buf`: at most `max_chars` characters of text, then its LF
// when the LF comes right after them (so `buf` needs room for max_chars + 2 bytes). A longer line is
// handed out in parts of max_chars characters, the last part with the LF; a last line without a line
// end comes without one. `buf` is always NUL-terminated. Returns the number of bytes stored, 0 at the
// end of the text (or at a read error).
int text_read_line(std::FILE* f, char* buf, int max_chars);

// True when the next text read would give nothing: only CRs, or nothing, before the end of the file
// or a Ctrl-Z. The position stays as far as a text read is concerned.
bool text_at_end(std::FILE* f);

// Writes `text` (NUL-terminated) with each LF as CR LF. Buffered: a failure may surface only at a
// later write or at file_commit.
bool text_write(std::FILE* f, const char* text);

// Writes `n` bytes unchanged and hands them to the system at once, so that a disk that cannot take
// them is found at this block. False when fewer than `n` bytes went out.
bool binary_write(std::FILE* f, const void* data, std::size_t n);

// Flushes the stream and syncs the file to its disk, where the file supports syncing (a terminal, a
// pipe or /dev/full does not, and is only flushed). False when the data did not all reach the disk.
bool file_commit(std::FILE* f);

}  // namespace host
