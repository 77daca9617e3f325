// The output encoding: UTF-8 texts written as code page 932 (Microsoft's mapping) or left as UTF-8.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/console.h"
#include "support/host_doubles.h"

namespace {

// Takes ints so that the tables can write values such as 0x83 without a cast. Each becomes one
// char, and a zero would be kept, not end the string.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Filled by position: name, input, expected bytes. The name also becomes the end of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct EncodeCase {
    const char* name;
    std::string utf8;
    std::string cp932;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Cp932Encoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Cp932Encoding, GivesTheCodePageBytes) {
    testing_host::ConsoleGuard guard;
    host::set_output_encoding(host::Encoding::cp932);
    EXPECT_EQ(host::encode_output(GetParam().utf8), GetParam().cp932);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Cp932Encoding,
    ::testing::Values(
        // The fullwidth hyphen-minus U+FF0D is 817Ch in code page 932 (plain Shift-JIS has no form for it).
        EncodeCase{"parameter_error", "パラメ－タエラ－",
                   bytes({0x83, 0x70, 0x83, 0x89, 0x83, 0x81, 0x81, 0x7C, 0x83, 0x5E, 0x83, 0x47, 0x83, 0x89,
                          0x81, 0x7C})},
        EncodeCase{"fullwidth_hyphen_minus", "\xEF\xBC\x8D", bytes({0x81, 0x7C})},
        EncodeCase{"halfwidth_katakana", "ﾌﾟﾛﾝﾌﾟﾄ", bytes({0xCC, 0xDF, 0xDB, 0xDD, 0xCC, 0xDF, 0xC4})},
        EncodeCase{"halfwidth_range_ends", "｡ﾟ", bytes({0xA1, 0xDF})},
        EncodeCase{"mixed_with_ascii", "対応するｺ-ﾄﾞがない２\n",
                   bytes({0x91, 0xCE, 0x89, 0x9E, 0x82, 0xB7, 0x82, 0xE9, 0xBA, 0x2D, 0xC4,
                          0xDE, 0x82, 0xAA, 0x82, 0xC8, 0x82, 0xA2, 0x82, 0x51, 0x0A})},
        EncodeCase{"kanji", "書き込み禁止のディスクです",
                   bytes({0x8F, 0x91, 0x82, 0xAB, 0x8D, 0x9E, 0x82, 0xDD, 0x8B, 0xD6, 0x8E, 0x7E, 0x82,
                          0xCC, 0x83, 0x66, 0x83, 0x42, 0x83, 0x58, 0x83, 0x4E, 0x82, 0xC5, 0x82, 0xB7})},
        EncodeCase{"ascii_unchanged", "OK: SUM = 1234H\\~\r\n\x1b[21m", "OK: SUM = 1234H\\~\r\n\x1b[21m"},
        EncodeCase{"no_cp932_form",
                   "a€b\xF0\x9F\x98\x80"
                   "c",
                   "a?b?c"},
        EncodeCase{"broken_utf8",
                   "a\xFF"
                   "b\xE3\x83"
                   "c\xC0\xAF",
                   "a?b??c??"},
        EncodeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Encoding, LeavesEveryByteAsItIs) {
    testing_host::ConsoleGuard guard;
    host::set_output_encoding(host::Encoding::utf8);
    // The last byte, FFh, is never valid UTF-8: it must come through too, neither replaced nor
    // dropped.
    std::string text = "パラメ－タエラ－ ﾌﾟﾛﾝﾌﾟﾄ \xFF";
    EXPECT_EQ(host::encode_output(text), text);
}

TEST(StreamEncoding, EachStreamGetsTheEncodedBytes) {
    testing_host::ConsoleGuard guard;
    host::set_output_encoding(host::Encoding::cp932);
    host::out_write("ｱ");
    // The fullwidth mark stands in the format itself, not in an argument, so the format's own text
    // must be encoded as well: 81 7C, then 0A for the line end.
    host::err_printf("%s－\n", "ERROR: ");
    host::con_write("WAIT\r");
    EXPECT_EQ(guard.console.out(), bytes({0xB1}));
    EXPECT_EQ(guard.console.err(), "ERROR: " + bytes({0x81, 0x7C, 0x0A}));
    EXPECT_EQ(guard.console.console(), "WAIT\r");
}

TEST(StreamEncoding, TheOperatorsBytesAreNeverConverted) {
    testing_host::ConsoleGuard guard;
    for (host::Encoding e : {host::Encoding::cp932, host::Encoding::utf8}) {
        // Without this the second round would be compared with the output of both.
        guard.console.clear();
        host::set_output_encoding(e);
        // Code page 932 pairs, a lone halfwidth byte, a UTF-8 sequence and an invalid byte
        // together: a conversion in either direction would change some of them.
        const std::string typed = "\x83\x65\x83\x58\x83\x67 \xB1 \xE3\x83\x86 \xFF";
        host::out_bytes(typed);
        EXPECT_EQ(guard.console.out(), typed);
    }
}

struct KatakanaCase {
    int byte;
    std::string utf8;
};

// A1h to DFh stand for U+FF61 to U+FF9F in order, so B1h is U+FF61 + 10h = U+FF71. The table holds
// both sides of the step in the UTF-8 form: BFh ends in BD BF, C0h in BE 80. A0h gives a space,
// and bytes outside A0h to DFh give an empty string.
TEST(KatakanaBytes, InUtf8DumpBytesBecomeHalfwidthKatakana) {
    const KatakanaCase cases[] = {
        {0xA1, "\xEF\xBD\xA1"},
        {0xB1, "ｱ"},
        {0xBF, "\xEF\xBD\xBF"},
        {0xC0, "\xEF\xBE\x80"},
        {0xDF, "\xEF\xBE\x9F"},
        {0xA0, " "},
        {0x9F, ""},
        {0xE0, ""},
        {0x41, ""},
        {0x00, ""},
        {0xFF, ""},
    };
    testing_host::ConsoleGuard guard;
    host::set_output_encoding(host::Encoding::utf8);
    for (const auto& c : cases) {
        // The byte is shown in hex when a case fails, since the texts alone would not tell which
        // one it was.
        EXPECT_EQ(host::katakana_bytes(static_cast<std::uint8_t>(c.byte)), c.utf8) << std::hex << c.byte;
    }
}

// In code page 932 every byte A0h..DFh is itself, A0h too; the bytes around the range are not taken.
TEST(KatakanaBytes, InCodePage932TheyAreTheBytesThemselves) {
    testing_host::ConsoleGuard guard;
    host::set_output_encoding(host::Encoding::cp932);
    std::string written;
    std::string expected;
    // All 64 results are joined and compared once; a byte that gave nothing, or two bytes, would
    // make the lengths differ.
    for (int b = 0xA0; b <= 0xDF; ++b) {
        written += host::katakana_bytes(static_cast<std::uint8_t>(b));
        expected.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(host::katakana_bytes(0x9F), "");
    EXPECT_EQ(host::katakana_bytes(0xE0), "");
}

TEST(Format, LongTextsAreNotCut) {
    testing_host::ConsoleGuard guard;
    // The result is 3007 characters: 3000 from the text, two brackets and five digits, as %05lX
    // pads 1F0 to 001F0. The digits come last, so a cut anywhere would show.
    std::string long_text(3000, 'x');
    host::out_printf("[%s]%05lX", long_text.c_str(), 0x1F0ul);
    EXPECT_EQ(guard.console.out(), "[" + long_text + "]001F0");
}

}  // namespace
