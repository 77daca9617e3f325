// The break key and the cancel exchange: which keys cancel, what happens to the others, and what the
// unit's answer to ESC gives.
#include "mx40c/mx40same.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "link_fixture.h"

namespace link_test {
namespace {

using Cancel = LinkFixture;

TEST_F(Cancel, KeyBufferGivesOneCodeAtATimeWithoutWaiting) {
    EXPECT_EQ(get_keybuff(), 0);
    keyboard.push_keys({'x', 0, 72});
    EXPECT_EQ(get_keybuff(), 'x');
    EXPECT_EQ(get_keybuff(), 0);
    EXPECT_EQ(get_keybuff(), 72);
    EXPECT_EQ(get_keybuff(), 0);
    EXPECT_EQ(keyboard.empty_reads(), 0);  // never read a key that was not there
    EXPECT_EQ(clock.sleeps(), 0);

    keyboard.push_keys({'a', 'b', 27});
    init_keybuff();
    EXPECT_EQ(keyboard.pending(), 0u);
}

TEST_F(Cancel, NoKeyboardNeverBreaks) {
    keyboard.set_present(false);
    EXPECT_EQ(get_keybuff(), 0);
    EXPECT_EQ(user_break(), 0);
}

struct KeyCase {
    const char* name;
    std::vector<int> keys;   // typed before the polls
    std::vector<int> polls;  // what user_break gives, poll by poll
    int pauses;              // pauses of 20 ms taken in all
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class BreakKey : public LinkFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(BreakKey, OnlyALoneEscapeBreaks) {
    const KeyCase& c = GetParam();
    for (int key : c.keys) keyboard.push(key);
    std::vector<int> polls;
    for (std::size_t i = 0; i < c.polls.size(); ++i) polls.push_back(user_break());
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(clock.slept_ms(), 20u * c.pauses);
    EXPECT_EQ(keyboard.pending(), 0u);
    EXPECT_EQ(sent(), "");  // looking at the keyboard never talks to the unit
}

INSTANTIATE_TEST_SUITE_P(Keys, BreakKey,
                         ::testing::Values(KeyCase{"none", {}, {0, 0}, 0}, KeyCase{"escape", {27}, {1, 0}, 0},
                                           KeyCase{"escape_twice", {27, 27}, {1, 1, 0}, 0},
                                           KeyCase{"letter", {'a'}, {0, 0}, 1},
                                           // Everything typed behind another key goes with it, an ESC too.
                                           KeyCase{"letter_then_escape", {'a', 27}, {0, 0}, 1},
                                           KeyCase{"enter_then_escapes", {'\r', 27, 27}, {0, 0}, 1},
                                           KeyCase{"escape_then_letter", {27, 'a'}, {1, 0, 0}, 1},
                                           // A cursor key is 0 (no key) and then its code (an ordinary key).
                                           KeyCase{"cursor_up", {0, 72}, {0, 0, 0}, 1},
                                           KeyCase{"function_key_then_escape", {0, 59, 27}, {0, 0, 0}, 1},
                                           KeyCase{"escape_then_cursor_key", {27, 0, 80}, {1, 0, 0, 0}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cancel, SendCancelIsTheLoneEscapeByte) {
    EXPECT_EQ(send_cancel(), 1);
    EXPECT_EQ(sent(), "\x1b");
    peer_->write_ok = false;
    EXPECT_EQ(send_cancel(), 0);
}

struct AnswerCase {
    const char* name;
    const char* unit_says;  // its answer to ESC
    std::uint16_t result;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelAnswer : public LinkFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CancelAnswer, GivesTheResultOfTheUnitsAnswer) {
    const AnswerCase& c = GetParam();
    answer_escape(c.unit_says);
    EXPECT_EQ(cancel_ck(), c.result);
    EXPECT_EQ(sent(), "\x1b");
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelAnswer,
                         ::testing::Values(AnswerCase{"user_break", "34\r\n", 0x34},
                                           AnswerCase{"user_break_lf_only", "34\n", 0x34},
                                           AnswerCase{"user_break_with_fields", "34:0,1\r\n", 0x34},
                                           AnswerCase{"success_is_a_refusal", "00\r\n", 0x3000},
                                           AnswerCase{"success_with_sum", "00:3F2A\r\n", 0x3000},
                                           AnswerCase{"other_status", "12:1,2,3\r\n", 0x3012},
                                           AnswerCase{"status_without_digits", "OK\r\n", 0x2000},
                                           AnswerCase{"echo_of_the_escape", "\x1b\r\n", 0x2000},
                                           AnswerCase{"over_the_limit", "34                 \r\n", 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cancel, SilenceAfterEscapeIsAReplyFailureAfterTheDriversWait) {
    EXPECT_EQ(cancel_ck(), 0x2000);
    EXPECT_EQ(sent(), "\x1b");
    EXPECT_EQ(clock.slept_ms(), 32767u);
}

TEST_F(Cancel, AnAnswerAlreadyOnItsWayIsReadFirst) {
    peer_->deliver("00:1234\r\n");  // the broken-off request had just finished
    answer_escape("34\r\n");
    EXPECT_EQ(cancel_ck(), 0x3000);
    EXPECT_EQ(cancel_ck(), 0x34);  // the unit's 34 to that ESC is the next line
}

TEST_F(Cancel, EscapeThatCannotBeSentEndsInTheReplyFailure) {
    peer_->write_ok = false;
    answer_escape("34\r\n");
    EXPECT_EQ(cancel_ck(), 0x2000);
    EXPECT_EQ(sent(), "");
}

}  // namespace
}  // namespace link_test
