// The yes/no question, the command list, the pause and the bell.
#include "mx40c/syscmdc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/keyboard.h"
#include "mx40c/cmdproc.h"
#include "shell_fixture.h"
#include "support/param_names.h"
#include "support/screen_texts.h"

namespace shell_test {
namespace {

// yes is what yn_ck() returns, 1 or 0. An empty line means yes, but input that ends before any
// character means no, so the "\n" and "" rows are different cases.
struct Answer {
    std::string input;
    int yes;
};

// WithParamInterface stands in for TestWithParam because ShellTest is already a googletest
// fixture, and a second ::testing::Test base would make the class ambiguous.
class AnswerTest : public ShellTest, public ::testing::WithParamInterface<Answer> {};

// Nothing is skipped before the first character, so a blank or a tab ahead of the y makes the
// answer no. A last line without its line end is still an answer.
TEST_P(AnswerTest, OnlyTheFirstCharacterCounts) {
    console.add_input(GetParam().input);
    EXPECT_EQ(yn_ck(), GetParam().yes);
}

INSTANTIATE_TEST_SUITE_P(Lines, AnswerTest,
                         ::testing::Values(Answer{"\n", 1}, Answer{"y\n", 1}, Answer{"Y\n", 1},
                                           Answer{"yes\n", 1}, Answer{"Yeah, go on\n", 1}, Answer{"n\n", 0},
                                           Answer{"N\n", 0}, Answer{" y\n", 0}, Answer{"ok\n", 0},
                                           Answer{"\ty\n", 0}, Answer{"", 0}, Answer{"y", 1}),
                         [](const auto& info) { return test_names::name_of(info.param.input); });

// If the tail of the long line stayed in the input, the next read would return more y characters
// instead of Q.
TEST_F(ShellTest, LongAnswerHasTheRestOfItsLineDropped) {
    console.add_line("yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy");
    console.add_line("Q");
    EXPECT_EQ(yn_ck(), 1);
    char next[130];
    ASSERT_TRUE(host::in_line(next, sizeof next));
    EXPECT_STREQ(next, "Q\n");
}

// The opposite edge: the line end has already been read with the answer, so nothing is left to
// drop. Skipping to the next line end regardless would swallow T27.
TEST_F(ShellTest, NineCharacterAnswerKeepsTheNextLine) {
    console.add_line("nnnnnnnn");  // eight characters and the line end fill the answer exactly
    console.add_line("T27");
    EXPECT_EQ(yn_ck(), 0);
    char next[130];
    ASSERT_TRUE(host::in_line(next, sizeof next));
    EXPECT_STREQ(next, "T27\n");
}

TEST_F(ShellTest, SetParameterAsksOnStandardOutput) {
    console.add_line("n");
    EXPECT_EQ(setparam_yn(), 0);
    EXPECT_EQ(out(), screen::set_parameter_ok);
    EXPECT_GE(console.flushes(), 1);  // the question is on the screen before the answer is read
}

// The question goes out only once the terminal is in line mode, so that an answer typed the moment
// it shows is read as a line.
TEST_F(ShellTest, QuestionShowsInLineMode) {
    console.add_line("y");
    // The test starts in command mode to show that setparam_yn() leaves it for the question and
    // comes back to it before returning.
    host::term_command_mode();
    EXPECT_EQ(setparam_yn(), 1);
    EXPECT_TRUE(host::term_in_command_mode());
    host::term_line_mode();
    // There was one flush, made outside command mode. A question sent before the switch would have
    // left true here.
    EXPECT_EQ(console.flush_modes(), std::vector<bool>{false});
}

TEST_F(ShellTest, CommandListOfEachProgram) {
    // disp_cmds() follows the table that Build points to at the call, so moving the pointer is
    // enough to change the list.
    Build = &ibm_table;
    disp_cmds();
    EXPECT_EQ(out(), ibm_list);
    // Without this the second comparison would see both lists, one after the other.
    console.clear();
    Build = &nec_table;
    disp_cmds();
    EXPECT_EQ(out(), nec_list);
}

// text is what follows the command letter, line end included, and shown is only the output after
// the "*Pause" line. result is 0x34 for Escape and 0xFD for the other keys.
struct Pause {
    std::string text;
    int key;
    std::string shown;
    std::uint16_t result;
};

class PauseTest : public ShellTest, public ::testing::WithParamInterface<Pause> {};

// The word begins after the leading blanks and ends at a blank or a comma, so "side,two" shows
// side. With no word, "Hit any key" takes its place.
TEST_P(PauseTest, ShowsTheFirstWordAndWaitsForAKey) {
    const Pause& p = GetParam();
    keyboard.push(p.key);
    EXPECT_EQ(kcmd(p.text.c_str()), p.result);
    EXPECT_EQ(out(), "*Pause\n" + p.shown);
    // The key that ends the pause has to be used up, or the next reader of the keyboard would get
    // it.
    EXPECT_EQ(keyboard.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, PauseTest,
                         ::testing::Values(Pause{" Insert next device\n", 'a', "Insert\n", 0xFD},
                                           Pause{" Insert next device\n", 0x1B, "Insert\n", 0x34},
                                           Pause{"\n", ' ', "Hit any key\n", 0xFD},
                                           Pause{"  \n", '\r', "Hit any key\n", 0xFD},
                                           Pause{"side,two\n", 0, "side\n", 0xFD}),
                         [](const auto& info) {
                             // The key is in the name because one text comes with both 'a' and
                             // Escape. Building the string by length keeps key 0 as one character,
                             // where a C string would be empty.
                             return test_names::joined(
                                 {test_names::spelled(info.param.text), "key",
                                  test_names::spelled(std::string(1, static_cast<char>(info.param.key)))});
                         });

// name labels the case in test names and failure messages, since some texts hold bytes that do not
// belong in either.
struct PauseText {
    const char* name;
    host::Encoding encoding;
    std::string text;  // as the operator typed it, in the terminal's encoding
    std::string shown;
};

void PrintTo(const PauseText& p, std::ostream* os) {
    *os << p.name;
}

class PauseTextTest : public ShellTest, public ::testing::WithParamInterface<PauseText> {};

// Only the program's own texts are converted; the operator's word goes out byte for byte.
TEST_P(PauseTextTest, OperatorsWordPassesThroughUnconverted) {
    host::set_output_encoding(GetParam().encoding);
    keyboard.push('a');
    EXPECT_EQ(kcmd(GetParam().text.c_str()), 0xFD);
    EXPECT_EQ(out(), "*Pause\n" + GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PauseTextTest,
    ::testing::Values(PauseText{"shift_jis_word", host::Encoding::cp932, " \x83\x65\x83\x58\x83\x67 next\n",
                                "\x83\x65\x83\x58\x83\x67\n"},
                      PauseText{"half_width_katakana", host::Encoding::cp932, " \xB1\xB2\n", "\xB1\xB2\n"},
                      PauseText{"shift_jis_default_text", host::Encoding::cp932, "\n", "Hit any key\n"},
                      PauseText{"utf8_word", host::Encoding::utf8, " テスト\n", "テスト\n"},
                      PauseText{"bytes_that_are_not_utf8", host::Encoding::utf8, " \x83\x65\xFF\n",
                                "\x83\x65\xFF\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, PauseWaitsUntilAKeyComes) {
    int polls = 0;
    // The callback runs when the keyboard is found empty and supplies a key on its fifth run. A
    // count of exactly 5 shows that kcmd() neither gives up early nor polls an empty keyboard
    // again after the key.
    keyboard.on_empty([&] {
        if (++polls == 5) keyboard.push('x');
    });
    EXPECT_EQ(kcmd("\n"), 0xFD);
    EXPECT_EQ(polls, 5);
}

// Without a keyboard no key could ever come, so the pause returns the result of Escape instead of
// waiting forever.
TEST_F(ShellTest, PauseWithoutKeyboardEndsAsUserBreak) {
    keyboard.set_present(false);
    EXPECT_EQ(kcmd("\n"), 0x34);
}

TEST_F(ShellTest, EscapeAtThePauseStopsAnUnattendedRun) {
    keyboard.push(0x1B);
    // The pause's 0x34 turns into -1 and a warning here, where an ordinary key lets cmd_process()
    // return 0.
    EXPECT_EQ(cmd_process("K Insert next device\n", 1), -1);
    EXPECT_EQ(out(), "*Pause\nInsert\n     \rWARNING: user break\n\n");
    EXPECT_TRUE(events().empty());  // the pause does not touch the link
}

// The function key arrives as two codes, 0 and then 59. The 0 ends the pause like any ordinary
// key, so the command returns 0 and 59 stays queued for the next reader.
TEST_F(ShellTest, FunctionKeyAtThePauseLeavesItsSecondCode) {
    keyboard.push_keys({0, 59});
    EXPECT_EQ(cmd_process("k\n", 1), 0);
    EXPECT_EQ(keyboard.pending(), 1u);
    EXPECT_EQ(out(), "*Pause\nHit any key\n     \r\n");
}

// 0xFD is also the pause's result after an ordinary key. The bell character goes out alone,
// without a line end.
TEST_F(ShellTest, BellIsAQuietEnd) {
    EXPECT_EQ(zcmd(), 0xFD);
    EXPECT_EQ(out(), "\a");
}

}  // namespace
}  // namespace shell_test
