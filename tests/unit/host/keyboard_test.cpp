// Terminal bytes to key codes: a lone ESC against the escape sequences of cursor and function keys.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/keyboard.h"

namespace {

// Feeds timed bytes to a fresh KeyDecoder per table row, moves its clock on once and compares the
// drained keys with the row's list. Time is passed in as plain milliseconds, so no case sleeps. A
// separate test looks at the decoder's state between the ESC and its deadline. The last test
// forks, since losing the controlling terminal must not happen to the test process itself.
struct Timed {
    int byte;
    unsigned long long at_ms;
};

struct DecodeCase {
    const char* name;
    std::vector<Timed> input;
    // An absolute time on the same clock as at_ms, not a delay counted from the last byte.
    unsigned long long end_ms;  // the decoder is ticked at this time after the last byte
    // An extended key takes two entries, 0 and then its code: cursor up is {0, 72}.
    std::vector<int> keys;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<int> decode(const DecodeCase& c) {
    host::KeyDecoder d;
    // No tick comes between bytes, so feed itself must settle an ESC whose wait has run out: a '['
    // at wait + 10 gives 27, '['.
    for (const Timed& t : c.input) d.feed(static_cast<unsigned char>(t.byte), t.at_ms);
    d.tick(c.end_ms);
    std::vector<int> keys;
    while (d.has_key()) keys.push_back(d.next_key());
    return keys;
}

class Decoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoder, GivesDosKeyCodes) {
    EXPECT_EQ(decode(GetParam()), GetParam().keys);
}

// Hides the wait() of sys/wait.h inside this namespace; at global scope the two names would clash.
constexpr unsigned long long wait = host::KeyDecoder::escape_wait_ms;

// Names become test names, so they must be unique and hold only letters, digits and underscores.
// In slow_typing_within_wait each gap is wait - 1, though Q comes at 2 * wait - 2: every byte
// restarts the wait.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Decoder,
    ::testing::Values(
        DecodeCase{"plain_key", {{'a', 0}}, 0, {'a'}}, DecodeCase{"enter", {{13, 0}}, 0, {13}},
        DecodeCase{"lone_escape_after_wait", {{27, 0}}, wait, {27}},
        DecodeCase{"lone_escape_not_yet", {{27, 0}}, wait - 1, {}},
        DecodeCase{"cursor_up", {{27, 0}, {'[', 1}, {'A', 1}}, 100, {0, 72}},
        DecodeCase{"cursor_left_application", {{27, 0}, {'O', 0}, {'D', 0}}, 100, {0, 75}},
        DecodeCase{"f1", {{27, 0}, {'O', 0}, {'P', 0}}, 100, {0, 59}},
        DecodeCase{"f5", {{27, 0}, {'[', 0}, {'1', 0}, {'5', 0}, {'~', 0}}, 100, {0, 63}},
        DecodeCase{"f10", {{27, 0}, {'[', 0}, {'2', 0}, {'1', 0}, {'~', 0}}, 100, {0, 68}},
        DecodeCase{"delete", {{27, 0}, {'[', 0}, {'3', 0}, {'~', 0}}, 100, {0, 83}},
        DecodeCase{"linux_console_f1", {{27, 0}, {'[', 0}, {'[', 0}, {'A', 0}}, 100, {0, 59}},
        DecodeCase{"modified_cursor_right",
                   {{27, 0}, {'[', 0}, {'1', 0}, {';', 0}, {'5', 0}, {'C', 0}},
                   100,
                   {0, 'C'}},
        DecodeCase{"unknown_sequence_is_not_escape",
                   {{27, 0}, {'[', 0}, {'9', 0}, {'9', 0}, {'~', 0}},
                   100,
                   {0, '~'}},
        DecodeCase{"alt_key", {{27, 0}, {'x', 5}}, 100, {0, 'x'}},
        DecodeCase{"unfinished_sequence", {{27, 0}, {'[', 5}}, 100, {0, '['}},
        DecodeCase{"late_bracket_is_a_key_of_its_own", {{27, 0}, {'[', wait + 10}}, 200, {27, '['}},
        DecodeCase{
            "control_key_ends_an_unfinished_sequence", {{27, 0}, {'[', 0}, {27, 1}}, 100, {0, '[', 27}},
        DecodeCase{"escape_escape", {{27, 0}, {27, 5}}, 100, {27, 27}},
        DecodeCase{"escape_then_sequence", {{27, 0}, {27, 50}, {'[', 51}, {'B', 51}}, 200, {27, 0, 80}},
        DecodeCase{"keys_around_a_sequence",
                   {{'1', 0}, {27, 1}, {'[', 1}, {'C', 1}, {'2', 2}},
                   100,
                   {'1', 0, 77, '2'}},
        DecodeCase{"slow_typing_within_wait", {{27, 0}, {'O', wait - 1}, {'Q', 2 * wait - 2}}, 300, {0, 60}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderState, PendingWhileAnEscapeWaitsForItsSequence) {
    host::KeyDecoder d;
    d.feed(27, 100);
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.has_key());
    EXPECT_EQ(d.deadline_ms(), 100 + host::KeyDecoder::escape_wait_ms);
    // The deadline itself already counts as expired; one millisecond earlier the ESC would still
    // be pending.
    d.tick(d.deadline_ms());
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(d.next_key(), 27);
    EXPECT_EQ(d.next_key(), -1);
}

// In a process without a controlling terminal (started in a session of its own) there is no keyboard:
// no key is waiting and a read gives -1 at once instead of waiting for ever.
TEST(NoTerminal, NoKeyboardAndReadsEndAtOnce) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A fresh child leads no process group, which setsid requires. Code 10 cannot be mistaken
        // for a result, whose bits reach 7 at most.
        if (::setsid() < 0) ::_exit(10);
        // One bit per failed check, so exit status 5 means the first and third failed.
        int result = 0;
        if (host::have_keyboard()) result |= 1;
        if (host::key_waiting()) result |= 2;
        if (host::key_read() != -1) result |= 4;
        host::term_command_mode();  // a no-op without a terminal
        host::keys_flush();
        host::term_restore();
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A crash in the child ends it by a signal and fails here, before the status is read as bits.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
