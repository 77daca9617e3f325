// The unit worker's event lines (unit_worker.h) as mx40gang reads them. Pure.
#pragma once

#include <cstdint>
#include <string>

namespace gang {

struct WorkerEvent {
    enum class Kind {
        open_ok,
        open_busy,
        open_fail,
        connect,
        begin,
        progress,
        end,
        unknown
    } kind = Kind::unknown;
    std::string text;          // open_busy, open_fail: why; begin: the command line
    std::uint16_t code = 0;    // connect, end
    bool busy = false;         // connect, end: the line was found in use by another program
    bool sum_given = false;    // end: the command printed "OK: SUM"
    std::uint16_t sum = 0;     // end
    bool count_lines = false;  // progress: lines (else bytes)
    std::uint64_t count = 0;   // progress
};

// One line without its line end. An unknown or damaged line gives Kind::unknown.
WorkerEvent parse_worker_event(const std::string& line);

}  // namespace gang
