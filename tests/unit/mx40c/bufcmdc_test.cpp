// The buffer commands as the dispatcher calls them: headings, parameter checks, confirmation only at
// the prompt, the requests sent, the dump's rows byte for byte, and every result.
#include "mx40c/bufcmdc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/console.h"
#include "link_fixture.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "mx40c/shell.h"
#include "support/byte_strings.h"
#include "support/screen_texts.h"

namespace link_test {
namespace {

using testing_host::bytes;
using testing_host::counting;

// Puts the globals that the buffer commands read and change into a known state, on top of the link
// and console that the base fixture provides.
class BufferFixture : public LinkFixture {
  protected:
    // The base is set up first. The encoding is chosen anew for each test because one below
    // switches to code page 932. The start address 0x1234 is what the cases that send nothing
    // expect to see as 01234, and type 0 is shown as "Even = Low".
    void SetUp() override {
        LinkFixture::SetUp();
        host::set_output_encoding(host::Encoding::utf8);
        Buf_set_sadd = 0x1234;
        W_type = 0;
    }
    // Mode is a global that the parameterized cases set to 1; left so, it would suppress the
    // confirmation in a later test.
    void TearDown() override {
        Mode = 0;
        LinkFixture::TearDown();
    }
    // The requests without their last two characters, the line end, so that the tables can state
    // just the command text, such as "BS100".
    std::vector<std::string> sent_requests() const {
        std::vector<std::string> sent;
        for (const std::string& r : requests()) sent.push_back(r.substr(0, r.size() - 2));
        return sent;
    }
};

// One call of a command with all that goes in and all that must come out, so that a case also
// fails on an extra request, prompt or message.
struct CommandCase {
    const char* name;
    const char* command;  // "BS", "BT", "C", "M"
    // 0 is the prompt, where a move asks before it starts; with 1 it goes ahead unasked.
    int mode;
    // The parameters as they follow the command, with the newline; a bare "\n" means none were
    // given.
    const char* text;
    // Answers waiting at the console. The number of lines read must equal their count, so a
    // question too many or too few is noticed.
    std::vector<std::string> typed;
    std::vector<std::string> replies;  // line end added
    // A refusal by the unit usually shows as 0x3000 plus its reply read as hexadecimal: "23" gives
    // 0x3023. Move is different: its reply "16" comes back as plain 0x16.
    std::uint16_t result;
    std::string out;
    std::vector<std::string> requests;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type; a
// failing case is then printed by name instead of as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// Any name other than the first three runs the move. Clear takes no parameters, so its text is
// ignored.
std::uint16_t run(const std::string& command, const char* text) {
    if (command == "BS") return bs_cmd(text);
    if (command == "BT") return bt_cmd(text);
    if (command == "C") return ccmd();
    return mcmd(text);
}

// The parameter interface is added by itself because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class BufferCommand : public BufferFixture, public ::testing::WithParamInterface<CommandCase> {};

// Mode, the typed lines and the unit's replies must be in place before the command runs, since it
// reads them during the call.
TEST_P(BufferCommand, PrintsSendsAndReturns) {
    const CommandCase& c = GetParam();
    Mode = c.mode;
    for (const std::string& line : c.typed) console.add_line(line);
    for (const std::string& reply : c.replies) peer_->replies.push_back(reply + "\r\n");
    EXPECT_EQ(run(c.command, c.text), c.result);
    EXPECT_EQ(console.out(), c.out);
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(sent_requests(), c.requests);
    // Clear and move have the unit work, and show "WAIT" while it does.
    const bool long_request =
        !c.requests.empty() && (c.requests[0] == "CL" || c.requests[0].rfind("BM", 0) == 0);
    // The notice ends in a carriage return without a line feed, so the next text overwrites it. It
    // goes to the console and not to the normal output, which is why the two are compared
    // separately.
    EXPECT_EQ(console.console(), long_request ? "WAIT\r" : "");
    EXPECT_EQ(console.lines_read(), static_cast<int>(c.typed.size()));
}

const char* const bs = "*Set Buffer start address\n";
const char* const bt = "*Buffer type\n";
const std::string& move_heading = screen::move_data;
const std::string& ask = screen::set_parameter_ok;

// The three lines a move shows before it asks or starts: start and end of the source, then start
// of the destination. The addresses are given here already padded to five digits.
std::string move_lines(const char* source, const char* end, const char* destination) {
    return std::string("  転送元開始アドレス= ") + source + "H\n  転送元終了アドレス= " + end +
           "H\n  転送先開始アドレス= " + destination + "H\n";
}

// An address that is not one to five hexadecimal digits is ignored without an error: "G1" and
// "100000" send nothing and show the old 01234. "80000" has five digits, passes and is left for
// the unit to refuse. A second field, in contrast, is an error, 0x5200, and nothing is sent. The
// type goes by the first letter after blanks, in either case, so " Low" sends TW0; an unknown
// letter gives 0x5000.
INSTANTIATE_TEST_SUITE_P(
    StartAndType, BufferCommand,
    ::testing::Values(
        CommandCase{
            "start_shown", "BS", 0, "\n", {}, {}, 0xFD, std::string(bs) + "OK: start address = 01234\n", {}},
        CommandCase{"start_set",
                    "BS",
                    0,
                    "100\n",
                    {},
                    {"00"},
                    0xFD,
                    std::string(bs) + "OK: start address = 00100\n",
                    {"BS100"}},
        CommandCase{"start_highest",
                    "BS",
                    1,
                    "7ffff\n",
                    {},
                    {"00"},
                    0xFD,
                    std::string(bs) + "OK: start address = 7FFFF\n",
                    {"BS7FFFF"}},
        CommandCase{"start_malformed_ignored",
                    "BS",
                    0,
                    "G1\n",
                    {},
                    {},
                    0xFD,
                    std::string(bs) + "OK: start address = 01234\n",
                    {}},
        CommandCase{"start_six_digits_ignored",
                    "BS",
                    0,
                    "100000\n",
                    {},
                    {},
                    0xFD,
                    std::string(bs) + "OK: start address = 01234\n",
                    {}},
        CommandCase{"start_refused", "BS", 0, "80000\n", {}, {"23"}, 0x3023, bs, {"BS80000"}},
        CommandCase{"start_two_fields", "BS", 0, "1,2\n", {}, {}, 0x5200, bs, {}},
        CommandCase{"type_shown", "BT", 0, "\n", {}, {}, 0xFD, std::string(bt) + "OK: Even = Low\n", {}},
        CommandCase{
            "type_high", "BT", 0, "h\n", {}, {"00"}, 0xFD, std::string(bt) + "OK: Even = High\n", {"TW1"}},
        CommandCase{"type_low_by_first_letter",
                    "BT",
                    1,
                    " Low\n",
                    {},
                    {"00"},
                    0xFD,
                    std::string(bt) + "OK: Even = Low\n",
                    {"TW0"}},
        CommandCase{"type_bad_letter", "BT", 0, "x\n", {}, {}, 0x5000, bt, {}},
        CommandCase{"type_refused", "BT", 0, "H\n", {}, {"20"}, 0x3020, bt, {"TW1"}},
        CommandCase{"type_two_fields", "BT", 0, "L,H\n", {}, {}, 0x5200, bt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses are padded on the screen but sent without leading zeros and in capitals: "00,ff,100"
// shows 000FF and sends BM0,FF,100. An empty start means 0, while a missing end or destination
// gives 0x5200. Malformed addresses and a start above the end give 0x5100, and a malformed end is
// reported ahead of a missing destination. Whether the destination has room is left to the unit,
// which answers 16 in the case without a range test. Each of these errors leaves only the heading
// on the screen.
INSTANTIATE_TEST_SUITE_P(
    ClearAndMove, BufferCommand,
    ::testing::Values(
        CommandCase{"clear_without_asking", "C", 0, "", {}, {"00"}, 0, "*Buffer clear\n", {"CL"}},
        CommandCase{"clear_refused", "C", 0, "", {}, {"16"}, 0x3016, "*Buffer clear\n", {"CL"}},
        CommandCase{"move_at_the_prompt",
                    "M",
                    0,
                    "00,ff,100\n",
                    {"y"},
                    {"00"},
                    0,
                    move_heading + move_lines("00000", "000FF", "00100") + ask,
                    {"BM0,FF,100"}},
        CommandCase{"move_declined",
                    "M",
                    0,
                    "00,ff,100\n",
                    {"N"},
                    {},
                    0xFD,
                    move_heading + move_lines("00000", "000FF", "00100") + ask,
                    {}},
        CommandCase{"move_unattended",
                    "M",
                    1,
                    "10,1f,7fff0\n",
                    {},
                    {"00"},
                    0,
                    move_heading + move_lines("00010", "0001F", "7FFF0"),
                    {"BM10,1F,7FFF0"}},
        CommandCase{"move_default_start",
                    "M",
                    1,
                    ",ff,100\n",
                    {},
                    {"00"},
                    0,
                    move_heading + move_lines("00000", "000FF", "00100"),
                    {"BM0,FF,100"}},
        CommandCase{"move_no_range_test",
                    "M",
                    1,
                    "0,7FFFF,7FFFF\n",
                    {},
                    {"16"},
                    0x16,
                    move_heading + move_lines("00000", "7FFFF", "7FFFF"),
                    {"BM0,7FFFF,7FFFF"}},
        CommandCase{"move_two_fields", "M", 0, "00,ff\n", {}, {}, 0x5200, move_heading, {}},
        CommandCase{"move_four_fields", "M", 0, "0,1,2,3\n", {}, {}, 0x5200, move_heading, {}},
        CommandCase{"move_without_end", "M", 0, "0,,100\n", {}, {}, 0x5200, move_heading, {}},
        CommandCase{"move_without_destination", "M", 0, "0,ff,\n", {}, {}, 0x5200, move_heading, {}},
        CommandCase{"move_malformed_start", "M", 0, "G,ff,100\n", {}, {}, 0x5100, move_heading, {}},
        CommandCase{"move_malformed_end_before_missing_destination",
                    "M",
                    0,
                    "0,fffff0,\n",
                    {},
                    {},
                    0x5100,
                    move_heading,
                    {}},
        CommandCase{"move_malformed_destination", "M", 0, "0,ff,1x\n", {}, {}, 0x5100, move_heading, {}},
        CommandCase{"move_start_above_end", "M", 0, "ff,00,100\n", {}, {}, 0x5100, move_heading, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two commands treat a refusal differently: the start address stays at the refused 0x80000,
// while the type changes only once the unit has accepted it. The accepted TW1 at the end shows
// that the earlier refusal does not block a second attempt.
TEST_F(BufferFixture, RefusedStartAddressIsKeptRefusedTypeIsNot) {
    answer({"23\r\n", "20\r\n"});
    EXPECT_EQ(bs_cmd("80000\n"), 0x3023);
    EXPECT_EQ(Buf_set_sadd, 0x80000u);
    EXPECT_EQ(bt_cmd("H\n"), 0x3020);
    EXPECT_EQ(W_type, 0);
    answer({"00\r\n"});
    EXPECT_EQ(bt_cmd("H\n"), 0xFD);
    EXPECT_EQ(W_type, 1);
    // Clearing the screen leaves only the last command's output to compare; it sends no request
    // and shows the type just stored.
    console.clear();
    EXPECT_EQ(bt_cmd("\n"), 0xFD);
    EXPECT_EQ(console.out(), "*Buffer type\nOK: Even = High\n");
}

// ---- the dump

using screen::dump_head;

// One dump, with the unit's data split as the program asks for it: one entry for each row, not for
// each dump.
struct DumpCase {
    const char* name;
    const char* text;
    std::vector<std::string> rows;  // the unit's bytes, one reply per request
    std::uint16_t result;
    std::string out;  // after the heading and the header line
    std::vector<std::string> requests;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class Dump : public BufferFixture, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(Dump, ShowsRowsOfSixteenCells) {
    const DumpCase& c = GetParam();
    // Unlike the replies in the command cases these get no line end: the data is raw bytes, and
    // the request's own range tells how many belong to it, 16 for SB0,F.
    for (const std::string& row : c.rows) peer_->replies.push_back(row);
    EXPECT_EQ(dcmd(c.text), c.result);
    EXPECT_EQ(console.out(), dump_head + c.out);
    EXPECT_EQ(sent_requests(), c.requests);
    // A dump shows no "WAIT", unlike clear and move.
    EXPECT_EQ(console.console(), "");
}

// Rows begin at multiples of 16, so 18 to 25 is fetched as SB18,1F and SB20,25. Each cell takes
// three characters and absent ones are blank: for 5 to 7, 15 blanks stand for cells 0 to 4 and 24
// for cells 8 to F, then five more blanks put "ABC" under its own columns. A single address is
// both start and end. Here 20h to 7Fh appear as themselves and the rest as ".". When only five of
// 16 bytes arrive, none of that row is shown after its address, and the result is 0x2000.
INSTANTIATE_TEST_SUITE_P(
    Rows, Dump,
    ::testing::Values(
        DumpCase{"two_full_rows",
                 "0,1F\n",
                 {counting(0x40, 16), counting(0x10, 16)},
                 0,
                 "00000 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F @ABCDEFGHIJKLMNO\n"
                 "00010 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ................\n",
                 {"SB0,F", "SB10,1F"}},
        DumpCase{"inside_one_row",
                 "5,7\n",
                 {"ABC"},
                 0,
                 "00000 " + std::string(15, ' ') + "41 42 43 " + std::string(24, ' ') + "     ABC\n",
                 {"SB5,7"}},
        DumpCase{"across_two_rows",
                 "18,25\n",
                 {counting(0x61, 8), counting(0x30, 6)},
                 0,
                 "00010 " + std::string(24, ' ') + "61 62 63 64 65 66 67 68 " + std::string(8, ' ') +
                     "abcdefgh\n" + "00020 30 31 32 33 34 35 " + std::string(30, ' ') + "012345\n",
                 {"SB18,1F", "SB20,25"}},
        DumpCase{"one_address",
                 "7FFFF\n",
                 {"Z"},
                 0,
                 "7FFF0 " + std::string(45, ' ') + "5A " + std::string(15, ' ') + "Z\n",
                 {"SB7FFFF,7FFFF"}},
        DumpCase{"character_column",
                 "0,F\n",
                 {bytes({0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xA0, 0xB1, 0xDF, 0xE0, 0xFF, 0x00, 0x2E, 0x41, 0x61,
                         0x09, 0x0A})},
                 0,
                 "00000 1F 20 7E 7F 80 A0 B1 DF E0 FF 00 2E 41 61 09 0A . ~\x7f........Aa..\n",
                 {"SB0,F"}},
        DumpCase{"a_row_cut_short_ends_the_dump",
                 "0,2F\n",
                 {counting(0x41, 16), counting(0x41, 5)},
                 0x2000,
                 "00000 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\n00010 ",
                 {"SB0,F", "SB10,1F"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected text is the heading alone, without the header line that dump_head also holds, so
// the fields must be checked before that line is printed. A start above the end, as "10,F", counts
// as a bad address, 0x5100; three fields give 0x5200 even when all are empty.
TEST_F(BufferFixture, DumpParameterErrorsComeBeforeTheHeaderLine) {
    struct Case {
        const char* text;
        std::uint16_t result;
    };
    const Case cases[] = {{"80000\n", 0x5100},   {"0,80000\n", 0x5100},  {"10,F\n", 0x5100},
                          {"x,80000\n", 0x5100}, {"0,1FFFFF\n", 0x5100}, {"1,2,3\n", 0x5200},
                          {",,\n", 0x5200}};
    for (const Case& c : cases) {
        console.clear();
        EXPECT_EQ(dcmd(c.text), c.result) << c.text;
        EXPECT_EQ(console.out(), "*Dump buffer RAM\n") << c.text;
    }
    // Checked once after the loop, since it covers all the cases: not one of them may reach the
    // unit.
    EXPECT_EQ(sent(), "");
}

TEST_F(BufferFixture, KatakanaColumnWhereTheTableSaysSo) {
    // The table is copied so that switching the column on leaves the shared ibm_build as it was
    // for other tests.
    BuildTable nec = ibm_build;
    nec.katakana_dump = true;
    Build = &nec;
    answer({bytes(
        {0x1F, 0x20, 0x7F, 0x80, 0x9F, 0xA0, 0xA1, 0xB1, 0xDF, 0xE0, 0xFF, 0x41, 0xC0, 0xB2, 0xB3, 0xB4})});
    // In UTF-8 output A1h to DFh become half-width katakana, B1h for example ｱ, while 80h, 9Fh,
    // E0h and FFh remain ".".
    EXPECT_EQ(dcmd("0,F\n"), 0);
    EXPECT_EQ(console.out(),
              dump_head + "00000 1F 20 7F 80 9F A0 A1 B1 DF E0 FF 41 C0 B2 B3 B4 . \x7f.. ｡ｱﾟ..Aﾀｲｳｴ\n");
}

// In code page 932 output the column holds the bytes A0h..DFh themselves, A0h as well; the program
// without the katakana column shows them as "." there too.
TEST_F(BufferFixture, KatakanaColumnInCodePage932) {
    struct Case {
        bool katakana;
        std::string column;
    };
    // The same six bytes are dumped with the column on and off. E0h is just past the katakana
    // range and gives "." in both, and 41h gives "A" in both.
    const Case cases[] = {{true, "\xa0\xa1\xb1\xdf.A"}, {false, ".....A"}};
    for (const Case& c : cases) {
        BuildTable build = ibm_build;
        build.katakana_dump = c.katakana;
        Build = &build;
        host::set_output_encoding(host::Encoding::cp932);
        console.clear();
        // Six bytes answer the request for 0 to 5; the ten cells left over make the 30 blanks in
        // the expected row.
        answer({bytes({0xA0, 0xA1, 0xB1, 0xDF, 0xE0, 0x41})});
        EXPECT_EQ(dcmd("0,5\n"), 0);
        EXPECT_EQ(console.out(),
                  dump_head + "00000 A0 A1 B1 DF E0 41 " + std::string(30, ' ') + c.column + "\n")
            << c.katakana;
    }
}

// Without fields the dump begins at 0, not at the buffer start address that the fixture set to
// 0x1234, and has no end of its own.
TEST_F(BufferFixture, DumpWithoutFieldsRunsUntilEscape) {
    for (int i = 0; i < 3; ++i) peer_->replies.push_back(counting(0x41, 16));
    int looks = 0;
    // The hook runs when the program looks for a key and finds none, which happens once a row. The
    // fourth look pushes ESC, after "00030 " has been printed but before its request goes out:
    // hence four addresses on the screen and only three requests.
    keyboard.on_empty([&] {
        if (++looks == 4) keyboard.push(27);  // ESC before the fourth row
    });
    EXPECT_EQ(dcmd("\n"), 0x34);
    // The hook refers to a local counter, so it is taken out before the test returns.
    keyboard.on_empty(nullptr);
    const std::string row = " 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\n";
    EXPECT_EQ(console.out(), dump_head + "00000" + row + "00010" + row + "00020" + row + "00030 ");
    EXPECT_EQ(sent_requests(), (std::vector<std::string>{"SB0,F", "SB10,1F", "SB20,2F"}));
    EXPECT_EQ(sent().find('\x1b'), std::string::npos);  // no request was running: nothing to cancel
}

// The keys are waiting before the dump starts, so the looks between rows do find them. Both rows
// must still be fetched and the result be 0: a key other than ESC is no reason to stop.
TEST_F(BufferFixture, OtherKeysDoNotStopTheDump) {
    peer_->replies.assign({counting(0x41, 16), counting(0x41, 16)});
    keyboard.push_keys({'a', 0, 72});
    EXPECT_EQ(dcmd("0,1F\n"), 0);
    EXPECT_EQ(sent_requests(), (std::vector<std::string>{"SB0,F", "SB10,1F"}));
}

}  // namespace
}  // namespace link_test
