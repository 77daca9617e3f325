// What a COM setting names, and the line it opens: the built-in simulated unit ("sim" or
// "sim:OPTIONS") or a termios device, traced when MXC_TRACE asks for it. The rule lives here, above
// the host layer and the simulator, so that neither of them knows the other; both programs' serial
// drivers open their ports through it.
//
//   com_setting     the variable that says what COM1 or COM2 is
//   com_device      what that variable names, with the usual device when it is unset
//   open_com_line   opens it; refuses the system console
//   com_error_text  a line's own error text as the user is shown it, naming the setting
#pragma once

#include <memory>
#include <string>

#include "host/line.h"

// "MXC_COM1" for COM 1, "MXC_COM2" for any other.
std::string com_setting(int com);
// The value of com_setting(com), or the port's usual device when it is unset or empty: /dev/ttyS0 for
// COM 1, /dev/ttyS1 for any other.
std::string com_device(int com);

// Opens the line that `value` names for the variable `setting`. A device that is the system console
// is refused before it is opened: requests written there would go to the console, and its settings
// are the console's. On failure returns nullptr and puts in *error a text that begins with
// "SETTING=VALUE: " and says what was wrong (for the console: that it is the console and how to
// choose another port).
// When MXC_TRACE names a file, the line is traced into it (host/line_trace.h): the file is opened
// for the run at the first call, before the line; when it cannot be, nothing is opened and *error is
// "MXC_TRACE=FILE: cannot open: " and the cause.
std::unique_ptr<host::Line> open_com_line(const std::string& setting, const std::string& value,
                                          std::string* error);

// `line_error` (a line's last_error()) as the user is shown it: "SETTING=" in front, and the value
// after it unless the text already begins with the value (a termios line's texts begin with its path).
std::string com_error_text(const std::string& setting, const std::string& value,
                           const std::string& line_error);
