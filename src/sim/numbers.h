// Small helpers shared by the unit's modules: numbers in text, the time of a byte, and the time of
// an operation.
//
// parse_number and parse_decimal are the one strict reading of every number the simulator is given:
// the whole text, digits only (no sign, prefix, blanks or exponent), and a value that fits its type.
// Anything else is refused, never wrapped or cut short. The time helpers never overflow: whatever
// factor they are given, they answer with a duration the clock can hold.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace sim {

// The whole of `text` as a number in `base` (no sign, no prefix, no blanks).
template <typename T>
bool parse_number(std::string_view text, T& value, int base) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc{} && ptr == end;
}

// The whole of `text` as a decimal number with an optional fraction ("2", "0.25", ".5"): digits and
// at most one point, nothing else. A fraction too small for a double is 0; a number too large for
// one is refused.
inline bool parse_decimal(std::string_view text, double& value) {
    const std::size_t point = text.find('.');
    const std::size_t digits = text.size() - (point == std::string_view::npos ? 0 : 1);
    if (digits == 0 || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        (point != std::string_view::npos && text.find('.', point + 1) != std::string_view::npos))
        return false;
    const char* end = text.data() + text.size();
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
    if (ptr != end) return false;
    const bool below_one = text.substr(0, point).find_first_not_of('0') == std::string_view::npos;
    if (ec == std::errc::result_out_of_range && below_one)
        v = 0;
    else if (ec != std::errc{})
        return false;
    value = v;
    return true;
}

// One byte on the line at `bps`: 8 data bits with a start and a stop bit.
inline std::chrono::steady_clock::duration byte_duration(std::uint32_t bps) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(10'000'000'000ull / bps));
}

// The longest an operation may take, far beyond any the unit models and far within what the clock
// holds.
inline constexpr std::chrono::hours longest_operation{24 * 366};

// `micros` microseconds as a clock duration: zero when not above zero (NaN included), at most
// longest_operation.
inline std::chrono::steady_clock::duration operation_time(double micros) {
    if (!(micros > 0)) return {};
    const double longest = std::chrono::duration<double, std::micro>(longest_operation).count();
    if (micros >= longest) return longest_operation;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::micro>(micros));
}

// How many of `units` costing `micros` each make a slice of about 10 ms between looks at the line:
// all of them when they cost nothing, at least one.
inline std::uint64_t units_per_slice(std::uint64_t units, double micros) {
    if (!(micros > 0)) return units;
    const double n = 10000.0 / micros;
    if (!(n < static_cast<double>(units))) return units;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n));
}

}  // namespace sim
