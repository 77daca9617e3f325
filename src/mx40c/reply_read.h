// Reading what the unit sends, below the requests of comunic and the cancel of mx40same: one byte
// of a raw stream, a status line checked before its fields are read, and the words the cause lines
// show it in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One byte of a raw stream from the unit (the dump, a binary save), waited for as the program reads
// bytes: with the driver's own wait where the build table says so (mxc_nec), else looked for in the
// receive buffer for up to `polled_ms` of 1-ms looks, done as one wait that ends when a byte comes
// or the line goes. 256 or more when none came; a line that has gone also says so on standard error.
unsigned stream_byte(unsigned polled_ms);

// A status line from the unit, checked before its fields are read: true when its status field is two
// hexadecimal digits (reply_fields.h). Otherwise one line on standard error says why the line is no
// reply (no_status_cause), and the caller gives the reply failure: an echo or noise read as status
// 00 would pass for a success. `request` is what was sent (its CR LF may stand), nullptr when the
// caller has none at hand.
bool status_line_ok(const char* reply, const char* request);
// That line, without its line end: the reply named an echo when it is exactly `request`, else shown
// with its bytes that are no printable ASCII written as \xNN.
std::string no_status_cause(const char* reply, const char* request);
// `text` between double quotes as the cause lines show what came or went on the line: its bytes that
// are no printable ASCII, a quote and a backslash among them, written as \xNN.
std::string quoted(std::string_view text);
