// The hexadecimal conversions: how each treats characters that are not digits and where it stops.
#include "mx40c/strcmdc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/param_names.h"

namespace {

// One text read three times under the same count. The count is an upper bound on the characters
// read, not the number of digits expected: "0001" over 8 ends with the text and gives 1, while
// "00012" over 3 reads only zeros and gives 0. The expected values part where digits are lost to a
// narrower result or where a character is not a digit.
struct Conversion {
    std::string text;
    std::uint8_t count;
    std::uint32_t byte_value;
    std::uint32_t word_value;
    std::uint32_t long_value;
};

// The count is a std::uint8_t, which a stream prints as a character, so it goes out as an int; a
// count of 0 would otherwise put a NUL into the failure message.
void PrintTo(const Conversion& c, std::ostream* os) {
    *os << '"' << c.text << "\" over " << int(c.count);
}

class ConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConversionTest, GivesTheValueOfEachRule) {
    const Conversion& c = GetParam();
    // The narrower forms keep the low digits: "12345" over 5 gives 0x45, 0x2345 and 0x12345. In "1
    // 2" the byte and word forms go from 0x1 straight to 0x12, while the long form gives the blank
    // a place of its own: 0x1, 0x10, 0x102.
    EXPECT_EQ(str2bytedata(c.text.c_str(), c.count), c.byte_value);
    EXPECT_EQ(str2worddata(c.text.c_str(), c.count), c.word_value);
    EXPECT_EQ(str2longdata(c.text.c_str(), c.count), c.long_value);
}

// googletest wants each name once in a suite and without blanks or punctuation, so the text is
// spelled out and the count added.
std::string conversion_name(const ::testing::TestParamInfo<Conversion>& info) {
    return test_names::joined(
        {test_names::spelled(info.param.text), "over", std::to_string(info.param.count)});
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest,
                         ::testing::Values(
                             // text, count, byte, word, long
                             Conversion{"3F", 2, 0x3F, 0x3F, 0x3F}, Conversion{"3f", 2, 0x3F, 0x3F, 0x3F},
                             Conversion{"3", 2, 0x3, 0x3, 0x3},
                             // a status field without digits reads as 00 for the skipping conversions
                             Conversion{"--", 2, 0x00, 0x00, 0x00}, Conversion{"::12", 2, 0x00, 0x00, 0x00},
                             // only the last digits that fit survive
                             Conversion{"ABCD", 4, 0xCD, 0xABCD, 0xABCD},
                             Conversion{"12345", 5, 0x45, 0x2345, 0x12345},
                             // a blank is skipped by the byte and word forms, a zero digit to the long form
                             Conversion{"1 2", 3, 0x12, 0x12, 0x102}, Conversion{"1G", 2, 0x1, 0x1, 0x10},
                             // the count stops the walk; so does the end of the text
                             Conversion{"1FFFF", 5, 0xFF, 0xFFFF, 0x1FFFF},
                             Conversion{"01FFFF", 5, 0xFF, 0x1FFF, 0x1FFF}, Conversion{"00000", 5, 0, 0, 0},
                             Conversion{"", 5, 0, 0, 0}, Conversion{"AB", 0, 0, 0, 0},
                             Conversion{"00012", 3, 0x0, 0x0, 0x0}, Conversion{"0001", 8, 0x1, 0x1, 0x1},
                             Conversion{"FFFFFFFF", 8, 0xFF, 0xFFFF, 0xFFFFFFFFu},
                             // more than eight digits wrap the long value around
                             Conversion{"123456789", 9, 0x89, 0x6789, 0x23456789u}),
                         conversion_name);

// keta limits what follows the leading blanks: "   " passes with 2 although it has three of them.
// A text with nothing left to check is accepted, so "" gives 1 even with a limit of 0, where "1"
// gives 0.
struct HexTest {
    std::string text;
    std::int16_t keta;
    int expected;
};

void PrintTo(const HexTest& c, std::ostream* os) {
    *os << '"' << c.text << "\" keta " << c.keta;
}

class IshexTest : public ::testing::TestWithParam<HexTest> {};

// One digit over the limit refuses the whole text instead of shortening it, as "abcDEF09" shows
// with 8 and 7. A tab in front, a sign, a 0x prefix or a closing H also gives 0.
TEST_P(IshexTest, AcceptsOnlyDigitsWithinTheLimit) {
    const HexTest& c = GetParam();
    EXPECT_EQ(ishex(c.text.c_str(), c.keta), c.expected) << '"' << c.text << "\" keta " << c.keta;
}

INSTANTIATE_TEST_SUITE_P(Texts, IshexTest,
                         ::testing::Values(HexTest{"1FFFF", 5, 1}, HexTest{"123456", 5, 0},
                                           HexTest{"  12", 2, 1}, HexTest{"12 ", 2, 0}, HexTest{"G", 2, 0},
                                           HexTest{"", 2, 1}, HexTest{"   ", 2, 1}, HexTest{"abcDEF09", 8, 1},
                                           HexTest{"abcDEF09", 7, 0}, HexTest{"\t12", 2, 0},
                                           HexTest{"-1", 5, 0}, HexTest{"0x12", 5, 0}, HexTest{"12H", 5, 0},
                                           HexTest{"1", 0, 0}, HexTest{"", 0, 1}),
                         [](const auto& info) {
                             // The limit is part of the name because "" and "abcDEF09" each appear
                             // twice with different limits.
                             return test_names::joined({test_names::spelled(info.param.text), "within",
                                                        std::to_string(info.param.keta)});
                         });

// The value is the number modulo 65536: 65538 gives 2 and -1 gives 0xFFFF. 4294976896 is 2^32 +
// 9600, too large for 32 bits as well, and still gives 9600.
struct DecimalCase {
    std::string text;
    std::uint16_t value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class DecimalTest : public ::testing::TestWithParam<DecimalCase> {};

// White space and one sign may come first, then digits count up to the first other character: "
// 2x" gives 2, and "--1" gives 0 because no digit follows the first sign. Text without a number
// also gives 0, so the result alone cannot tell it from a zero.
TEST_P(DecimalTest, ReadsAsAtoiKeptTo16Bits) {
    EXPECT_EQ(str2decimal(GetParam().text.c_str()), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, DecimalTest,
                         ::testing::Values(DecimalCase{"2", 2}, DecimalCase{" 2x", 2},
                                           DecimalCase{"\t\n12", 12}, DecimalCase{"+7", 7},
                                           DecimalCase{"-1", 0xFFFF}, DecimalCase{"--1", 0},
                                           DecimalCase{"word", 0}, DecimalCase{"", 0}, DecimalCase{"1 2", 1},
                                           DecimalCase{"65538", 2}, DecimalCase{"300", 300},
                                           // long runs wrap rather than overflow
                                           DecimalCase{"100000", 34464}, DecimalCase{"4294976896", 9600}),
                         [](const auto& info) {
                             return test_names::joined({test_names::spelled(info.param.text), "is",
                                                        std::to_string(info.param.value)});
                         });

}  // namespace
