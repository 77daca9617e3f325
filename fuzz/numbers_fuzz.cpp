// The number conversions, each against a plain model written from its description.
//
// The input: the width given to the conversions (first byte), the digit limit of ishex (the next two,
// as a signed 16-bit number), then the text, up to its first NUL, in a buffer that ends there.
//   str2bytedata, str2worddata: the last 2 or 4 hexadecimal digits among the first `width` characters.
//   str2longdata: the first `width` characters as base 16, any other character a 0: the last 8 count.
//   ishex: after leading blanks nothing, or only hexadecimal digits and at most `keta` of them.
//   str2decimal: atoi's reading, kept to 16 bits (the value modulo 65536, its sign applied so).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "mx40c/strcmdc.h"

namespace {

using fuzz::require;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

unsigned digit(char c) {
    if (c <= '9') return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// The hexadecimal digits of the text, every other character dropped or (keep_others) read as 0.
std::string digits_of(std::string_view text, bool keep_others) {
    std::string digits;
    for (char c : text) {
        if (is_hex(c))
            digits += c;
        else if (keep_others)
            digits += '0';
    }
    return digits;
}

// The value of the last `n` digits.
std::uint64_t last_digits(const std::string& digits, std::size_t n) {
    const std::size_t from = digits.size() > n ? digits.size() - n : 0;
    std::uint64_t value = 0;
    for (std::size_t i = from; i < digits.size(); ++i) value = value * 16 + digit(digits[i]);
    return value;
}

bool model_ishex(std::string_view text, std::int16_t keta) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return true;
    text.remove_prefix(first);
    for (char c : text)
        if (!is_hex(c)) return false;
    return static_cast<long long>(text.size()) <= keta;
}

std::uint16_t model_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<std::uint32_t>(text[i] - '0')) % 65536;
    return static_cast<std::uint16_t>(negative ? (65536 - value) % 65536 : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t width = data[0];
    const auto keta = static_cast<std::int16_t>(data[1] | data[2] << 8);
    // Exactly as long as the text, so that a read past its NUL is caught.
    std::vector<char> buffer(data + 3, data + size);
    buffer.push_back('\0');
    const char* text = buffer.data();
    const std::string_view view(text);
    const std::string_view head = view.substr(0, width);

    require(str2bytedata(text, width) == last_digits(digits_of(head, false), 2), "str2bytedata");
    require(str2worddata(text, width) == last_digits(digits_of(head, false), 4), "str2worddata");
    require(str2longdata(text, width) == last_digits(digits_of(head, true), 8), "str2longdata");
    require((ishex(text, keta) == 1) == model_ishex(view, keta), "ishex");
    require(ishex(text, keta) == 0 || ishex(text, keta) == 1, "ishex gives 0 or 1");
    require(str2decimal(text) == model_decimal(view), "str2decimal");
    return 0;
}
