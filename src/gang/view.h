// The live view's text: one row per unit and a summary line, each cut to the terminal's width so
// that no row wraps. Pure: the caller draws the lines it is given.
//
//   LABEL        COMMAND          PROGRESS OR RESULT
//   bay1         LHrom.hex        [##########..........]  50%   32768/65536 B
//   bay2         W0,FFFF          12.4 s
//   bay3         V0,FFFF          failed: verify error
//   8 units, round 1/3: 5 passed, 1 failed, 1 busy, 1 running; yield 5/6
//
// A label longer than its column is cut with '~' at its end; so is a command. The progress bar
// stands where a transfer is on and its total is known; a command without one shows the seconds it
// has taken. A row that does not fit the width is cut (characters counted as UTF-8 code points).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gang/outcome.h"

namespace gang {

struct UnitRow {
    std::string label;
    std::string command;  // the command being run, or the last one; empty before the first
    enum class Stage { waiting, running, done } stage = Stage::waiting;
    // While running: a transfer's count and its total (lines or bytes), or none.
    std::optional<std::uint64_t> done_count;
    std::optional<std::uint64_t> total;
    const char* count_unit = "B";            // "B" or "lines"
    double seconds = 0;                      // the command's time so far
    UnitResult result = UnitResult::passed;  // when done
    std::string result_text;                 // when done and not passed
};

struct ViewTotals {
    unsigned units = 0;
    unsigned round = 1;
    unsigned rounds = 1;  // 0: until stopped
    unsigned passed = 0, failed = 0, unreachable = 0, busy = 0, cancelled = 0, running = 0;
    unsigned yield_passed = 0, yield_done = 0;  // over every round so far
};

// The rows' lines and then the summary line, none wider than `width` columns (at least 20).
std::vector<std::string> render_view(const std::vector<UnitRow>& rows, const ViewTotals& totals,
                                     unsigned width);
// The summary line whole, as the plain and quiet outputs print it.
std::string summary_line(const ViewTotals& totals);
// The same fitted to `width`: the counts that are 0 of unreachable and cancelled left out when the
// whole does not fit, then one letter a count (P passed, F failed, U unreachable, B busy,
// C cancelled, R running).
std::string summary_line(const ViewTotals& totals, unsigned width);

// "1 unit", "2 units": `count` of `thing`, its plural for any count but one.
std::string count_of(unsigned count, const std::string& thing);

// `text` cut to at most `width` code points, its last one '~' when it was cut.
std::string cut_to(const std::string& text, std::size_t width);
// The number of code points of `text` (UTF-8; a byte that begins none counts as one).
std::size_t text_width(const std::string& text);

}  // namespace gang
