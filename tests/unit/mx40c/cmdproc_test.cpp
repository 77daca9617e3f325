// The dispatcher: which handler a line reaches, with which text, and whether the link is prepared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mx40c/cmdproc.h"
#include "shell_fixture.h"
#include "support/param_names.h"

namespace shell_test {
namespace {

// The tests compare whole event vectors with this list in front, so both the steps and their order
// count, and another step in between fails the comparison.
const std::vector<std::string> link_prepared = {"rts1", "delay 100", "throw"};

// Works on a copy, so appending the handler's call leaves the shared list intact for the next
// case.
std::vector<std::string> prepared_then(const std::string& call) {
    std::vector<std::string> v = link_prepared;
    v.push_back(call);
    return v;
}

// The call is the handler's name, a space and the text left after the letters, which keeps its
// case and blanks. "T 27\n" therefore gives "tcmd", two spaces and "27\n", one space from the
// record and one from the line.
struct Route {
    std::string line;
    std::string call;  // the handler and the text it got
};

class RouteTest : public ShellTest, public ::testing::WithParamInterface<Route> {};

// Equality of the whole vector also shows that one handler ran and no other, after the link was
// prepared.
TEST_P(RouteTest, PreparesTheLinkThenCallsTheHandler) {
    const Route& r = GetParam();
    EXPECT_EQ(cmd_process(r.line.c_str(), 0), 0);
    EXPECT_EQ(events(), prepared_then(r.call));
    EXPECT_EQ(out(), "     \rOK\n\n");
}

// Blanks and control characters before the letter are dropped, but a blank inside a pair splits
// it: "BS100\n" reaches bs_cmd, while "B S\n" reaches bcmd with " S\n". dac_cmd serves several
// letters and is told which one in upper case, even for "p\n". ccmd gets no text, so "clear all\n"
// leaves only its name and the space.
INSTANTIATE_TEST_SUITE_P(
    Letters, RouteTest,
    ::testing::Values(Route{"T27\n", "tcmd 27\n"}, Route{"t27\n", "tcmd 27\n"},
                      Route{"  \tT27\n", "tcmd 27\n"}, Route{"\x1bT27\n", "tcmd 27\n"},
                      Route{"\r\n T 27\n", "tcmd  27\n"}, Route{"BS100\n", "bs_cmd 100\n"},
                      Route{"bs100\n", "bs_cmd 100\n"}, Route{"bT1\n", "bt_cmd 1\n"},
                      Route{"BT\n", "bt_cmd \n"}, Route{"B S\n", "bcmd  S\n"}, Route{"B\n", "bcmd \n"},
                      Route{"b0,FF\n", "bcmd 0,FF\n"}, Route{"C\n", "ccmd "}, Route{"clear all\n", "ccmd "},
                      Route{"D0,FF\n", "dcmd 0,FF\n"}, Route{"E\n", "ecmd \n"},
                      Route{"LH file.hex\n", "load_cmd H file.hex\n"},
                      Route{"sb x.bin\n", "save_cmd b x.bin\n"}, Route{"M00,ff,100\n", "mcmd 00,ff,100\n"},
                      Route{"W0,7FFF\n", "dac_cmd W 0,7FFF\n"}, Route{"p\n", "dac_cmd P \n"},
                      Route{"r1,2\n", "dac_cmd R 1,2\n"}, Route{"V\n", "dac_cmd V \n"}),
    [](const auto& info) { return test_names::name_of(info.param.line); });

// Each entry of the table is reached by its letters in either case, none hidden behind an entry
// before it (BS and BT behind B).
TEST_F(ShellTest, EveryLinkCommandOfTheTableIsReachedByItsLetters) {
    for (const Command& command : command_table) {
        // Entries with another dispatch do not prepare the link, so the expected events below
        // would not fit them.
        if (command.dispatch != Dispatch::link) continue;
        std::string name = command.handler;
        if (command.hands == Hands::letter_and_text) name += std::string(" ") + command.letters[0];
        // A handler that is handed nothing records an empty text although the line does carry
        // "1\n".
        const std::string handed = command.hands == Hands::nothing ? "" : "1\n";
        std::string lower = command.letters;
        // The shift holds for the letters A to Z only, for example 'B' - 'A' + 'a' is 'b'. A table
        // entry with any other character would need its own treatment here.
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        for (const std::string& letters : {std::string(command.letters), lower}) {
            // Events pile up over calls, so without this the second spelling would be compared
            // with the events of both.
            events().clear();
            EXPECT_EQ(cmd_process((letters + "1\n").c_str(), 0), 0) << letters;
            EXPECT_EQ(events(), prepared_then(name + " " + handed)) << letters;
        }
    }
}

// The link is prepared even though no handler follows, and the error text takes the place of OK.
// The third line starts with a byte above 0x7F, which is negative where char is signed.
TEST_F(ShellTest, UnknownLetterPreparesTheLinkAndGivesTheCommandError) {
    for (const char* line : {"X\n", "1\n", "\xe3\x81\x82\n", "*\n"}) {
        events().clear();
        console.clear();
        EXPECT_EQ(cmd_process(line, 0), 0) << line;
        EXPECT_EQ(events(), link_prepared) << line;
        EXPECT_EQ(out(), "     \r\n") << line;
        EXPECT_EQ(err(), "ERROR: Command is Error.\n") << line;
    }
}

TEST_F(ShellTest, MoveIsACommandErrorWhereTheProgramHasNone) {
    Build = &nec_table;
    bUSMODE = 0;
    EXPECT_EQ(cmd_process("M00,ff,100\n", 0), 0);
    EXPECT_EQ(err(), "ERROR: コマンドエラ－\n");
    // The events are searched instead of compared whole, since only the absence of the handler
    // matters here.
    for (const auto& e : events()) EXPECT_EQ(e.find("mcmd"), std::string::npos);
}

// Quitting returns 1 in mode 0 as in mode 1 and prints nothing. The other system commands return
// 0, and the empty event list at the end covers all four calls.
TEST_F(ShellTest, SystemCommandsLeaveTheLinkAlone) {
    EXPECT_EQ(cmd_process("Quit\n", 1), 1);
    EXPECT_EQ(cmd_process("q\n", 0), 1);
    EXPECT_EQ(console.transcript(), "");
    EXPECT_EQ(cmd_process("Z\n", 1), 0);
    EXPECT_EQ(out(), "\a     \r\n");
    console.clear();
    EXPECT_EQ(cmd_process("?\n", 1), 0);
    // A search backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(out().rfind("*System command\n", 0), 0u);
    EXPECT_EQ(out().find("     \r"), std::string::npos);
    EXPECT_TRUE(events().empty());
}

TEST_F(ShellTest, DosShellShowsNoResult) {
    // A command that exits at once stands in for the interactive shell, so the test does not wait
    // for input.
    testing_host::ScopedEnv comspec("COMSPEC", "/bin/true");
    EXPECT_EQ(cmd_process("!\n", 1), 0);
    EXPECT_EQ(console.transcript(), "Type EXIT to return   Marvix-40");
    EXPECT_TRUE(events().empty());
    console.clear();
    Build = &nec_table;
    EXPECT_EQ(cmd_process("!\n", 1), 0);
    EXPECT_EQ(console.transcript(), "Type EXIT to return to Marvix-40");
}

// The return value and transcript equal those of a shell that ran, so the failure neither shows
// nor stops a run in mode 1.
TEST_F(ShellTest, ShellThatCannotStartEndsTheCommandSilently) {
    testing_host::ScopedEnv comspec("COMSPEC", "/nonexistent/shell");
    EXPECT_EQ(cmd_process("!\n", 1), 0);
    EXPECT_EQ(console.transcript(), "Type EXIT to return   Marvix-40");
}

// Blanks and control characters alone count as blank, as does a text without a line end. No link
// is prepared and no result line is printed.
TEST_F(ShellTest, BlankLineIsPassedOver) {
    for (const char* line : {"\n", "   \n", "\t\x1b\n", ""}) {
        EXPECT_EQ(cmd_process(line, 1), 0);
    }
    EXPECT_EQ(console.transcript(), "");
    EXPECT_TRUE(events().empty());
}

struct Outcome {
    std::uint16_t result;
    int mode;
    int expected;
};

class OutcomeTest : public ShellTest, public ::testing::WithParamInterface<Outcome> {};

// Mode 0 returns 0 whatever the handler reports. In modes 1 and 2 the results 0 and 0xFD let the
// run go on and the other listed ones return -1: 0x34 gives -1 in mode 2 but 0 in mode 0.
TEST_P(OutcomeTest, OnlyAnUnattendedRunStopsAtAFailure) {
    handler_result = GetParam().result;
    EXPECT_EQ(cmd_process("T27\n", GetParam().mode), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Results, OutcomeTest,
                         ::testing::Values(Outcome{0, 1, 0}, Outcome{0xFD, 1, 0}, Outcome{0xFD, 2, 0},
                                           Outcome{0x10, 1, -1}, Outcome{0x34, 2, -1}, Outcome{0x3041, 1, -1},
                                           Outcome{0x7000, 0, 0}, Outcome{0x34, 0, 0}, Outcome{0x01, 2, -1}),
                         [](const auto& info) {
                             // The name needs the mode as well as the code, because 0xFD and 0x34
                             // each occur twice and GoogleTest refuses duplicate parameter names.
                             return test_names::joined({"code", test_names::hex(info.param.result, 4), "mode",
                                                        std::to_string(info.param.mode)});
                         });

TEST_F(ShellTest, ReconnectsSilentlyBeforeEveryLinkCommand) {
    Build = &nec_table;
    bUSMODE = 0;
    EXPECT_EQ(cmd_process("T27\n", 1), 0);
    // The iterator range and back() below need these elements, so a shorter list has to end the
    // test here.
    ASSERT_GE(events().size(), 4u);
    // Preparing the link comes before the reconnect and the handler comes last, whatever the
    // reconnect records in between.
    EXPECT_EQ(std::vector<std::string>(events().begin(), events().begin() + 3), link_prepared);
    EXPECT_EQ(events().back(), "tcmd 27\n");
    EXPECT_EQ(serial_double::requests(), (std::vector<std::string>{"ON", "VR", "US0", "US1", "US2"}));
    for (const auto& e : events()) EXPECT_NE(e, "delay 200");
    EXPECT_EQ(console.console(), "");  // no "WAIT" in the silent form
}

TEST_F(ShellTest, FailedReconnectReplacesTheCommand) {
    Build = &nec_table;
    bUSMODE = 0;
    // An empty answer to the first request makes the reconnect fail, which returns -1 in mode 2
    // before tcmd is reached.
    serial_double::answer("ON", "");
    EXPECT_EQ(cmd_process("T27\n", 2), -1);
    for (const auto& e : events()) EXPECT_EQ(e.find("tcmd"), std::string::npos);
    EXPECT_EQ(err(), "ERROR: 通信エラ－：ケ－ブル、電源を確認してください\n");
}

TEST_F(ShellTest, SystemCommandsDoNotReconnect) {
    Build = &nec_table;
    EXPECT_EQ(cmd_process("Z\n", 1), 0);
    EXPECT_TRUE(serial_double::requests().empty());
}

}  // namespace
}  // namespace shell_test
