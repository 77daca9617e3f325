// The live view's lines (the contract is in view.h).
#include "gang/view.h"

#include <algorithm>
#include <cstdio>

namespace gang {

namespace {

// Turns the rows and totals of a run into lines of text that fit a given width. Each row becomes a
// padded label, a padded command and a state; the summary comes last and picks a shorter wording
// as space runs out. Widths are counted in UTF-8 characters, not bytes, and cutting and padding
// share that count so that columns line up. Nothing is printed or kept here: the caller gets the
// lines.
constexpr std::size_t bar_cells = 20;

// UTF-8 continuation bytes have the form 10xxxxxx; the mask keeps the top two bits.
bool trail_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string padded(const std::string& text, std::size_t width) {
    const std::string cut = cut_to(text, width);
    // The cut text is never wider than `width`, so the unsigned subtraction cannot wrap.
    return cut + std::string(width - text_width(cut), ' ');
}

std::string progress_text(const UnitRow& row) {
    char text[96];
    // A bar needs a count and a total above zero, which also guards the divisions. Without a
    // usable total the bare count is shown, and without a count the seconds.
    if (row.done_count && row.total && *row.total > 0) {
        // A count past the total is held to it; otherwise `filled` could exceed bar_cells and the
        // subtraction for the dots would wrap.
        const std::uint64_t done = std::min(*row.done_count, *row.total);
        // Division rounds down: 5 of 8 fills 100 / 8 = 12 cells and shows 62%. The full bar and
        // 100% therefore appear only when the total is reached.
        const auto filled = static_cast<std::size_t>(done * bar_cells / *row.total);
        const auto percent = static_cast<unsigned>(done * 100 / *row.total);
        std::snprintf(text, sizeof text, "[%s%s] %3u%% %llu/%llu %s", std::string(filled, '#').c_str(),
                      std::string(bar_cells - filled, '.').c_str(), percent,
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(*row.total),
                      row.count_unit);
        return text;
    }
    if (row.done_count) {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(*row.done_count),
                      row.count_unit);
        return text;
    }
    std::snprintf(text, sizeof text, "%.1f s", row.seconds);
    return text;
}

std::string state_text(const UnitRow& row) {
    switch (row.stage) {
        case UnitRow::Stage::waiting:
            return "waiting";
        case UnitRow::Stage::running:
            return progress_text(row);
        case UnitRow::Stage::done:
            break;
    }
    // A pass shows the bare word even if the row has a result_text; other results add it after a
    // colon.
    if (row.result == UnitResult::passed) return "passed";
    std::string text = result_word(row.result);
    if (!row.result_text.empty()) text += ": " + row.result_text;
    return text;
}

}  // namespace

// Counts each byte that begins a character. A double-width character still counts as one.
std::size_t text_width(const std::string& text) {
    std::size_t width = 0;
    for (char c : text)
        if (!trail_byte(c)) ++width;
    return width;
}

std::string cut_to(const std::string& text, std::size_t width) {
    if (text_width(text) <= width) return text;
    if (width == 0) return "";
    std::size_t kept = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        if (trail_byte(text[end])) continue;
        // One column is kept for the "~": "abcdef" at width 4 gives "abc~". The stop comes only at
        // a byte that begins a character, so the last one kept has all its bytes.
        if (kept == width - 1) break;
        ++kept;
    }
    return text.substr(0, end) + "~";
}

std::string count_of(unsigned count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string summary_line(const ViewTotals& totals) {
    // 1000 is more than the 256-byte buffer of the full wording can hold, so this form is never
    // shortened.
    return summary_line(totals, 1000);
}

std::string summary_line(const ViewTotals& totals, unsigned width) {
    const std::string units = count_of(totals.units, "unit");
    char round[48];
    // Zero `rounds` means no total to show, so only the current round is given.
    if (totals.rounds == 0) {
        std::snprintf(round, sizeof round, "round %u", totals.round);
    } else {
        std::snprintf(round, sizeof round, "round %u/%u", totals.round, totals.rounds);
    }
    char yield[48];
    std::snprintf(yield, sizeof yield, "yield %u/%u", totals.yield_passed, totals.yield_done);
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s, %s: %u passed, %u failed, %u unreachable, %u busy, %u cancelled, %u running; %s",
                  units.c_str(), round, totals.passed, totals.failed, totals.unreachable, totals.busy,
                  totals.cancelled, totals.running, yield);
    if (text_width(text) <= width) return text;
    // The second wording names unreachable and cancelled units only when there are some. If that
    // is still too wide, single letters replace the words, and only that last form is cut.
    std::string shorter = units + ", " + round + ": " + std::to_string(totals.passed) + " passed, " +
                          std::to_string(totals.failed) + " failed, ";
    if (totals.unreachable != 0) shorter += std::to_string(totals.unreachable) + " unreachable, ";
    shorter += std::to_string(totals.busy) + " busy, ";
    if (totals.cancelled != 0) shorter += std::to_string(totals.cancelled) + " cancelled, ";
    shorter += std::to_string(totals.running) + " running; " + yield;
    if (text_width(shorter) <= width) return shorter;
    std::snprintf(text, sizeof text, "%s: P%u F%u U%u B%u C%u R%u %s", round, totals.passed, totals.failed,
                  totals.unreachable, totals.busy, totals.cancelled, totals.running, yield);
    return cut_to(text, width);
}

std::vector<std::string> render_view(const std::vector<UnitRow>& rows, const ViewTotals& totals,
                                     unsigned width) {
    // The floor of 20 applies to the summary as well, so lines can be wider than a smaller `width`
    // asked for.
    width = std::max(width, 20u);
    std::size_t longest = 5;
    for (const UnitRow& row : rows) longest = std::max(longest, text_width(row.label));
    // Labels get at most a fifth of the line. At width 80 that is 16 columns, and with 14 for the
    // command and two spaces, 48 remain for the state.
    const std::size_t label_width = std::min<std::size_t>(longest, width / 5);
    const std::size_t command_width = width >= 100 ? 24 : 14;
    std::vector<std::string> lines;
    for (const UnitRow& row : rows) {
        const std::string line =
            padded(row.label, label_width) + " " + padded(row.command, command_width) + " " + state_text(row);
        std::string cut = cut_to(line, width);
        while (!cut.empty() && cut.back() == ' ') cut.pop_back();
        lines.push_back(cut);
    }
    lines.push_back(summary_line(totals, width));
    return lines;
}

}  // namespace gang
