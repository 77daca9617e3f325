// The live view's lines at 80 and 132 columns.
#include "gang/view.h"

#include <gtest/gtest.h>

namespace gang {
namespace {

// Five rows that between them show a load with a known total, a command with only a running time,
// a failure, a pass and a unit still waiting. Tests pick lines by position, so the order matters.
// In rows not yet done the result is just a filler: it says passed, yet the view must not show it.
std::vector<UnitRow> sample_rows() {
    UnitRow loading{"bay1", "LBrom.bin", UnitRow::Stage::running, 32768, 65536,
                    "B",    0,           UnitResult::passed,      ""};
    UnitRow writing{"bay2",       "W0,FFFF",          UnitRow::Stage::running,
                    std::nullopt, std::nullopt,       "B",
                    12.44,        UnitResult::passed, ""};
    UnitRow failed{"a-very-long-label-of-a-unit-on-the-left-bench",
                   "V0,FFFF",
                   UnitRow::Stage::done,
                   std::nullopt,
                   std::nullopt,
                   "B",
                   0,
                   UnitResult::failed,
                   "verify error"};
    UnitRow passed{"bay4", "Q", UnitRow::Stage::done, std::nullopt, std::nullopt, "B", 0, UnitResult::passed,
                   ""};
    UnitRow waiting{
        "bay5", "", UnitRow::Stage::waiting, std::nullopt, std::nullopt, "B", 0, UnitResult::passed, ""};
    return {loading, writing, failed, passed, waiting};
}

// Agrees with the rows above: one passed, one failed, and three not yet done, which includes the
// waiting one. The yield counts finished units only, 1 of 2.
ViewTotals sample_totals() {
    ViewTotals totals;
    totals.units = 5;
    totals.round = 1;
    totals.rounds = 3;
    totals.passed = 1;
    totals.failed = 1;
    totals.running = 3;
    totals.yield_passed = 1;
    totals.yield_done = 2;
    return totals;
}

TEST(View, At80Columns) {
    const std::vector<std::string> lines = render_view(sample_rows(), sample_totals(), 80);
    // 32768 of 65536 is half, so 10 of the bar's 20 cells are filled. The label column is a fifth
    // of 80, 16 characters, so the long label keeps 15 and a '~'. The full summary would take 96
    // columns, so the counts of unreachable and cancelled units, both zero, are left out.
    const std::vector<std::string> expected = {
        "bay1             LBrom.bin      [##########..........]  50% 32768/65536 B",
        "bay2             W0,FFFF        12.4 s",
        "a-very-long-lab~ V0,FFFF        failed: verify error",
        "bay4             Q              passed",
        "bay5                            waiting",
        "5 units, round 1/3: 1 passed, 1 failed, 0 busy, 3 running; yield 1/2",
    };
    EXPECT_EQ(lines, expected);
    for (const std::string& line : lines) EXPECT_LE(text_width(line), 80u) << line;
}

TEST(View, At132ColumnsLabelsAndCommandsHaveMoreRoom) {
    const std::vector<std::string> lines = render_view(sample_rows(), sample_totals(), 132);
    // A label column of a fifth of the width, a wider command column.
    EXPECT_EQ(
        lines[0],
        "bay1                       LBrom.bin                [##########..........]  50% 32768/65536 B");
    // A fifth of 132 is 26: 25 characters of the label and the '~'.
    EXPECT_EQ(lines[2], "a-very-long-label-of-a-un~ V0,FFFF                  failed: verify error");
    EXPECT_EQ(
        lines.back(),
        "5 units, round 1/3: 1 passed, 1 failed, 0 unreachable, 0 busy, 0 cancelled, 3 running; yield 1/2");
    for (const std::string& line : lines) EXPECT_LE(text_width(line), 132u) << line;
}

TEST(View, NoLineIsWiderThanANarrowTerminal) {
    ViewTotals totals = sample_totals();
    // Counts other than zero, so the summary cannot get shorter by leaving them out.
    totals.unreachable = 2;
    totals.cancelled = 1;
    totals.rounds = 0;
    // The shortest summary, checked below, is 36 characters, so at 20 and 33 even that has to be
    // cut.
    for (unsigned width : {20u, 33u, 47u, 61u, 79u}) {
        for (const std::string& line : render_view(sample_rows(), totals, width))
            EXPECT_LE(text_width(line), width) << width << ": " << line;
    }
    // With `rounds` at 0 there is no total to show, so it reads "round 1", not "round 1/0".
    EXPECT_EQ(summary_line(totals, 60), "round 1: P1 F1 U2 B0 C1 R3 yield 1/2");
}

TEST(View, OneUnitIsCountedInTheSingular) {
    ViewTotals totals = sample_totals();
    totals.units = 1;
    totals.passed = 1;
    totals.failed = 0;
    totals.running = 0;
    // Without a width the full form comes out. At 70 columns it no longer fits and the zero counts
    // of unreachable and cancelled go.
    EXPECT_EQ(
        summary_line(totals),
        "1 unit, round 1/3: 1 passed, 0 failed, 0 unreachable, 0 busy, 0 cancelled, 0 running; yield 1/2");
    EXPECT_EQ(summary_line(totals, 70),
              "1 unit, round 1/3: 1 passed, 0 failed, 0 busy, 0 running; yield 1/2");
    // Zero takes the plural; only exactly 1 is singular.
    totals.units = 0;
    EXPECT_EQ(summary_line(totals, 70),
              "0 units, round 1/3: 1 passed, 0 failed, 0 busy, 0 running; yield 1/2");
}

TEST(View, CutsCountCodePointsNotBytes) {
    // These characters take three bytes each in UTF-8, and the voicing mark is a code point of its
    // own. The text has 8 code points in 24 bytes; a cut to 4 keeps three and the '~'.
    EXPECT_EQ(cut_to("ｺｰﾄﾞｺｰﾄﾞ", 4), "ｺｰﾄ~");
    EXPECT_EQ(text_width("ｺｰﾄﾞ"), 4u);
    // A text that just fits is not marked as cut.
    EXPECT_EQ(cut_to("abc", 3), "abc");
    EXPECT_EQ(cut_to("abcd", 3), "ab~");
}

TEST(View, ACountWithoutATotalShowsTheCountAlone) {
    UnitRow row{"u",     "LHrom.hex", UnitRow::Stage::running, 120, std::nullopt,
                "lines", 0,           UnitResult::passed,      ""};
    // With no total there is no bar and no percentage. The label column is narrower than the 16
    // allowed at this width because the only label is one character long.
    EXPECT_EQ(render_view({row}, sample_totals(), 80)[0], "u     LHrom.hex      120 lines");
}

}  // namespace
}  // namespace gang
