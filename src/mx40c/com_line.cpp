// What a COM setting names (the contract is in com_line.h): "sim" or "sim:" and options is the unit
// in this process; "tcp://" or "rfc2217://" a networked serial server; any other value is a device,
// refused when it is the system console, with the machine's other ports named as the remedy. After
// the last "?" of a device's or a server's value come the line's options.
#include "mx40c/com_line.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "line/line_net.h"
#include "line/line_trace.h"
#include "line/line_tty.h"
#include "line/port_list.h"
#include "sim/inprocess.h"

namespace {

bool names_simulator(const std::string& value) {
    return value == "sim" || value.rfind("sim:", 0) == 0;
}

// The serial ports that are not the console, for the remedy of a refused console; without one, the
// built-in unit, for a trial without hardware.
std::string other_ports_remedy(const std::string& setting) {
    std::vector<std::string> others;
    for (const std::string& port : host::serial_ports_here())
        if (host::system_console_of(port).empty()) others.push_back(port);
    if (others.empty())
        return " (no other serial ports here; " + setting +
               "=sim is the built-in simulated unit, for a trial without hardware)";
    std::string text = " (other serial ports here: ";
    for (std::size_t i = 0; i < others.size(); ++i) text += (i ? ", " : "") + others[i];
    return text + ")";
}

// A device that does not open on a machine without serial ports: the built-in unit, for a trial
// without hardware, as the console refusal names it.
std::string with_simulator_hint(const std::string& setting, const std::string& line_error) {
    const std::string_view end = host::no_ports_here;
    if (line_error.size() < end.size() ||
        line_error.compare(line_error.size() - end.size(), end.size(), end) != 0)
        return line_error;
    return line_error.substr(0, line_error.size() - 1) + "; " + setting +
           "=sim is the built-in simulated unit, for a trial without hardware)";
}

// Reads the options after the "?"; false with *error naming the first it does not know.
bool read_line_options(const std::string& setting, const std::string& value, const std::string& options,
                       LineOptions* out, std::string* error) {
    for (std::size_t start = 0; start <= options.size();) {
        std::size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        const std::string option = options.substr(start, end - start);
        if (option == "pace") {
            out->pace = true;
        } else if (option == "nopace") {
            out->nopace = true;
        } else if (!option.empty()) {
            *error = setting + "=" + value + ": unknown line option \"" + option +
                     "\" (the options after the last ? are: pace, nopace; a path with a ? in it ends with "
                     "one more ?)";
            return false;
        }
        start = end + 1;
    }
    if (out->pace && out->nopace) {
        *error = setting + "=" + value + ": the line options pace and nopace cannot go together";
        return false;
    }
    return true;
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

std::string com_line_path(const std::string& value) {
    const std::size_t mark = value.rfind('?');
    return mark == std::string::npos ? value : value.substr(0, mark);
}

namespace {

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
    const std::string path = com_line_path(value);
    if (path.empty()) {
        *error = setting + "=" + value +
                 ": no device before the ?: the line options follow a device's path or a "
                 "server's address, as " +
                 setting + "=/dev/ttyUSB0?pace";
        return nullptr;
    }
    if (names_simulator(path) && ::access(path.c_str(), F_OK) != 0) {
        *error = setting + "=" + value +
                 ": the built-in simulated unit takes no line options after a ?; its "
                 "own options follow \"sim:\" (" +
                 setting +
                 "=sim:OPTIONS), and \"sim\" before a ? would be a "
                 "device of that name, which is not here";
        return nullptr;
    }
    LineOptions options;
    if (path.size() < value.size() &&
        !read_line_options(setting, value, value.substr(path.size() + 1), &options, error))
        return nullptr;
    std::unique_ptr<host::Line> line;
    if (host::names_network_line(path)) {
        line = host::open_net_line(path, &line_error, !options.nopace);
    } else {
        const std::string console = host::system_console_of(path);
        if (!console.empty()) {
            *error = setting + "=" + value + ": " + console +
                     " is the system console; choose another port with " + setting + "=PATH" +
                     other_ports_remedy(setting);
            return nullptr;
        }
        line = options.pace ? host::open_paced_tty_line(path, &line_error)
                            : host::open_tty_line(path, &line_error);
    }
    if (!line) *error = com_error_text(setting, value, with_simulator_hint(setting, line_error));
    return line;
}

}  // namespace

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

std::string cts_held_off_text(const ComName& name) {
    return name.error_text(
        "nothing could be sent: CTS is off (the unit holds it off, or the cable or a "
        "server in front of the unit does not carry it)");
}

std::string pty_outpaced_text(const ComName& name, unsigned wait_ms) {
    // The value with pace among its options: after its own options, or as the first.
    const std::size_t mark = name.value.rfind('?');
    const std::string paced = mark == std::string::npos       ? name.value + "?pace"
                              : mark + 1 == name.value.size() ? name.value + "pace"
                                                              : name.value + ",pace";
    return name.error_text("nothing could be sent in " + std::to_string(wait_ms) +
                           " ms: the program behind the pseudo-terminal takes bytes slower than they come "
                           "(set " +
                           name.setting + "=" + paced + " to send them at the line's rate)");
}

ComLine open_com(int com, std::string* error) {
    ComLine port{nullptr, {com_setting(com), com_device(com)}};
    port.line = open_com_line(port.name.setting, port.name.value, error);
    return port;
}

std::string com_error_text(const std::string& setting, const std::string& value,
                           const std::string& line_error) {
    // A line names itself by its path or address, without the options.
    const std::string name = com_line_path(value);
    const bool names_value = !name.empty() && line_error.compare(0, name.size() + 1, name + ":") == 0;
    if (names_value) return setting + "=" + value + line_error.substr(name.size());
    return setting + "=" + (value.empty() ? "" : value + ": ") + line_error;
}
