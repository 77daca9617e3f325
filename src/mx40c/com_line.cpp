// What a COM setting names (the contract is in com_line.h): "sim" or "sim:" and options is the unit
// in this process; any other value is a device, refused when it is the system console, with the
// machine's other ports named as the remedy.
#include "mx40c/com_line.h"

#include <errno.h>

#include <cstdlib>
#include <vector>

#include "host/line_trace.h"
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

// The program's trace of its link, when MXC_TRACE names a file: opened at the first line opened (at
// start-up, before anything is sent) and kept for the run. False when it cannot be opened; *error
// then names the setting, the file and the cause.
bool open_program_trace(std::shared_ptr<host::Trace>* trace, std::string* error) {
    static std::string open_path;
    static std::shared_ptr<host::Trace> open_trace;
    const char* path = std::getenv("MXC_TRACE");
    if (path == nullptr || *path == '\0') return true;
    if (!open_trace || open_path != path) {
        std::string why;
        open_trace = host::open_trace(path, program_invocation_short_name, &why);
        open_path = open_trace ? path : "";
        host::set_program_trace(open_trace);
        if (!open_trace) {
            *error = std::string("MXC_TRACE=") + path + ": " + why;
            return false;
        }
    }
    *trace = open_trace;
    return true;
}

std::unique_ptr<host::Line> open_untraced_line(const std::string& setting, const std::string& value,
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
    std::shared_ptr<host::Trace> trace;
    if (!open_program_trace(&trace, error)) return nullptr;
    std::unique_ptr<host::Line> line = open_untraced_line(setting, value, error);
    if (!trace) return line;
    if (!line) {
        host::trace_event(*trace, "open failed: " + *error);
        return nullptr;
    }
    return host::traced_line(std::move(line), trace, setting + "=" + value);
}

std::string com_error_text(const std::string& setting, const std::string& value,
                           const std::string& line_error) {
    const bool names_value = !value.empty() && line_error.compare(0, value.size() + 1, value + ":") == 0;
    return setting + "=" + (names_value || value.empty() ? "" : value + ": ") + line_error;
}
