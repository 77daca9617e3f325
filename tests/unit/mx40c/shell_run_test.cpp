// The whole run: start-up order of each program, options, run modes and every exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "host/files.h"
#include "mx40c/msgs.h"
#include "shell_fixture.h"
#include "support/param_names.h"
#include "support/screen_texts.h"

namespace shell_test {
namespace {

const std::string& title = screen::title;
const std::string& rom = screen::rom_line;

// mkstemp writes the final name over the X's, so name has to be a writable array. The content is
// written by its length and may hold NUL bytes. The caller removes the file.
std::string temp_file(const std::string& content) {
    char name[] = "/tmp/mx40_job_XXXXXX";
    const int fd = mkstemp(name);
    std::FILE* f = fdopen(fd, "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return name;
}

class RunTest : public ShellTest {
  protected:
    // Starts the program in this process with args after a program name. argv points into
    // argv_text, so all strings must be in place before their addresses are taken: a later
    // insertion could move them. Both are members and are rebuilt on each call, which lets a test
    // run the program twice. The count passed on leaves out the closing null pointer.
    int run(const BuildTable& table, std::initializer_list<std::string> args) {
        argv_text.assign({"mxc"});
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        argv.clear();
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        return run_program(table, static_cast<int>(argv_text.size()), argv.data());
    }

    // The commands the handlers got, in order.
    std::vector<std::string> calls() {
        // The handler names expected in these tests end in "cmd", so "tcmd 27\n" is kept while
        // events such as "send US0" or "delay 200" are dropped.
        std::vector<std::string> c;
        for (const auto& e : events())
            if (e.find("cmd ") != std::string::npos) c.push_back(e);
        return c;
    }
    int count(const std::string& event) {
        int n = 0;
        for (const auto& e : events()) n += e == event;
        return n;
    }

    std::vector<std::string> argv_text;
    std::vector<char*> argv;
};

// No line is scripted, so the prompt meets the end of input at once. "WAIT\r" goes to the console
// and not to standard output, which is why out() lacks it. The five requests are the ones the
// serial double answers by default.
TEST_F(RunTest, NoArgumentsShowsTheListAndThePrompt) {
    EXPECT_EQ(run(ibm_table, {}), 0);  // the end of input ends the run as Q does
    EXPECT_EQ(out(), title + rom + ibm_list + "MXC>");
    EXPECT_EQ(console.console(), "WAIT\r");
    EXPECT_EQ(err(), "");
    EXPECT_EQ(serial_double::requests(), (std::vector<std::string>{"ON", "VR", "US0", "US1", "US2"}));
    // open, then the connect waits 300 ms and discards the input before asking
    ASSERT_GE(events().size(), 3u);
    EXPECT_EQ(events()[0], "open");
    EXPECT_EQ(events()[1], "delay 300");
    EXPECT_EQ(events()[2], "throw");
    EXPECT_EQ(events().back(), "close");
    EXPECT_EQ(count("close"), 1);
}

// The start-up and what another controller left on the line. A line that brought nothing in the
// pause costs nothing more: the requests follow the discard at once.
TEST_F(RunTest, AQuietLineAtStartUpCostsNoMore) {
    EXPECT_EQ(run(ibm_table, {"Q"}), 0);
    ASSERT_GE(events().size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events().begin(), events().begin() + 4),
              (std::vector<std::string>{"open", "delay 300", "throw", "send ON"}));
}

// A late answer waiting (a cancel's 34 for a controller that has gone) is thrown away, and once the
// line has been quiet for 100 ms the start-up goes on, without a cancel.
TEST_F(RunTest, ALateAnswerAtStartUpIsThrownAway) {
    serial_double::waiting("34\r\n");
    EXPECT_EQ(run(nec_table, {"Q"}), 0);
    EXPECT_EQ(out(), title + rom);
    EXPECT_EQ(std::vector<std::string>(events().begin() + 1, events().begin() + 6),
              (std::vector<std::string>{"delay 200", "throw", "delay 100", "send ON", "send VR"}));
    EXPECT_EQ(count("send ESC"), 0);
}

// A unit still sending (the save of a controller that was killed) is still at it after a second:
// the start-up cancels it, throws away what comes until the line is quiet, and connects.
TEST_F(RunTest, AUnitStillSendingAtStartUpIsCancelled) {
    serial_double::sending(":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n");
    EXPECT_EQ(run(ibm_table, {"T27", "Q"}), 0);
    EXPECT_EQ(out(), title + rom + "     \rOK\n\n");
    EXPECT_EQ(err(), "");
    std::vector<std::string> expected{"delay 300", "throw"};
    for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {"delay 100", "throw"});
    expected.insert(expected.end(), {"send ESC", "delay 100", "throw", "delay 100", "throw", "send ON"});
    EXPECT_EQ(std::vector<std::string>(events().begin() + 1, events().begin() + 1 + expected.size()),
              expected);
    EXPECT_EQ(serial_double::requests(), (std::vector<std::string>{"ESC", "ON", "VR", "US0", "US1", "US2"}));
}

// The handler gets the text after the command's letters with a line end added: "T27" arrives as
// "27\n". No line is read from the keyboard, because Q ends the run before a prompt.
TEST_F(RunTest, CommandsOnTheCommandLineThenQuit) {
    EXPECT_EQ(run(ibm_table, {"T27", "Q"}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
    EXPECT_EQ(out(), title + rom + "     \rOK\n\n");
    EXPECT_EQ(console.lines_read(), 0);
}

TEST_F(RunTest, EachDispatchIsFollowedByThePauseAndADiscard) {
    EXPECT_EQ(run(ibm_table, {"T27", "Q"}), 0);
    auto it = std::find(events().begin(), events().end(), "tcmd 27\n");
    ASSERT_NE(it, events().end());
    // Two more events must follow the call before it + 1 and it + 2 may be read.
    ASSERT_GE(events().end() - it, 3);
    EXPECT_EQ(*(it + 1), "delay 200");
    EXPECT_EQ(*(it + 2), "throw");
}

TEST_F(RunTest, AfterTheCommandLineThePromptWithoutTheList) {
    console.add_line("Q");
    EXPECT_EQ(run(ibm_table, {"T27"}), 0);
    EXPECT_EQ(out(), title + rom + "     \rOK\n\nMXC>");
}

// -P stands after two commands and still counts, because fake_open already saw port_option as 1.
// Unknown options such as -X and a bare - are neither refused nor run as commands.
TEST_F(RunTest, OptionsAmongCommandsAreSkipped) {
    EXPECT_EQ(run(ibm_table, {"-s9600", "T27", "-X", "-", "bs100", "-P", "Q"}), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"tcmd 27\n", "bs_cmd 100\n"}));
    EXPECT_EQ(port_option_seen, 1);
    EXPECT_EQ(bps_seen, 9600);
}

// The three sources are used in a fixed order, whatever the keyboard already holds. "BT1 ;even"
// loses its text from the ';' on but keeps the blank before it, hence "1 \n". The entries for W
// and V also hand over their letter, so the recorder writes "dac_cmd W 0,7FFF\n".
TEST_F(RunTest, CommandLineThenResponseFileThenPrompt) {
    const std::string job = temp_file("; job\nW0,7FFF\n\nBT1 ;even\n");
    console.add_line("V");
    console.add_line("Q");
    EXPECT_EQ(run(ibm_table, {"T27", "@" + job}), 0);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"tcmd 27\n", "dac_cmd W 0,7FFF\n", "bt_cmd 1 \n", "dac_cmd V \n"}));
    // the list is not shown when the run began with commands, nor when the file is used up
    EXPECT_EQ(out().find("*System command"), std::string::npos);
    std::remove(job.c_str());
}

TEST_F(RunTest, ResponseFileAloneShowsNoList) {
    const std::string job = temp_file("T27\n");
    EXPECT_EQ(run(ibm_table, {"@" + job}), 0);
    EXPECT_EQ(out(), title + rom + "     \rOK\n\nMXC>");
    std::remove(job.c_str());
}

// X is the second line of the file. The missing call for T28 shows that reading stopped there, and
// the single "close" that the failure path still shuts the port once.
TEST_F(RunTest, FailureInTheResponseFileEndsTheRunAndReadsNoMore) {
    const std::string job = temp_file("T27\nX\nT28\nQ\n");
    EXPECT_EQ(run(ibm_table, {"@" + job}), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
    EXPECT_EQ(err(), "ERROR: Command is Error.\n");
    EXPECT_EQ(count("close"), 1);
    std::remove(job.c_str());
}

// A handler result of 0x10 is enough to end an unattended run with status 1: only B is called,
// with nothing but the line end as its text.
TEST_F(RunTest, WarningOnTheCommandLineEndsTheRun) {
    handler_result = 0x10;
    EXPECT_EQ(run(ibm_table, {"B", "T27", "Q"}), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{"bcmd \n"});
}

// The same X that ends a run from the command line or a response file only leads to the next
// prompt here, and the final status is still 0.
TEST_F(RunTest, FailureAtThePromptDoesNotEndTheRun) {
    console.add_line("X");
    console.add_line("T27");
    console.add_line("Q");
    EXPECT_EQ(run(ibm_table, {}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
}

// After T27 there is no more input. One call shows that the last line is not run a second time
// when the read finds nothing.
TEST_F(RunTest, EndOfInputNeverDispatchesAgain) {
    console.add_line("T27");
    EXPECT_EQ(run(ibm_table, {}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
}

// Three lines give three prompts, but only a dispatched command brings the 200 ms pause, so a
// single pause means that the two blank lines went no further than the reader.
TEST_F(RunTest, EmptyPromptLinesArePassedOverAtOnce) {
    console.add_line("");
    console.add_line("  ");
    console.add_line("q");
    EXPECT_EQ(run(ibm_table, {}), 0);
    EXPECT_EQ(count("delay 200"), 1);  // only after the Q
    EXPECT_EQ(out(), title + rom + ibm_list + "MXC>MXC>MXC>");
}

TEST_F(RunTest, OverLongPromptLineRunsOnlyItsFirstPart) {
    // T and 128 digits are the 129 characters that one read takes, which leaves the Z as the
    // 130th.
    console.add_line("T" + std::string(128, '1') + "Z");
    console.add_line("Z");
    EXPECT_EQ(run(ibm_table, {}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd " + std::string(128, '1') + "\n"});
    // the rest of the line, Z, was dropped; the next line rang the bell as a command of its own
    EXPECT_EQ(out(), title + rom + ibm_list + "MXC>     \rOK\n\nMXC>\a     \r\nMXC>");
}

struct PromptInput {
    const char* name;
    std::string typed;  // what standard input holds
    std::vector<std::string> calls;
};

// The test library finds this function by the type of its argument and prints the case's short
// name instead of the struct, whose text may be over a thousand characters long.
void PrintTo(const PromptInput& p, std::ostream* os) {
    *os << p.name;
}

class PromptInputTest : public RunTest, public ::testing::WithParamInterface<PromptInput> {};

TEST_P(PromptInputTest, EachLineIsOneCommandCutAtWhatOneReadTakes) {
    // add_input takes raw input with its own line ends, which allows a last line without one and a
    // NUL inside a line.
    console.add_input(GetParam().typed);
    EXPECT_EQ(run(ibm_table, {}), 0);
    EXPECT_EQ(calls(), GetParam().calls);
    EXPECT_EQ(err(), "");  // no piece of a line ran as a command of its own
}

// Must be at least 1099 long, the longest piece taken below: substr returns a shorter text without
// complaint, and the lengths under test would then be wrong.
const std::string ones(1200, '1');

// The lengths sit on both sides of the 129 characters a read takes: T with 127 digits is 128, T
// with 128 is 129, T with 1099 is 1100. In each longer case T2 must still run as a whole command.
// The NUL case gives its length explicitly, since the literal would otherwise end at the first
// NUL; T3 behind that NUL does not run.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptInputTest,
    ::testing::Values(
        // 128 characters and the line end fill one read exactly
        PromptInput{"fits_exactly",
                    "T" + ones.substr(0, 127) + "\nT2\n",
                    {"tcmd " + ones.substr(0, 127) + "\n", "tcmd 2\n"}},
        // 129 characters: the read takes them all, the line end is dropped and given back
        PromptInput{"line_end_beyond",
                    "T" + ones.substr(0, 128) + "\nT2\n",
                    {"tcmd " + ones.substr(0, 128) + "\n", "tcmd 2\n"}},
        PromptInput{"pasted_1100",
                    "T" + ones.substr(0, 1099) + "\nT2\n",
                    {"tcmd " + ones.substr(0, 128) + "\n", "tcmd 2\n"}},
        // the rest of the line would be a command of its own if it ran
        PromptInput{"rest_holds_commands",
                    "T" + ones.substr(0, 128) + "Q\nT2\nq\n",
                    {"tcmd " + ones.substr(0, 128) + "\n", "tcmd 2\n"}},
        PromptInput{
            "last_line_without_end", "T" + ones.substr(0, 300), {"tcmd " + ones.substr(0, 128) + "\n"}},
        PromptInput{"nul_in_the_line", std::string("T27\0T3\nT4\n", 11), {"tcmd 27\n", "tcmd 4\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The q ends the run with 0 before T28, and no prompt follows.
TEST_F(RunTest, QuitInTheMiddleOfTheResponseFile) {
    const std::string job = temp_file("T27\nq\nT28\n");
    EXPECT_EQ(run(ibm_table, {"@" + job}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
    std::remove(job.c_str());
}

// The option's check opened the file, and that open is the one it is read through: removing the
// name afterwards takes nothing away (a named pipe's writer is not cut off by the check either).
TEST_F(RunTest, ResponseFileRemovedAfterTheCheckIsStillRead) {
    const std::string job = temp_file("T28\n");
    command_entry("T").run = [](const Command&, const char* s) -> std::uint16_t {
        std::remove(Respons_file);
        return record("tcmd", s);
    };
    EXPECT_EQ(run(ibm_table, {"T27", "@" + job}), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"tcmd 27\n", "tcmd 28\n"}));
    EXPECT_EQ(err(), "");
    EXPECT_EQ(count("close"), 1);
}

// Many megabytes of lines without a command, and a last line of a megabyte without a line end: all
// passed over, and the run goes on at the prompt.
TEST_F(RunTest, HugeResponseFileWithoutCommandsEndsAtThePrompt) {
    // Each turn adds 13 characters in two lines, one whose letters all stand behind the ';' and
    // one that is empty, so more than 600,000 lines must be passed over without a prompt or a call
    // between them.
    std::string content;
    while (content.size() < 4'000'000) content += "12 34 ;T27\n\r\n";
    content += std::string(1'000'000, '7');
    const std::string job = temp_file(content);
    console.add_line("Q");
    EXPECT_EQ(run(ibm_table, {"@" + job}), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(out(), title + rom + "MXC>");
    std::remove(job.c_str());
}

// Every byte value, NUL among them: no letter ever comes before a ';', a NUL or a line end, so no
// line holds a command; then a command after it still runs.
TEST_F(RunTest, BinaryResponseFileIsReadToItsEnd) {
    // In byte order the line feed is 10, ';' is 59 and the first letter 65, so every letter stands
    // behind a ';' in its line. The last round leaves such a line open; the "\n" added after it
    // closes the line, or T27 would be part of it.
    std::string content;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
    const std::string job = temp_file(content + "\nT27\nQ\n");
    EXPECT_EQ(run(ibm_table, {"@" + job}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
    EXPECT_EQ(err(), "");
    std::remove(job.c_str());
}

// The second file ends in Q, so the single call shows that T1 is not run either before or after
// it.
TEST_F(RunTest, OfSeveralResponseFilesTheLastIsRead) {
    const std::string first = temp_file("T1\n");
    const std::string last = temp_file("T2\nQ\n");
    EXPECT_EQ(run(ibm_table, {"@" + first, "@" + last}), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 2\n"});
    std::remove(first.c_str());
    std::remove(last.c_str());
}

// A name whose first 4095 characters name an existing job: cut there it would open that job and run
// its Q. The whole name is refused, in the language of the host.
TEST_F(RunTest, NameLongerThanTheSystemTakesIsNeverCut) {
    const std::string job = temp_file("T27\nQ\n");
    std::string name = "/tmp/";
    // Pads the path to 4095 characters without changing what it names, since extra "/" and "./"
    // have no effect. The job's name takes 15 characters after "/tmp/", so 5 + 15 leaves 4075 to
    // fill: one "/" for the odd character, then 2037 times "./".
    while (name.size() + job.size() - 5 < 4095)
        name += (4095 - name.size() - (job.size() - 5)) % 2 ? "/" : "./";
    name += job.substr(5);
    ASSERT_EQ(name.size(), 4095u);
    ASSERT_EQ(name.substr(0, 5), "/tmp/");
    struct Language {
        int (*usmode)();
        std::string message;
    };
    for (const Language& language : {Language{english, "Can not open responce file."},
                                     Language{japanese, "レスポンスファイルがオ－プンできません\n"}}) {
        BuildTable table = ibm_table;
        table.is_usmode = language.usmode;
        // SetUp runs once for the whole test, so each lap has to clear the shell, the console and
        // the events itself, or the second language would be checked against the first one's
        // output.
        shell_reset();
        console.clear();
        events().clear();
        // The x makes the name 4096 characters long. An empty event log shows that the port was
        // not even opened.
        EXPECT_EQ(run(table, {"@" + name + "x", "Q"}), 1);
        EXPECT_EQ(err(), "ERROR: " + language.message);
        EXPECT_EQ(out(), "");
        EXPECT_TRUE(events().empty());
    }
    // The same path without the x runs its job, so the refusals above came from the length alone.
    EXPECT_EQ(run(ibm_table, {"@" + name}), 0);  // the name itself is good
    EXPECT_EQ(calls(), std::vector<std::string>{"tcmd 27\n"});
    std::remove(job.c_str());
}

struct BadOption {
    std::vector<std::string> args;
    int english;
    std::string err;
};

class BadOptionTest : public RunTest, public ::testing::WithParamInterface<BadOption> {};

TEST_P(BadOptionTest, IbmEndsBeforeTheTitleWithoutOpeningThePort) {
    const BadOption& b = GetParam();
    // Built in a function called on the spot, so that the table can be const although one entry
    // depends on the case.
    const BuildTable table = [&] {
        BuildTable t = ibm_table;
        t.is_usmode = b.english ? english : japanese;
        return t;
    }();
    // Builds the arguments itself, because run takes an initializer_list and the case holds a
    // vector. No null pointer is added here, so only the count marks their end.
    argv_text.assign({"mxc_ibm"});
    argv_text.insert(argv_text.end(), b.args.begin(), b.args.end());
    for (auto& a : argv_text) argv.push_back(a.data());
    EXPECT_EQ(run_program(table, static_cast<int>(argv_text.size()), argv.data()), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), b.err);
    EXPECT_TRUE(events().empty());
}

// Options are checked from left to right and the first bad one decides the message: a missing file
// before -S1200 gives the file's text. An accepted -S9600 does not stop the check, and an -s
// without a number is refused like a wrong rate.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionTest,
    ::testing::Values(
        BadOption{{"-S1200"}, 1, "ERROR: fail to set baudrate."},
        BadOption{{"T27", "-s"}, 1, "ERROR: fail to set baudrate."},
        BadOption{{"-S1200"}, 0, "ERROR: ボ－レ－トのセットに失敗しました\n"},
        BadOption{{"@/nonexistent/job.txt"}, 1, "ERROR: Can not open responce file."},
        BadOption{{"@"}, 1, "ERROR: Can not open responce file."},
        BadOption{{"@/nonexistent/job.txt", "-S1200"}, 0, "ERROR: レスポンスファイルがオ－プンできません\n"},
        BadOption{{"-S9600", "@/tmp", "@/none"}, 1, "ERROR: Can not open responce file."},
        // a directory is no file that exists, as on DOS
        BadOption{{"@/tmp"}, 1, "ERROR: Can not open responce file."},
        BadOption{{"T27", "@/"}, 0, "ERROR: レスポンスファイルがオ－プンできません\n"},
        // a part of the name longer than the system takes
        BadOption{{"@/tmp/" + std::string(300, 'x')}, 1, "ERROR: Can not open responce file."}),
    [](const auto& info) {
        return test_names::joined(
            {test_names::spelled_list(info.param.args), info.param.english ? "english" : "japanese"});
    });

struct Rate {
    std::string text;
    int refused;
};

class RateTest : public ShellTest, public ::testing::WithParamInterface<Rate> {};

// change_baud_bps returns 0 for a rate it takes and 1 for one it refuses.
TEST_P(RateTest, OnlyTheFourRates) {
    EXPECT_EQ(change_baud_bps(GetParam().text.c_str()), GetParam().refused);
}

// The low 16 bits decide: 75136 - 65536 is 9600 and is taken, 115200 - 65536 is 49664 and is
// refused. -2147474048 is the lowest 32-bit value plus 9600, so its low bits are 9600 too.
// 4294976896 is 2^32 + 9600, but it saturates to 2147483647 first, whose low bits are 65535, and
// is refused.
INSTANTIATE_TEST_SUITE_P(Texts, RateTest,
                         ::testing::Values(Rate{"4800", 0}, Rate{"9600", 0}, Rate{"19200", 0},
                                           Rate{"38400", 0}, Rate{" 9600", 0}, Rate{"+9600", 0},
                                           Rate{"9600baud", 0}, Rate{"1200", 1}, Rate{"115200", 1},
                                           Rate{"", 1}, Rate{"x", 1}, Rate{"-9600", 1}, Rate{"0", 1},
                                           // the value is taken as a 16-bit number
                                           Rate{"75136", 0},
                                           // as a 32-bit long: beyond its range it saturates, and
                                           // the ends of the range are no rate
                                           Rate{"4294976896", 1}, Rate{"-4294957696", 1},
                                           Rate{"2147483647", 1}, Rate{"2147483648", 1},
                                           Rate{"-2147483648", 1}, Rate{"99999999999999999999999", 1},
                                           Rate{"-2147474048", 0}),
                         [](const auto& info) {
                             return test_names::joined({test_names::spelled(info.param.text),
                                                        info.param.refused ? "refused" : "taken"});
                         });

// port_option_seen starts at -1, so 0 proves that the port was opened, and without -P.
TEST_F(RunTest, AcceptedRateOpensThePortWithIt) {
    EXPECT_EQ(run(ibm_table, {"-S38400", "Q"}), 0);
    EXPECT_EQ(bps_seen, 38400);
    EXPECT_EQ(port_option_seen, 0);
}

// Here the port opens first and the rate is set on it afterwards, the reverse of the IBM order.
// The list ends without "close" because nec_table keeps the program's own close function, which
// logs nothing.
TEST_F(RunTest, NecReadsItsOptionsAfterTheTitle) {
    EXPECT_EQ(run(nec_table, {"-S19200"}), 1);
    EXPECT_EQ(out(), title);
    EXPECT_EQ(err(), "ERROR: ボ－レ－トのセットに失敗しました\n");
    EXPECT_EQ(events(), (std::vector<std::string>{"open", "baud 19200"}));
}

TEST_F(RunTest, NecIgnoresThePortOption) {
    EXPECT_EQ(run(nec_table, {"-P", "-S9600", "Q"}), 0);
    EXPECT_EQ(port_option, 0);
    EXPECT_EQ(count("baud 9600"), 1);
    // its connect waits 200 ms, and its link commands reconnect first
    EXPECT_EQ(events()[1], "baud 9600");
    EXPECT_EQ(events()[2], "delay 200");
}

// The IBM program refuses the same option with nothing on standard output; here the title is
// already out.
TEST_F(RunTest, NecMissingResponseFileAfterTheTitle) {
    EXPECT_EQ(run(nec_table, {"@/nonexistent"}), 1);
    EXPECT_EQ(out(), title);
    EXPECT_EQ(err(), "ERROR: レスポンスファイルがオ－プンできません\n");
}

// fake_open logs its attempt and reports failure. The port is then not closed, as it never opened,
// and the missing title shows that this program opens its port before writing it.
TEST_F(RunTest, PortThatCannotOpenEndsTheRun) {
    open_fails = true;
    EXPECT_EQ(run(ibm_table, {"Q"}), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(count("close"), 0);
}

TEST_F(RunTest, FailedConnectClosesThePortAndShowsTheResult) {
    // An empty reply makes the double stay silent, so the connect gets no answer to its first
    // request.
    serial_double::answer("ON", "");
    EXPECT_EQ(run(ibm_table, {"Q"}), 1);
    EXPECT_EQ(out(), title + "     \r\n");
    EXPECT_EQ(err(), "ERROR: Communication Error.\n");
    EXPECT_EQ(events().back(), "close");
    EXPECT_EQ(count("close"), 1);
}

TEST_F(RunTest, RefusedConnectShowsTheUnitsStatus) {
    // 41 takes the place of the usual 00, and the message repeats those digits.
    serial_double::answer("ON", "41");
    EXPECT_EQ(run(nec_table, {}), 1);
    EXPECT_EQ(err(), "ERROR: return of Marvix is 41\n");
}

struct Windows {
    int version;
    std::string out;
};

class WindowsTest : public RunTest, public ::testing::WithParamInterface<Windows> {};

// The bad rate in the first run would give a message of its own; an empty err() shows that the
// Windows check comes before the options. The console is cleared between the runs so that the
// second program's text is compared alone.
TEST_P(WindowsTest, RefusesTheDosBoxBeforeAnythingElse) {
    host::set_windows_query_for_test(GetParam().version);
    EXPECT_EQ(run(ibm_table, {"-S1200"}), 1);
    EXPECT_EQ(out(), GetParam().out);
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(events().empty());
    console.clear();
    EXPECT_EQ(run(nec_table, {}), 1);
    EXPECT_EQ(out(), GetParam().out);
    EXPECT_TRUE(events().empty());
}

// 0x104 has 4 in its low byte and 1 in its high byte and must give the same text as a plain 4.
INSTANTIATE_TEST_SUITE_P(
    Versions, WindowsTest,
    ::testing::Values(Windows{3,
                              "このプログラムは Windows3.1の DOS窓(又はDOSﾌﾟﾛﾝﾌﾟﾄ)では動作しません\n"
                              "Windows3.1を終了してからもう一度実行してください\n"},
                      Windows{4,
                              "このプログラムは Windows95 の DOS窓(又はDOSﾌﾟﾛﾝﾌﾟﾄ)では動作しません\n"
                              "[ｽﾀｰﾄ]-[Windowsの終了]でWindows95を終了し,\n"
                              "[MS-DOSﾓｰﾄﾞでｺﾝﾋﾟｭｰﾀを再起動する]を行ってからもう一度実行してください\n"},
                      Windows{0x104,
                              "このプログラムは Windows95 の DOS窓(又はDOSﾌﾟﾛﾝﾌﾟﾄ)では動作しません\n"
                              "[ｽﾀｰﾄ]-[Windowsの終了]でWindows95を終了し,\n"
                              "[MS-DOSﾓｰﾄﾞでｺﾝﾋﾟｭｰﾀを再起動する]を行ってからもう一度実行してください\n"}),
    [](const auto& info) {
        return test_names::joined({"version", test_names::hex(info.param.version, 4)});
    });

// None of these answers is 3 or 4 in its low byte, so the program starts. The shell's state is
// reset after each lap because the next one starts a whole run again.
TEST_F(RunTest, OtherWindowsAnswersRun) {
    for (int version : {0x00, 0x80, 0x01, 0x05}) {
        host::set_windows_query_for_test(version);
        EXPECT_EQ(run(ibm_table, {"Q"}), 0) << version;
        shell_reset();
    }
}

TEST_F(RunTest, CriticalErrorHandlerIsInstalledAtStartUp) {
    command_entry("L").run = [](const Command&, const char*) -> std::uint16_t {
        host::file_failed(ENOMEDIUM, host::FileOp::open_read);
        return 0x8000;
    };
    EXPECT_EQ(run(ibm_table, {"LHA:\\X.HEX", "Q"}), 1);
    EXPECT_EQ(err(), "FERROR: ドライブの準備ができていません\n");
    EXPECT_EQ(Handerr_f, 0);
    // Removes the handler that the run installed, so that later tests begin without it.
    host::set_critical_handler(nullptr);
}

// Only is_usmode differs from the table that gives "Command is Error." for the same X, so the
// language does not depend on which program runs.
TEST_F(RunTest, LanguageComesFromTheTable) {
    const BuildTable japanese_ibm = [] {
        BuildTable t = ibm_table;
        t.is_usmode = japanese;
        return t;
    }();
    EXPECT_EQ(run(japanese_ibm, {"X"}), 1);
    EXPECT_EQ(err(), "ERROR: コマンドエラ－\n");
}

}  // namespace
}  // namespace shell_test
