// What a COM setting names (the contract is in com_line.h): "sim" or "sim:" and options is the unit
// in this process; any other value is a device, refused when it is the system console, with the
// machine's other ports named as the remedy.
#include "mx40c/com_line.h"

#include <cstdlib>
#include <vector>

#include "host/line_tty.h"
#include "sim/inprocess.h"

namespace {

bool names_simulator(const std::string& value) {
    return value == "sim" || value.rfind("sim:", 0) == 0;
}

// The serial ports that are not the console, for the remedy of a refused console.
std::string other_ports_remedy() {
    std::vector<std::string> others;
    for (const std::string& port : host::serial_ports_here())
        if (host::system_console_of(port).empty()) others.push_back(port);
    if (others.empty()) return " (no other serial ports here)";
    std::string text = " (other serial ports here: ";
    for (std::size_t i = 0; i < others.size(); ++i) text += (i ? ", " : "") + others[i];
    return text + ")";
}

}  // namespace

std::string com_setting(int com) {
    return com == 1 ? "MXC_COM1" : "MXC_COM2";
}

std::string com_device(int com) {
    const char* value = std::getenv(com_setting(com).c_str());
    if (value != nullptr && *value != '\0') return value;
    return com == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

std::unique_ptr<host::Line> open_com_line(const std::string& setting, const std::string& value,
                                          std::string* error) {
    std::string line_error;
    if (names_simulator(value)) {
        std::unique_ptr<host::Line> line =
            sim::start_in_process(value.size() > 4 ? value.substr(4) : std::string(), &line_error);
        if (!line) *error = com_error_text(setting, value, line_error);
        return line;
    }
    const std::string console = host::system_console_of(value);
    if (!console.empty()) {
        *error = setting + "=" + value + ": " + console +
                 " is the system console; choose another port with " + setting + "=PATH" +
                 other_ports_remedy();
        return nullptr;
    }
    std::unique_ptr<host::Line> line = host::open_tty_line(value, &line_error);
    if (!line) *error = com_error_text(setting, value, line_error);
    return line;
}

std::string com_error_text(const std::string& setting, const std::string& value,
                           const std::string& line_error) {
    const bool names_value = !value.empty() && line_error.compare(0, value.size() + 1, value + ":") == 0;
    return setting + "=" + (names_value || value.empty() ? "" : value + ": ") + line_error;
}
