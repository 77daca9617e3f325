// Small helpers shared by the unit's modules: whole numbers in text, and the time of a byte.
#pragma once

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

// One byte on the line at `bps`: 8 data bits with a start and a stop bit.
inline std::chrono::steady_clock::duration byte_duration(std::uint32_t bps) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(10'000'000'000ull / bps));
}

}  // namespace sim
