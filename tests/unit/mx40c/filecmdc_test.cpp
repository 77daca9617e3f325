// The load and save commands as the dispatcher calls them: parameter checks in their order, the
// texts on standard output, the questions at the prompt, the files they open and leave as they
// were, and the file probes; against a scripted unit, in a folder of the test's own.
#include "mx40c/filecmdc.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "support/screen_texts.h"
#include "transfer_fixture.h"

namespace {

using namespace transfer_test;
using Lines = std::vector<std::string>;

// An Intel HEX data record: 10 is the count (16 bytes), 0000 the address, 00 the type, then the
// bytes 00 to 0F and the checksum. Count and data add up to 10 + 78 = 88 in hexadecimal, and 100 -
// 88 = 78, the last two digits.
const std::string rec_a = ":10000000000102030405060708090A0B0C0D0E0F78";
// The end record, with no data and type 01; its checksum is 100 - 01 = FF. It counts as a line, so
// loading or saving this pair reports 2 lines.
const std::string rec_eof = ":00000001FF";
const std::string hex_file = rec_a + "\r\n" + rec_eof + "\r\n";
// The same bytes as hex_file, named for the other direction: what the unit sends during a save.
const std::string hex_stream = rec_a + "\r\n" + rec_eof + "\r\n";

// Counts directory entries, among them "." and ".." and the descriptor that opendir itself holds.
// The number is therefore too high by a fixed amount, and only the difference between two calls
// means something.
int open_descriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

// Runs the commands inside the test's own folder, so that the names typed can be short and
// relative. A full path could overrun the 79 characters of a field and would make the expected
// texts depend on the machine.
class Commands : public TransferFixture {
  protected:
    void SetUp() override {
        TransferFixture::SetUp();
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        home_ = here;
        // Comes after the base class's SetUp, as `dir` is set by then, and after the old folder
        // has been noted for TearDown.
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // Leaves the folder before the base class finishes with it. EXPECT and not ASSERT, so that
        // the base TearDown runs even if the change fails.
        EXPECT_EQ(::chdir(home_.c_str()), 0);
        TransferFixture::TearDown();
    }

    // A UNIX socket in the folder: opening it fails with ENXIO, which DOS raised as a critical error.
    void make_socket(const std::string& name) {
        // bind() creates the entry in the folder, and the entry stays after the descriptor is
        // closed, so there is a name that exists but cannot be opened. The relative name also
        // keeps within the small space of sun_path.
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    }

    // Asks with stat() and not with the program's own isfexist(), so the checks do not rest on the
    // code under test. It is also true for folders and for files that cannot be read.
    static bool exists(const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0;
    }

  private:
    std::string home_;
};

// ---- parameters

struct ParamCase {
    const char* name;
    char letter;      // L or S
    const char* str;  // the text after the letter
    // 0x7000 is a bad format letter, 0x5200 a wrong number of fields, 0x5000 a malformed value,
    // 0x5100 a missing end address or a start above the end, and 0x8000 a file that cannot be
    // opened. An empty name is 0x8000 for a load but 0x5000 for a save.
    std::uint16_t result;
    std::string out;
    // Empty by default, so only the cases in which opening the file fails need to give it.
    std::string err = {};  // the line that names the file and the cause
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.name;
}

class Parameters : public Commands, public ::testing::WithParamInterface<ParamCase> {};

// a.hex and the folder are there in each case, so a refused load of a.hex can only come from its
// parameters. Sent bytes and output files are checked too: a refusal must come before the unit is
// addressed and before the output file is created.
TEST_P(Parameters, AreCheckedInTheirOrderBeforeAnythingHappens) {
    const ParamCase& c = GetParam();
    make_file("a.hex", hex_file);
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    EXPECT_EQ(c.letter == 'L' ? load_cmd(c.str) : save_cmd(c.str), c.result);
    EXPECT_EQ(console.out(), c.out);
    EXPECT_EQ(console.err(), c.err);
    EXPECT_EQ(console.console(), "");
    EXPECT_EQ(unit->sent, "");
    EXPECT_FALSE(exists("out.hex"));
    EXPECT_FALSE(exists("out.bin"));
}

using screen::load_hex;
using screen::save_hex;

// The format letter must follow the command letter directly and is checked before the heading is
// printed. A load opens its file before it reads the offset, so "Hnone.hex,XYZ" is 0x8000. A save
// takes up to four fields, but only three for binary, which has no offset. It checks the form of
// the values first and the range last: "XYZ" as start gives 0x5000 although the end is missing
// too, and "100,FF,X" gives 0x5000 for the offset, not 0x5100. Addresses have at most five digits,
// offsets at most eight.
INSTANTIATE_TEST_SUITE_P(
    Commands, Parameters,
    ::testing::Values(
        ParamCase{"load_blank_before_the_format", 'L', " Ha.hex\n", 0x7000, ""},
        ParamCase{"load_unknown_format", 'L', "Xa.hex\n", 0x7000, ""},
        ParamCase{"load_without_format", 'L', "\n", 0x7000, ""},
        ParamCase{"load_alone", 'L', "H\n", 0x5200, load_hex},
        ParamCase{"load_empty_name", 'L', "H,100\n", 0x8000, load_hex},
        ParamCase{"load_three_parameters", 'L', "Ha.hex,1,2\n", 0x5200, load_hex},
        ParamCase{"load_missing_file", 'L', "Snone.s\n", 0x8000, "*Load Motorola S file\n",
                  "none.s: cannot open: No such file or directory\n"},
        ParamCase{"load_folder", 'L', "Bfolder\n", 0x8000, "*Load Binary file\n",
                  "folder: cannot open: Is a directory\n"},
        ParamCase{"load_missing_file_before_bad_offset", 'L', "Hnone.hex,XYZ\n", 0x8000, load_hex,
                  "none.hex: cannot open: No such file or directory\n"},
        ParamCase{"load_nine_digit_offset", 'L', "Ha.hex,123456789\n", 0x5000, load_hex},
        ParamCase{"load_offset_not_hex", 'L', "Ha.hex,12G\n", 0x5000, load_hex},
        ParamCase{"save_unknown_format", 'S', "Qout.hex,0,FF\n", 0x7000, ""},
        ParamCase{"save_blank_before_the_format", 'S', " Hout.hex,0,FF\n", 0x7000, ""},
        ParamCase{"save_name_only", 'S', "Hout.hex\n", 0x5200, save_hex},
        ParamCase{"save_five_parameters", 'S', "Hout.hex,0,FF,1,2\n", 0x5200, save_hex},
        ParamCase{"save_binary_with_offset", 'S', "Bout.bin,0,FF,10\n", 0x5200, "*Save Binary file\n"},
        ParamCase{"save_empty_name", 'S', "H,0,FF\n", 0x5000, save_hex},
        ParamCase{"save_no_end_address", 'S', "Hout.hex,0\n", 0x5100, save_hex},
        ParamCase{"save_empty_end_address", 'S', "Sout.hex,0,\n", 0x5100, "*Save Motorola S file\n"},
        ParamCase{"save_start_above_end", 'S', "Hout.hex,100,FF\n", 0x5100, save_hex},
        ParamCase{"save_six_digit_end", 'S', "Hout.hex,0,123456\n", 0x5000, save_hex},
        ParamCase{"save_bad_start_before_missing_end", 'S', "Hout.hex,XYZ\n", 0x5000, save_hex},
        ParamCase{"save_nine_digit_offset", 'S', "Hout.hex,0,FF,123456789\n", 0x5000, save_hex},
        ParamCase{"save_offset_before_the_range_check", 'S', "Hout.hex,100,FF,X\n", 0x5000, save_hex}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- load

TEST_F(Commands, LoadShowsItsParametersAndLoads) {
    // The format letter may be in lower case and blanks before the name are skipped, so "h  a.hex"
    // opens a.hex. With no offset typed, 0 is shown as eight digits but sent as the single digit
    // in "LH0".
    make_file("a.hex", hex_file);
    EXPECT_EQ(load_cmd("h  a.hex\n"), 0xFD);
    EXPECT_EQ(console.out(), load_hex +
                                 "  file name = A.HEX\n"
                                 "  offset    = 00000000H\n"
                                 "OK: Load = 2 line\n");
    EXPECT_EQ(unit->requests, Lines{"LH0\r\n"});
    EXPECT_EQ(unit->lines, (Lines{rec_a + "\n", rec_eof + "\n"}));
}

// A field holds 79 characters, blanks before the name included. A longer name is refused, with its
// cause on standard error, since cut to the field it would name another file (here one that exists);
// words after the first do not count towards it.
TEST_F(Commands, NameLongerThanAFieldIsRefusedWithItsCause) {
    const std::string cause =
        "The file name is longer than 79 characters: use a shorter name or a relative path.\n";
    // Exactly the length a field holds. The file must exist: if the 80-character name were cut to
    // fit, this file would be loaded with result 0xFD and the mistake would show.
    const std::string n79(79, 'n');
    make_file(n79, hex_file);
    make_file("a.hex", hex_file);
    struct Case {
        const char* name;
        char letter;
        std::string str;
        std::uint16_t result;
        std::string err;
    };
    // The cases differ in what is too long. In the last one the field is over 79 characters but
    // its first word is only "a.hex", so it loads. The same cause leads to 0x8000 for a load and
    // 0x5000 for a save.
    const Case cases[] = {
        {"load_80", 'L', "H" + n79 + "x\n", 0x8000, cause},
        // The name fits; the blank typed before it does not: that is the cause given.
        {"load_79_after_a_blank", 'L', "H " + n79 + "\n", 0x8000,
         "The file name with the 1 blanks typed before it is longer than the 79 characters a field holds: "
         "leave the blanks out.\n"},
        {"load_80_after_a_blank", 'L', "H " + n79 + "x\n", 0x8000, cause},
        {"save_80", 'S', "B" + n79 + "x,0,F\n", 0x5000, cause},
        {"load_79", 'L', "H" + n79 + "\n", 0xFD, ""},
        {"load_long_field_short_first_word", 'L', "Ha.hex " + std::string(80, 'x') + "\n", 0xFD, ""},
    };
    for (const Case& c : cases) {
        // The console collects output from call to call, so without this the cause of one case
        // would be found again in the next.
        console.clear();
        EXPECT_EQ(c.letter == 'L' ? load_cmd(c.str.c_str()) : save_cmd(c.str.c_str()), c.result) << c.name;
        EXPECT_EQ(console.err(), c.err) << c.name;
    }
    EXPECT_FALSE(exists(n79 + "x"));
}

TEST_F(Commands, LoadOffsetWithLeadingZerosCountsItsDigits) {
    // A lone Motorola end record, the shortest file that loads: count 03, address 0000, and the
    // checksum FC, which is the complement of 03.
    make_file("a.s", "S9030000FC\n");
    // Eight digits are the limit, leading zeros included. The value is 0x100: sent without the
    // zeros as "LS100" and shown with them.
    EXPECT_EQ(load_cmd("sa.s,00000100\n"), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"LS100\r\n"});
    EXPECT_NE(console.out().find("  offset    = 00000100H\n"), std::string::npos);
}

TEST_F(Commands, LoadOpensTheNameAsTypedAndShowsItUpperCased) {
    make_file("lower.bin", "\x01\x02\x03");
    // The B is the format, so the name is LOWER.BIN, which does not exist here because the host's
    // file names are case-sensitive. The screen shows that same upper-case form for a file opened
    // as lower.bin.
    EXPECT_EQ(load_cmd("BLOWER.BIN\n"), 0x8000);
    console.clear();
    EXPECT_EQ(load_cmd("blower.bin,2\n"), 0xFD);
    EXPECT_EQ(console.out(),
              "*Load Binary file\n"
              "  file name = LOWER.BIN\n"
              "  offset    = 00000002H\n"
              "OK: Load =    0003 byte\n");
    // The size of the file comes first, 3, then the offset, 2. The attempt that failed before it
    // has sent nothing, so this is the only request.
    EXPECT_EQ(unit->requests, Lines{"LB3,2\r\n"});
}

TEST_F(Commands, LoadOfAnEmptyBinaryFileAndAnOffsetAtItsEnd) {
    make_file("empty.bin", "");
    make_file("ten.bin", std::string(10, 'x'));
    EXPECT_EQ(load_cmd("Bempty.bin\n"), 0x8000);
    // A is 10, the size of the file, so no byte lies at the offset. The command itself returns
    // 0x13 without asking the unit; an offset of 2 in a file of 3 bytes, as in the test above, is
    // accepted.
    EXPECT_EQ(load_cmd("Bten.bin,A\n"), 0x13);
    EXPECT_EQ(unit->sent, "");
}

TEST_F(Commands, LoadAtThePromptAsksFirst) {
    Mode = 0;
    make_file("a.hex", hex_file);
    // Declining is no error and returns 0xFD like a finished load, so the empty `sent` is what
    // proves that nothing was loaded.
    console.add_line("n");
    EXPECT_EQ(load_cmd("Ha.hex\n"), 0xFD);
    EXPECT_EQ(console.out(),
              load_hex + "  file name = A.HEX\n  offset    = 00000000H\n" + screen::set_parameter_ok);
    EXPECT_EQ(unit->sent, "");

    console.clear();
    // An empty line counts as yes.
    console.add_line("");
    EXPECT_EQ(load_cmd("Ha.hex\n"), 0xFD);
    EXPECT_EQ(console.out(), load_hex + "  file name = A.HEX\n  offset    = 00000000H\n" +
                                 screen::set_parameter_ok + "OK: Load = 2 line\n");
}

TEST_F(Commands, LoadThatHitsACriticalErrorIsFileNotFoundWithTheErrorPending) {
    make_socket("sock.hex");
    EXPECT_EQ(load_cmd("Hsock.hex\n"), 0x8000);
    // The flag stays set for the caller, which shows the text in harderr_buf. The command itself
    // prints only its heading and stops before the parameter list.
    EXPECT_EQ(Handerr_f, 1);
    EXPECT_STREQ(harderr_buf, "存在しません\n");
    EXPECT_EQ(console.out(), load_hex);
}

TEST_F(Commands, LoadThatStopsBecauseOfItsFileNamesTheFileAndTheCause) {
    const std::string trailing = "S9030000FC\r\nCL\r\n";
    const std::string cause = ": line 2 follows the end record; nothing after the end record is loaded\n";
    make_file("d.s", trailing);
    EXPECT_EQ(load_cmd("Sd.s\n"), 0xA000);
    EXPECT_EQ(console.err(), "d.s" + cause);
    // The request had already gone out: the fault shows only while the file is being sent, not in
    // a check beforehand.
    EXPECT_EQ(unit->requests, Lines{"LS0\r\n"});

    // The name goes out as typed, in the terminal's encoding already; the cause is the program's text.
    console.clear();
    host::set_output_encoding(host::Encoding::cp932);
    // Two bytes that form one character in cp932, the second being the same as an ASCII "A".
    // Converting the name once more, or changing its case byte by byte, would spoil it.
    make_file("\x83\x41.s", trailing);
    make_file("ok.s", "S9030000FC\r\n");
    EXPECT_EQ(load_cmd("S\x83\x41.s\n"), 0xA000);
    EXPECT_EQ(load_cmd("Sok.s\n"), 0xFD);  // a load that ends well names nothing
    // The encoding is shared by the whole process, so it goes back to UTF-8 before the last check
    // can print a failure and before other tests run.
    host::set_output_encoding(host::Encoding::utf8);
    EXPECT_EQ(console.err(), "\x83\x41.s" + cause);
}

// ---- save

TEST_F(Commands, SaveShowsItsParametersAndSaves) {
    unit->download = hex_stream;
    // The empty second field makes the start address 0; the end address has no such default and
    // must be typed.
    EXPECT_EQ(save_cmd("Hout.hex,,FFFF\n"), 0xFD);
    EXPECT_EQ(console.out(), save_hex +
                                 "  file name     = OUT.HEX\n"
                                 "  start address = 00000H\n"
                                 "  end address   = 0FFFFH\n"
                                 "  offset        = 00000000H\n"
                                 "OK: Save =          2 line\n");
    EXPECT_EQ(unit->requests, Lines{"SH0,FFFF,0\r\n"});
    // The file holds the unit's bytes unchanged, with both the carriage return and the line feed
    // of each record.
    EXPECT_EQ(contents("out.hex"), hex_stream);
}

TEST_F(Commands, BinarySaveShowsNoOffset) {
    unit->download = "\xAA";
    // The end address is included, so a start equal to the end is a valid range of one byte.
    EXPECT_EQ(save_cmd("bout.bin,7FFFF,7FFFF\n"), 0xFD);
    EXPECT_EQ(console.out(),
              "*Save Binary file\n"
              "  file name     = OUT.BIN\n"
              "  start address = 7FFFFH\n"
              "  end address   = 7FFFFH\n"
              "OK: Save = 1 byte\n");
    EXPECT_EQ(unit->requests, Lines{"SB7FFFF,7FFFF\r\n"});
    EXPECT_EQ(contents("out.bin"), "\xAA");
}

TEST_F(Commands, SaveOffsetGoesToTheUnit) {
    unit->download = "S9030000FC\r\n";
    // An offset uses the full 32 bits: the top bit is set here, and it must be sent and shown as
    // an unsigned number.
    EXPECT_EQ(save_cmd("Sout.s,100,1FF,FFFF8000\n"), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"SS100,1FF,FFFF8000\r\n"});
    EXPECT_NE(console.out().find("  offset        = FFFF8000H\n"), std::string::npos);
}

struct OverwriteCase {
    const char* name;
    Lines answers;
    bool asked_parameters;
    bool saved;
};

void PrintTo(const OverwriteCase& c, std::ostream* os) {
    *os << c.name;
}

class Overwrite : public Commands, public ::testing::WithParamInterface<OverwriteCase> {};

// The two questions come in a fixed order: overwrite first, then the parameters. The overwrite
// question gives the name as typed, since that is the file at risk, while the list below it shows
// the name in upper case.
TEST_P(Overwrite, AtThePromptAsksWithTheNameAsTyped) {
    const OverwriteCase& c = GetParam();
    Mode = 0;
    make_file("out.hex", "old contents");
    unit->download = hex_stream;
    for (const std::string& answer : c.answers) console.add_line(answer);
    EXPECT_EQ(save_cmd("Hout.hex,0,F\n"), 0xFD);
    std::string out = save_hex + "  Over write [out.hex] ? (Y/N)-->";
    if (c.asked_parameters)
        out +=
            "  file name     = OUT.HEX\n  start address = 00000H\n  end address   = 0000FH\n"
            "  offset        = 00000000H\n" +
            screen::set_parameter_ok;
    if (c.saved) out += "OK: Save =          2 line\n";
    EXPECT_EQ(console.out(), out);
    // With a no to either question the old contents must survive, so the file may not be opened
    // for writing until both have been answered: opening it would already empty it.
    EXPECT_EQ(contents("out.hex"), c.saved ? hex_stream : "old contents");
    EXPECT_EQ(unit->sent.empty(), !c.saved);
}

// With {"y", "N"} the first answer leads on to the parameter list and the second stops the save
// there. With no answer at all the end of input counts as no, so an existing file is not
// overwritten by default.
INSTANTIATE_TEST_SUITE_P(Answers, Overwrite,
                         ::testing::Values(OverwriteCase{"no", {"n"}, false, false},
                                           OverwriteCase{"no_to_the_parameters", {"y", "N"}, true, false},
                                           OverwriteCase{"yes_to_both", {"Y", ""}, true, true},
                                           OverwriteCase{"no_answer_at_all", {}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, SaveAtThePromptToANewFileAsksOnlyForTheParameters) {
    Mode = 0;
    unit->download = hex_stream;
    console.add_line("y");
    EXPECT_EQ(save_cmd("Hnew.hex,0,F\n"), 0xFD);
    EXPECT_EQ(console.out().find("Over write"), std::string::npos);
    EXPECT_EQ(contents("new.hex"), hex_stream);
}

TEST_F(Commands, SaveUnattendedOverwritesWithoutAQuestion) {
    // Both values other than 0 must suppress the questions. The old file is made anew for each, so
    // that the second pass has something to overwrite as well.
    for (int mode : {1, 2}) {
        Mode = mode;
        make_file("out.bin", "old contents");
        unit->download = "\x01\x02";
        console.clear();
        EXPECT_EQ(save_cmd("Bout.bin,0,1\n"), 0xFD);
        EXPECT_EQ(console.out().find("?"), std::string::npos);
        EXPECT_EQ(contents("out.bin"), "\x01\x02");
    }
}

TEST_F(Commands, SaveWhoseProbeHitsACriticalErrorEndsQuietly) {
    Mode = 0;
    make_socket("sock.hex");
    // At the prompt the probe for an existing file meets the socket first. The save then returns
    // 0xFD and leaves only the flag, so the failure is not reported a second time as file not
    // found.
    EXPECT_EQ(save_cmd("Hsock.hex,0,F\n"), 0xFD);
    EXPECT_EQ(Handerr_f, 1);  // the shell shows it
    EXPECT_EQ(console.out(), save_hex);
    EXPECT_EQ(unit->sent, "");
}

TEST_F(Commands, SaveThatCannotOpenItsFileIsFileNotFound) {
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    // A folder and a missing folder in the path are ordinary failures to open: same result, but
    // the flag stays 0. The socket below gives the result and sets the flag. No probe stops the
    // save earlier here, as it does at the prompt in the test above.
    EXPECT_EQ(save_cmd("Hfolder,0,F\n"), 0x8000);
    EXPECT_EQ(save_cmd("Hnone/out.hex,0,F\n"), 0x8000);
    EXPECT_EQ(Handerr_f, 0);  // ordinary failures
    make_socket("sock.hex");
    EXPECT_EQ(save_cmd("Hsock.hex,0,F\n"), 0x8000);
    EXPECT_EQ(Handerr_f, 1);
    EXPECT_EQ(unit->sent, "");
}

TEST_F(Commands, SaveToAFullDiskIsDiskFull) {
    unit->download = hex_stream;
    // /dev/full can be opened, but writing to it fails for want of space. So few bytes may sit in
    // a stream's buffer until it is flushed or closed, which means that the error has to be looked
    // for there too.
    EXPECT_EQ(save_cmd("H/dev/full,0,F\n"), 0xB000);
    EXPECT_EQ(console.out().find("OK:"), std::string::npos);
    // 0x800 bytes, just what the range 0 to 7FF asks for, so the transfer itself is complete and
    // only the writing fails.
    unit->download = std::string(0x800, '\x55');
    EXPECT_EQ(save_cmd("B/dev/full,0,7FF\n"), 0xB000);
    EXPECT_EQ(Handerr_f, 0);
}

TEST_F(Commands, EveryPathClosesItsFile) {
    make_file("a.hex", hex_file);
    make_file("a.bin", "abc");
    host::line_input_wakeup();  // the line's wake-up lives as long as the program: made before counting
    const int before = open_descriptors();
    unit->download = hex_stream;
    EXPECT_EQ(save_cmd("Hout.hex,0,F\n"), 0xFD);
    unit->download = "";
    // The unit sends nothing, so this save ends in the middle, with its file already open.
    EXPECT_EQ(save_cmd("Hout.hex,0,F\n"), 0x2000);
    unit->download = hex_stream;
    EXPECT_EQ(save_cmd("H/dev/full,0,F\n"), 0xB000);
    EXPECT_EQ(load_cmd("Ha.hex\n"), 0xFD);
    EXPECT_EQ(load_cmd("Ba.bin,3\n"), 0x13);
    // The unit now refuses with 13, which comes back as 0x3013. The 0x13 just above is the
    // command's own check of the offset, so the two take different ways out with the file open.
    unit->ready = "13\r\n";
    EXPECT_EQ(load_cmd("Ha.hex\n"), 0x3013);
    Mode = 0;
    // The file is opened before the parameters are confirmed, so a no at the prompt has a file to
    // close as well.
    console.add_line("n");
    EXPECT_EQ(load_cmd("Ha.hex\n"), 0xFD);
    EXPECT_EQ(open_descriptors(), before);
}

// ---- the probes

TEST_F(Commands, FileExistsOnlyForWhatCanBeReadAndIsNoFolder) {
    make_file("a.hex", "");
    ASSERT_EQ(::mkdir("folder", 0755), 0);
    // Opening a FIFO for reading normally blocks until somebody opens it for writing; nobody does
    // here, so a probe that waited would hang the test.
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    EXPECT_EQ(isfexist("a.hex"), 1);
    EXPECT_EQ(isfexist("A.HEX"), 0);
    EXPECT_EQ(isfexist("none"), 0);
    EXPECT_EQ(isfexist(""), 0);
    EXPECT_EQ(isfexist("folder"), 0);
    EXPECT_EQ(isfexist("."), 0);
    EXPECT_EQ(isfexist("fifo"), 1);  // and the probe does not wait for a writer
    EXPECT_EQ(isfexist("/dev/null"), 1);
    // Checked before the socket is made: missing names and folders must not count as critical
    // errors, and only the socket may set the flag.
    EXPECT_EQ(Handerr_f, 0);
    make_socket("sock");
    EXPECT_EQ(isfexist("sock"), 0);
    EXPECT_EQ(Handerr_f, 1);
}

TEST_F(Commands, FileSizeKeepsThePosition) {
    std::FILE* f = input(std::string(1234, 'z'));
    // A position that is neither the start nor the end, so that a size found by seeking to the end
    // shows up if the position is not put back.
    ASSERT_EQ(std::fseek(f, 10, SEEK_SET), 0);
    EXPECT_EQ(getfsize(f), 1234u);
    EXPECT_EQ(std::ftell(f), 10);
    EXPECT_EQ(getfsize(input("")), 0u);

    // A pipe has no position to seek to, so its size cannot be found; the answer is 0, the same as
    // for an empty file.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* pipe_end = keep(::fdopen(fds[0], "rb"));
    EXPECT_EQ(getfsize(pipe_end), 0u);  // cannot be measured
    ::close(fds[1]);
}

}  // namespace
