// Standard streams, direct console output and line input at the prompt.
//
// Every text of the program is UTF-8 in the source. It passes through here and is written in the
// output encoding (UTF-8, or code page 932 when the locale asks for Shift-JIS), so that the bytes on
// each stream are what the operator's terminal expects. The operator's own bytes go out unconverted
// (out_bytes): they are already in the terminal's encoding.
//
// Order: on a terminal the screen must show output in the order the program wrote it, so standard
// output is flushed before anything goes to standard error or straight to the console.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class Stream { out = 1, err = 2, console = 3 };

enum class Encoding { utf8, cp932 };

// Where encoded bytes go and where prompt lines come from. The real one writes to fd 1, fd 2 and the
// controlling terminal (dropped when there is none) and reads the standard input; tests swap in a
// recorder with scripted input.
class ConsoleBackend {
  public:
    virtual ~ConsoleBackend() = default;
    virtual void write(Stream stream, std::string_view bytes) = 0;
    virtual void flush_out() = 0;
    // fgets semantics: at most size-1 bytes, stops after '\n', NUL-terminated. False at end of input.
    virtual bool read_line(char* buf, int size) = 0;
};

// nullptr puts the real streams back.
void set_console_backend(ConsoleBackend* backend);
ConsoleBackend& console_backend();

void set_output_encoding(Encoding e);
Encoding output_encoding();

// UTF-8 text to the output encoding. Characters with no code page 932 form become '?'.
std::string encode_output(std::string_view utf8);

// A byte A0h..DFh of the buffer as the dump's character column shows it, already in the output
// encoding, for out_bytes: in code page 932 the byte itself, A0h included; in UTF-8 the half-width
// katakana U+FF61..U+FF9F for A1h..DFh, and a blank for A0h, which has no character there. Empty for
// any other byte, to which the caller's own rule applies.
std::string katakana_bytes(std::uint8_t byte);

void out_write(std::string_view utf8);
// Bytes that are not the program's own text (what the operator typed, what a file held): written to
// standard output as they came, in every output encoding, never taken for UTF-8.
void out_bytes(std::string_view bytes);
void err_write(std::string_view utf8);
// The same for standard error (a file name in a message).
void err_bytes(std::string_view bytes);
void con_write(std::string_view utf8);  // "WAIT\r", progress lines
void out_flush();

// Output that could not be written (a full disk, a file not open for writing) does not stop the
// run, but it is no success: the first failure of each standard stream is kept with the system's
// reason, and status_after_output, on the way out, flushes standard output and, when either stream
// failed, writes "PROGRAM: write error on standard output: REASON" (or standard error) to standard
// error and gives 1 instead of `status`. A pipe whose reader has gone still ends the program by
// SIGPIPE.
int status_after_output(const char* program, int status);

void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);

// One line from the standard input, with the terminal in its normal line mode with echo. fgets
// semantics: at most size-1 bytes, so a longer line comes out in pieces. False at end of input.
bool in_line(char* buf, int size);
// One line as the PC's line input took it: at most size-1 bytes of it, the rest of a longer line read
// and dropped up to and including its line end, so that the rest never arrives as another line (buf
// then holds no line end). False at end of input.
bool in_line_cut(char* buf, int size);

}  // namespace host
