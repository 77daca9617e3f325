// The unit worker's event lines (the contract is in worker_events.h).
#include "gang/worker_events.h"

#include <cstdlib>

namespace gang {
namespace {

bool starts(const std::string& line, const char* word, std::string* rest) {
    const std::string w = word;
    if (line.compare(0, w.size(), w) != 0) return false;
    if (line.size() > w.size() && line[w.size()] != ' ') return false;
    *rest = line.size() > w.size() ? line.substr(w.size() + 1) : "";
    return true;
}

bool hex_word(const std::string& text, std::uint16_t* value) {
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    *value = static_cast<std::uint16_t>(v);
    return true;
}

// "CODE" or "CODE busy".
bool code_and_busy(const std::string& rest, WorkerEvent* event) {
    const std::size_t blank = rest.find(' ');
    if (!hex_word(rest.substr(0, blank), &event->code)) return false;
    event->busy = blank != std::string::npos && rest.substr(blank + 1) == "busy";
    return true;
}

bool read_end(const std::string& rest, WorkerEvent* event) {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string::npos || !hex_word(rest.substr(0, blank), &event->code)) return false;
    std::string sum = rest.substr(blank + 1);
    const std::size_t next = sum.find(' ');
    event->busy = next != std::string::npos && sum.substr(next + 1) == "busy";
    sum = sum.substr(0, next);
    if (sum == "-") return true;
    event->sum_given = hex_word(sum, &event->sum);
    return event->sum_given;
}

bool read_progress(const std::string& rest, WorkerEvent* event) {
    std::string count;
    if (starts(rest, "lines", &count)) {
        event->count_lines = true;
    } else if (!starts(rest, "bytes", &count)) {
        return false;
    }
    if (count.empty()) return false;
    char* end = nullptr;
    event->count = std::strtoull(count.c_str(), &end, 10);
    return *end == '\0';
}

}  // namespace

WorkerEvent parse_worker_event(const std::string& line) {
    WorkerEvent event;
    using K = WorkerEvent::Kind;
    std::string rest;
    bool good = false;
    if (starts(line, "open", &rest)) {
        std::string why;
        if (rest == "ok") {
            event.kind = K::open_ok;
            good = true;
        } else if (starts(rest, "busy", &why) || starts(rest, "fail", &why)) {
            event.kind = rest[0] == 'b' ? K::open_busy : K::open_fail;
            event.text = why;
            good = true;
        }
    } else if (starts(line, "connect", &rest)) {
        event.kind = K::connect;
        good = code_and_busy(rest, &event);
    } else if (starts(line, "begin", &rest)) {
        event.kind = K::begin;
        event.text = rest;
        good = true;
    } else if (starts(line, "progress", &rest)) {
        event.kind = K::progress;
        good = read_progress(rest, &event);
    } else if (starts(line, "end", &rest)) {
        event.kind = K::end;
        good = read_end(rest, &event);
    }
    if (!good) event = WorkerEvent{};
    return event;
}

}  // namespace gang
