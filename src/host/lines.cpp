// The choice of serial line for a setting: the built-in simulator or a termios device.
#include "host/line.h"
#include "sim/inprocess.h"

namespace host {

std::unique_ptr<Line> open_line(const std::string& setting, const std::string& value, std::string* error) {
    std::string line_error;
    std::unique_ptr<Line> line;
    if (value == "sim" || value.rfind("sim:", 0) == 0) {
        line = sim::start_in_process(value.size() > 4 ? value.substr(4) : std::string(), &line_error);
        if (!line) *error = setting + "=" + value + ": " + line_error;
        return line;
    }
    // The termios line's errors begin with the device path.
    line = open_tty_line(value, &line_error);
    if (!line) *error = setting + "=" + line_error;
    return line;
}

}  // namespace host
