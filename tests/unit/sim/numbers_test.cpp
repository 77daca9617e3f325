// The simulator's numbers: strict reading of number texts, and operation times that cannot overflow
// whatever factor they are scaled by.
#include "sim/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sim {
namespace {

using namespace std::chrono_literals;

// Runs parse_number, operation_time and units_per_slice over tables of inputs, one table to a
// test, and prints the row's text on a failure so that the row can be found. The tests share no
// state. The rows gather where a plain conversion or cast goes wrong: one past the 32-bit maximum,
// NaN, both infinities, and quotients too large for 64 bits.
TEST(Numbers, WholeNumbersMustFitTheirType) {
    struct Row {
        const char* text;
        bool fits;
        std::uint32_t value;
    };
    const Row rows[] = {
        {"0", true, 0},           {"9600", true, 9600},     {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"4294976896", false, 0},  // would wrap to 9600
        {"-1", false, 0},         {"+1", false, 0},         {" 1", false, 0},
        {"1 ", false, 0},         {"", false, 0},           {"0x10", false, 0},
    };
    for (const Row& r : rows) {
        // 77 is in no row, so a parse that reports success without storing its value fails the
        // comparison below.
        std::uint32_t v = 77;
        EXPECT_EQ(parse_number(std::string_view(r.text), v, 10), r.fits) << '"' << r.text << '"';
        if (r.fits) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

// Microseconds go in and a steady_clock duration comes out: 524288 * 50 * 1000 is 26214400000 us,
// or 26214400 ms. NaN and negative times become zero, and a time too long for the clock becomes
// longest_operation.
TEST(Numbers, OperationTimeStaysWithinTheClock) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        double micros;
        std::chrono::steady_clock::duration want;
    };
    const Row rows[] = {
        {"zero", 0, 0ns},
        {"one and a half", 1.5, 1500ns},
        {"a 27C040 written at 1000 times", 524288.0 * 50 * 1000, 26214400ms},
        {"negative", -5, 0ns},
        {"nan", std::nan(""), 0ns},
        {"1e300 (an overflow in nanoseconds)", 1e300, longest_operation},
        {"infinity", inf, longest_operation},
        {"minus infinity", -inf, 0ns},
    };
    for (const Row& r : rows) EXPECT_EQ(operation_time(r.micros), r.want) << r.what;
}

// At 50 us a unit, 10000 / 50 gives 200 units. A dearer unit still gives 1, so that work moves on,
// and the count is capped at what is there: 3 units of 1 us give 3, not 10000.
TEST(Numbers, SlicesOfWorkAreAbout10ms) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::uint64_t units;
        double micros;
        std::uint64_t want;
    };
    const Row rows[] = {
        {"free work in one slice", 524288, 0, 524288},
        {"nan costs nothing", 524288, std::nan(""), 524288},
        {"50 us a cell", 524288, 50, 200},
        {"dearer than a slice: one at a time", 100, 1e6, 1},
        {"1e300 per unit", 100, 1e300, 1},
        {"infinity per unit", 100, inf, 1},
        {"almost free (a quotient beyond 64 bits)", 524288, 1e-300, 524288},
        {"the smallest double", 524288, std::numeric_limits<double>::denorm_min(), 524288},
        {"no more than there is", 3, 1, 3},
        {"the largest count", std::numeric_limits<std::uint64_t>::max(), 1e-300,
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Row& r : rows) EXPECT_EQ(units_per_slice(r.units, r.micros), r.want) << r.what;
}

}  // namespace
}  // namespace sim
