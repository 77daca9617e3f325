// Hexadecimal (and decimal) text to numbers, and the test of an operator's hexadecimal parameter.
//
// None of these reports an error. The reply fields of the unit are read on the assumption that each
// has its expected width; operator parameters are tested with ishex first and converted only then.
// The three conversions differ in how they treat a character that is not a hexadecimal digit, and
// callers rely on that:
//   str2bytedata, str2worddata: such a character is skipped (it still counts against `byte`), and
//     only the last 2 or 4 digits survive;
//   str2longdata: leading '0's are skipped, then such a character stands for the digit 0.
#pragma once

#include <cstdint>

// The value of the hexadecimal digits among the first `byte` characters of `str` (fewer when the
// text ends first), kept to 8 bits.
std::uint8_t str2bytedata(const char* str, std::uint8_t byte);
// As str2bytedata, kept to 16 bits.
std::uint16_t str2worddata(const char* str, std::uint8_t byte);
// The first `byte` characters of `str` read as a base-16 number in which a character that is not a
// hexadecimal digit stands for 0; kept to 32 bits.
std::uint32_t str2longdata(const char* str, std::uint8_t byte);
// 1 when `str`, after its leading blanks, is empty or consists of at most `keta` hexadecimal digits
// and nothing else; 0 otherwise.
int ishex(const char* str, std::int16_t keta);

// The value 0..15 of a hexadecimal digit, or -1 for any other character.
int hex_digit(char c);

// A decimal number as atoi reads it: leading white space, one sign, digits up to the first other
// character, no digits giving 0. Kept to 16 bits; long digit runs wrap instead of overflowing. Callers
// that keep fewer bits take the low ones (300 read into 8 bits is 44).
std::uint16_t str2decimal(const char* str);
