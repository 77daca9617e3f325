// Every result code's message, byte for byte, on the stream where it belongs, in both languages.
#include "mx40c/msgs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/files.h"
#include "shell_fixture.h"
#include "support/param_names.h"

namespace shell_test {
namespace {

// Blanks five columns and returns to column zero, so what follows starts at the left edge. The
// expected standard output of a result begins with it, except when a critical error is pending.
const std::string cover = "     \r";

// One row feeds both language tests. `out` is a single field because standard output must be the
// same in both; only the error stream has a text per language.
struct Shown {
    std::uint16_t code;
    std::string out;
    std::string err_english;
    std::string err_japanese;
};

class ResultTest : public ShellTest, public ::testing::WithParamInterface<Shown> {};

// Both streams are compared whole, so text that strays to the wrong stream fails, as does a
// missing or extra line end.
TEST_P(ResultTest, EnglishHost) {
    bUSMODE = 1;
    return_code(GetParam().code);
    EXPECT_EQ(out(), GetParam().out);
    EXPECT_EQ(err(), GetParam().err_english);
}

TEST_P(ResultTest, JapaneseHost) {
    // Zero selects the Japanese error texts, one the English ones.
    bUSMODE = 0;
    return_code(GetParam().code);
    EXPECT_EQ(out(), GetParam().out);
    EXPECT_EQ(err(), GetParam().err_japanese);
}

const std::string comm_ja = "ERROR: 通信エラ－：ケ－ブル、電源を確認してください\n";
const std::string not_found_ja = "ERROR: 対応するｺ-ﾄﾞがない\n";
// The fallback for a code with high byte zero and no text of its own, such as 0x22. It goes to
// standard output, in Japanese under both settings. The part between the escape sequences has the
// shape `debug_msg` prints, and the last newline is the one that closes the other results too.
const std::string no_code = "WARNING: \033[21mERROR: 対応するｺ-ﾄﾞがない２\n\033[m\n";

// A high byte of zero puts the text on standard output and leaves the error stream empty.
// Otherwise the error stream gets the text and standard output just the cover and a newline. For
// 0x30xx the low byte is printed as two upper-case hex digits: 0x30AB gives AB, 0x3000 gives 00.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultTest,
    ::testing::Values(
        Shown{0x0000, cover + "OK\n\n", "", ""}, Shown{0x00FD, cover + "\n", "", ""},
        Shown{0x0013, cover + "WARNING: No access Buffer RAM\n\n", "", ""},
        Shown{0x0016, cover + "WARNING: erase error\n\n", "", ""},
        Shown{0x0021, cover + "WARNING: This code is not\n\n", "", ""},
        Shown{0x0030, cover + "WARNING: check sum error\n\n", "", ""},
        Shown{0x0034, cover + "WARNING: user break\n\n", "", ""}, Shown{0x0022, cover + no_code, "", ""},
        Shown{0x0001, cover + no_code, "", ""}, Shown{0x00FF, cover + no_code, "", ""},
        Shown{0x1000, cover + "\n", "ERROR: Communication Error.\n", comm_ja},
        Shown{0x2000, cover + "\n", "ERROR: Communication Error.\n", comm_ja},
        Shown{0x3041, cover + "\n", "ERROR: return of Marvix is 41\n", "ERROR: return of Marvix is 41\n"},
        Shown{0x30AB, cover + "\n", "ERROR: return of Marvix is AB\n", "ERROR: return of Marvix is AB\n"},
        Shown{0x3000, cover + "\n", "ERROR: return of Marvix is 00\n", "ERROR: return of Marvix is 00\n"},
        Shown{0x4000, cover + "\n", "ERROR: Please select a device. \n",
              "ERROR: デバイスセレクトされていません\n"},
        Shown{0x5003, cover + "\n", "ERROR: Parameter Error.\n", "ERROR: パラメ－タエラ－\n"},
        Shown{0x5100, cover + "\n", "ERROR: Address Error.\n", "ERROR: アドレスの指定が誤り\n\n"},
        Shown{0x5200, cover + "\n", "ERROR: Number of Parameter is Error.\n",
              "ERROR: パラメ－タの数が違います\n"},
        Shown{0x7000, cover + "\n", "ERROR: Command is Error.\n", "ERROR: コマンドエラ－\n"},
        Shown{0x8000, cover + "\n", "ERROR: File not found.\n", "ERROR: ファイルが見つかりません\n"},
        Shown{0xB000, cover + "\n", "ERROR: Current Disk Full.\n", "ERROR: ディスクがいっぱいです\n"},
        Shown{0xC000, cover + "\n", "ERROR: This device is EPROM. Can not erase.\n",
              "ERROR: ＥＰＲＯＭはデ－タ消去できません\n"},
        Shown{0x6000, cover + "\n", "ERROR: Code not found.\n", not_found_ja},
        Shown{0xA000, cover + "\n", "ERROR: Code not found.\n", not_found_ja},
        Shown{0x0100, cover + "\n", "ERROR: Code not found.\n", not_found_ja},
        Shown{0xFF00, cover + "\n", "ERROR: Code not found.\n", not_found_ja}),
    [](const auto& info) {
        // The code alone makes the test name, and names must be unique within a suite, so a code
        // can be listed here once.
        return test_names::joined({"code", test_names::hex(info.param.code, 4)});
    });

// `bdata` is the value shown under RAM and `ddata` the one under ROM. The blank error (0x10) has a
// single data column, filled from `ddata`.
struct Detail {
    std::uint16_t code;
    std::int16_t d_type;
    // Printed with at least five hex digits: 0x1F0 becomes 001F0H, while 0x100000 widens to six.
    std::uint32_t address;
    std::uint16_t bdata;
    std::uint16_t ddata;
    // Without the cover and the closing newline, which the test adds.
    std::string out;
};

class DetailTest : public ShellTest, public ::testing::WithParamInterface<Detail> {};

TEST_P(DetailTest, LinesTheValuesUpUnderTheHeading) {
    const Detail& d = GetParam();
    // `return_code` receives just the code and takes the details from these globals, so they must
    // be set before the call.
    D_type = d.d_type;
    msg_address = d.address;
    msg_bdata = d.bdata;
    msg_ddata = d.ddata;
    return_code(d.code);
    EXPECT_EQ(out(), cover + d.out + "\n");
    EXPECT_EQ(err(), "");
}

// Type 0 prints data as two hex digits, types 1 and 2 as four, and the RAM - ROM heading widens to
// match. The address value starts one column right of the word "address": column 22 for the blank
// error (21 spaces plus one), column 24 for write and verify.
INSTANTIATE_TEST_SUITE_P(Errors, DetailTest,
                         ::testing::Values(Detail{0x10, 0, 0x1F0, 0, 0x00,
                                                  "WARNING: blank error address - data\n" +
                                                      std::string(21, ' ') + " 001F0H -  00H\n"},
                                           Detail{0x10, 1, 0x1FFFF, 0, 0x12AB,
                                                  "WARNING: blank error address - data\n" +
                                                      std::string(21, ' ') + " 1FFFFH - 12ABH\n"},
                                           Detail{0x11, 0, 0x1F0, 0xFF, 0x00,
                                                  "WARNING: write error   address : RAM - ROM\n" +
                                                      std::string(24, ' ') + "001F0H : FFH - 00H\n"},
                                           Detail{0x12, 0, 0x7FFFF, 0x5A, 0xA5,
                                                  "WARNING: verify error  address : RAM - ROM\n" +
                                                      std::string(24, ' ') + "7FFFFH : 5AH - A5H\n"},
                                           Detail{0x11, 1, 0x0, 0xFFFF, 0x0,
                                                  "WARNING: write error   address :  RAM  -  ROM\n" +
                                                      std::string(24, ' ') + "00000H : FFFFH - 0000H\n"},
                                           Detail{0x12, 2, 0x100000, 0x1234, 0xBEEF,
                                                  "WARNING: verify error  address :  RAM  -  ROM\n" +
                                                      std::string(24, ' ') + "100000H : 1234H - BEEFH\n"}),
                         [](const auto& info) {
                             // Code and type together name the case, so a second row with the same
                             // pair would clash.
                             return test_names::joined({"code", test_names::hex(info.param.code, 2), "type",
                                                        std::to_string(info.param.d_type)});
                         });

// `handler` only stores the text and raises `Handerr_f`; the next `return_code` prints it after
// "FERROR: ", drops its own output, cover included, and lowers the flag.
TEST_F(ShellTest, CriticalErrorReplacesTheNextResultOnly) {
    // 0x1F2 & 0x0F is 2, the drive-not-ready text.
    EXPECT_EQ(handler(0x1F2), 3);  // only the low four bits choose the text
    EXPECT_EQ(Handerr_f, 1);
    EXPECT_STREQ(harderr_buf, "ドライブの準備ができていません\n");
    return_code(0);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "FERROR: ドライブの準備ができていません\n");
    EXPECT_EQ(Handerr_f, 0);
    // Empties the recorded streams so that the second result is judged alone.
    console.clear();
    return_code(0);
    EXPECT_EQ(out(), cover + "OK\n\n");
    EXPECT_EQ(err(), "");
}

TEST_F(ShellTest, CriticalErrorReplacesAnErrorClassToo) {
    // Zero is a real critical code with its own text, so a pending error has to be known from the
    // flag and not from a nonzero code.
    handler(0x00);
    return_code(0x8000);
    EXPECT_EQ(err(), "FERROR: 書き込み禁止のディスクです\n");
    EXPECT_EQ(out(), "");
}

TEST_F(ShellTest, EveryCriticalCodeHasItsText) {
    // The index is the critical code. Codes 13 and 14 share one text.
    const char* texts[16] = {"書き込み禁止のディスクです",
                             "存在しません",
                             "ドライブの準備ができていません",
                             "コマンドが違います",
                             "デ－タＣＲＣエラ－",
                             "構造体の長さが違います",
                             "シ－クエラ－",
                             "存在しないメディアタイプ",
                             "セクタが見つかりません",
                             "プリンタの用紙切れです",
                             "ディスクに書き込めません",
                             "ディスクが読み込めません",
                             "ディスク不良",
                             "ハ－ドウェアのエラ－です",
                             "ハ－ドウェアのエラ－です",
                             "ディスクの交換が不正です"};
    for (int code = 0; code < 16; ++code) {
        console.clear();
        handler(code);
        // 0x34 would normally print its user break warning. Reporting in each pass also uses up
        // the pending error before the next code is raised.
        return_code(0x34);
        EXPECT_EQ(err(), std::string("FERROR: ") + texts[code] + "\n") << code;
    }
}

// The texts go out literally, with %s and %d untouched, and the first three printers add no line
// end: the two error texts run together, and the title follows directly on the debug text. A
// caller wanting a newline must include it.
TEST_F(ShellTest, SmallPrinters) {
    error_msg("x%sy");
    ferror_msg("z");
    debug_msg("100%d");
    title_msg();
    EXPECT_EQ(err(), "ERROR: x%syFERROR: z");
    EXPECT_EQ(out(), "\033[21m100%d\033[mMarvix Controler V1.00  (C) mx40 developers\n");
}

}  // namespace
}  // namespace shell_test
