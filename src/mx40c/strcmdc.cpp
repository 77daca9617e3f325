// The conversions whose rules strcmdc.h gives: the byte and word conversions share one loop that
// skips what is not a digit; the long conversion reads such a character as the digit 0.
#include "mx40c/strcmdc.h"

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

namespace {

// Digits accumulate with wrap-around at the width of T; other characters are skipped.
template <typename T>
T skip_convert(const char* str, std::uint8_t byte) {
    T value = 0;
    for (unsigned i = 0; i < byte && str[i] != '\0'; ++i) {
        int d = hex_digit(str[i]);
        if (d >= 0) value = static_cast<T>(value * 16u + static_cast<unsigned>(d));
    }
    return value;
}

}  // namespace

std::uint8_t str2bytedata(const char* str, std::uint8_t byte) {
    return skip_convert<std::uint8_t>(str, byte);
}

std::uint16_t str2worddata(const char* str, std::uint8_t byte) {
    return skip_convert<std::uint16_t>(str, byte);
}

std::uint32_t str2longdata(const char* str, std::uint8_t byte) {
    unsigned used = 0;
    while (used < byte && str[used] == '0') ++used;
    std::uint32_t value = 0;
    for (; used < byte && str[used] != '\0'; ++used) {
        value *= 16u;
        int d = hex_digit(str[used]);
        if (d >= 0) value += static_cast<std::uint32_t>(d);
    }
    return value;
}

int ishex(const char* str, std::int16_t keta) {
    while (*str == ' ') ++str;
    int digits = 0;
    for (; *str != '\0'; ++str) {
        if (hex_digit(*str) < 0) return 0;
        if (++digits > keta) return 0;
    }
    return 1;
}

std::uint16_t str2decimal(const char* str) {
    while (*str == ' ' || (*str >= '\t' && *str <= '\r')) ++str;
    const bool negative = *str == '-';
    if (*str == '-' || *str == '+') ++str;
    std::uint16_t value = 0;
    for (; *str >= '0' && *str <= '9'; ++str) value = static_cast<std::uint16_t>(value * 10 + (*str - '0'));
    return negative ? static_cast<std::uint16_t>(-value) : value;
}
