// The unit worker (the contract is in unit_worker.h): the controller's own run, its build table's
// port opening and its watchers reporting to mx40gang.
#include "gang/unit_worker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "host/system.h"
#include "line/line.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "mx40c/progress.h"
#include "mx40c/results.h"
#include "mx40c/run_watch.h"
#include "mx40c/shell.h"

namespace gang {
namespace {

int Events_fd = -1;
const WorkerDriver* Driver = nullptr;
BuildTable Worker_build{};
char Command_letter = 0;  // of the command running, in upper case
std::chrono::steady_clock::time_point Last_progress{};

// One event line; a parent that has gone is no reason to stop the unit's run midway.
void send_event(std::string line) {
    if (Events_fd < 0) return;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(Events_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            Events_fd = -1;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

bool watched_open() {
    const bool opened = Driver->build->open_port();
    if (opened)
        send_event("open ok");
    else
        send_event(std::string(host::line_found_busy() ? "open busy " : "open fail ") + Driver->open_error());
    return opened;
}

void on_connected(std::uint16_t result) {
    send_event("connect " + hex(result) + (result != 0 && host::line_found_busy() ? " busy" : ""));
}

void on_begin(const char* line) {
    while (*line != '\0' && static_cast<unsigned char>(*line) <= 0x20) ++line;
    Command_letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*line)));
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    send_event("begin " + text);
}

// W, R, P and V print "OK: SUM" and end quietly when they succeed; an unattended run never answers
// their question no, the other way to the quiet end.
bool printed_sum(char letter, std::uint16_t result) {
    return result == result::quiet_end && std::strchr("WRPV", letter) != nullptr && letter != '\0';
}

void on_end(std::uint16_t result) {
    const std::string sum = printed_sum(Command_letter, result) ? hex(msg_sum) : "-";
    send_event("end " + hex(result) + " " + sum +
               (result != 0 && result != result::quiet_end && host::line_found_busy() ? " busy" : ""));
}

void on_progress(ProgressCount what, std::uint32_t count) {
    const auto now = std::chrono::steady_clock::now();
    if (now - Last_progress < std::chrono::milliseconds(100)) return;
    Last_progress = now;
    send_event(std::string("progress ") + (what == ProgressCount::lines ? "lines " : "bytes ") +
               std::to_string(count));
}

const RunWatcher Watcher{on_connected, on_begin, on_end};

int usage_error(const char* name, const char* what) {
    std::fprintf(stderr, "%s: %s (this program is started by mx40gang)\n", name, what);
    return 64;
}

}  // namespace

int unit_worker_main(const WorkerDriver& driver, int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "mx40gang-unit";
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "--events" && i + 1 < argc) {
            Events_fd = std::atoi(argv[++i]);
        } else if (arg == "--alias" && i + 1 < argc) {
            const std::string alias = argv[++i];
            const std::size_t eq = alias.find('=');
            if (eq == std::string::npos) return usage_error(name, "--alias takes NAME=PATH");
            host::set_read_alias(alias.substr(0, eq), alias.substr(eq + 1));
        } else {
            return usage_error(name, ("unknown argument " + arg).c_str());
        }
    }
    if (i >= argc || Events_fd < 0)
        return usage_error(name, "usage: --events FD [--alias NAME=PATH]... -- ARGS");
    // The controller's own arguments, under its own name.
    std::vector<char*> args{const_cast<char*>(driver.controller)};
    for (++i; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);

    Driver = &driver;
    Worker_build = *driver.build;
    Worker_build.open_port = watched_open;
    run_watcher = &Watcher;
    transfer_watcher = on_progress;
    host::apply_locale_encoding();
    host::signals_install();
    host::exit_program(run_program(Worker_build, static_cast<int>(args.size()) - 1, args.data()));
}

}  // namespace gang
