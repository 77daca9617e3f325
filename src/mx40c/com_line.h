// What a COM setting names, and the line it opens: the built-in simulated unit ("sim" or
// "sim:OPTIONS"), a networked serial server ("tcp://HOST:PORT" raw, "rfc2217://HOST:PORT" with Telnet
// Com Port Control; line/line_net.h) or a termios device, each traced when MXC_TRACE asks for it.
// The rule lives here, above the host layer and the simulator, so that neither of them knows the
// other; both programs' serial drivers open their ports through it.
//
// A device's or a server's value may end in options after its last "?": "/dev/pts/3?pace" (the only
// option now: the line keeps its own pace, line/line_pace.h; a server's line always does). Any value
// with a "?" in it is read so, so that options can never be taken for part of a path: a path that has
// a "?" of its own is written with one more "?" at its end ("/tmp/odd?name?" is the path
// "/tmp/odd?name" with no options).
//
//   com_setting     the variable that says what COM1 or COM2 is
//   com_device      what that variable names, with the usual device when it is unset
//   com_line_path   the path or address of a value, without its options
//   open_com_line   opens it; refuses the system console
//   com_error_text  a line's own error text as the user is shown it, naming the setting
//   open_com        opens COM 1 or 2 by its setting: the line with the name its errors give it
#pragma once

#include <memory>
#include <string>

#include "line/line.h"

// "MXC_COM1" for COM 1, "MXC_COM2" for any other.
std::string com_setting(int com);
// The value of com_setting(com), or the port's usual device when it is unset or empty: /dev/ttyS0 for
// COM 1, /dev/ttyS1 for any other.
std::string com_device(int com);

// The options after the last "?" of a COM setting.
struct LineOptions {
    bool pace = false;
    bool nopace = false;  // a network line sends as fast as the socket takes (for an unpaced far end)
};

// `value` up to its last "?", or all of it when it has none.
std::string com_line_path(const std::string& value);

// Opens the line that `value` names for the variable `setting`. A device that is the system console
// is refused before it is opened: requests written there would go to the console, and its settings
// are the console's (a server is no device: the check is for devices alone). On failure returns
// nullptr and puts in *error a text that begins with "SETTING=VALUE: " and says what was wrong (for
// the console: that it is the console and how to choose another port; for an option it does not
// know: which).
// When MXC_TRACE names a file, the line is traced into it (line/line_trace.h): the file is opened
// for the run at the first call, before the line; when it cannot be, nothing is opened and *error is
// "MXC_TRACE=FILE: cannot open: " and the cause.
std::unique_ptr<host::Line> open_com_line(const std::string& setting, const std::string& value,
                                          std::string* error);

// `line_error` (a line's last_error()) as the user is shown it: "SETTING=" in front, and the value
// after it; a text that begins with the value's path or address (a termios line's texts begin with
// its path, a network line's with its address) has that replaced by the whole value.
std::string com_error_text(const std::string& setting, const std::string& value,
                           const std::string& line_error);

// What names an open port in its errors: the variable and the value it had at the open ("MXC_COM1"
// and "rfc2217://server:2217"). A line a test put in place may have no value.
struct ComName {
    std::string setting;
    std::string value;
    // `why` (a line's last_error(), or what else went wrong with the port) as com_error_text shows it.
    std::string error_text(const std::string& why) const { return com_error_text(setting, value, why); }
};

// A COM port's line and its name, worked out once at the open.
struct ComLine {
    std::unique_ptr<host::Line> line;
    ComName name;
};

// Opens COM `com` (1 or 2): the line that com_device(com) names for com_setting(com), as
// open_com_line opens it. On failure the line is empty and *error says why, naming the setting.
ComLine open_com(int com, std::string* error);

// The cause line of a send that failed because CTS stayed off for the whole of the driver's wait:
// "SETTING=VALUE: nothing could be sent: CTS is off (...)", shown before the command's error, which
// cannot tell it from a unit that does not answer.
std::string cts_held_off_text(const ComName& name);

// The cause line of a send that found no room for the whole of the driver's wait of `wait_ms` on a
// pseudo-terminal without ?pace, whose program takes bytes slower than the controller sends them:
// "SETTING=VALUE: nothing could be sent in ... ms: ... (set SETTING=VALUE?pace ...)".
std::string pty_outpaced_text(const ComName& name, unsigned wait_ms);
