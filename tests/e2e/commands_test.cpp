// The device and buffer commands as an operator meets them: mxc_ibm and mxc_nec in a pseudo-terminal
// against the built-in simulator, with commands from the command line, from a response file and at
// the prompt. What the unit holds before a run (buffer RAM, device contents) is written to a state
// directory first. Standard output and standard error are compared byte for byte, and the terminal
// shows the "WAIT" of each command that had the unit work.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/catalogue.h"
#include "sim/memory.h"
#include "sim/state_file.h"
#include "support/byte_strings.h"
#include "support/e2e_programs.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::bytes;
using testing_host::counting;
using testing_host::PtySession;
using namespace e2e;
using namespace screen;

// ---- what the unit holds

struct Bytes {
    std::uint32_t address;
    std::string bytes;
};

struct Cells {
    std::uint8_t device;
    std::uint32_t address;
    std::vector<std::uint16_t> values;
};

struct UnitSetup {
    std::vector<Bytes> buffer;  // buffer RAM, FF elsewhere
    std::vector<Cells> cells;   // device contents, blank elsewhere
    bool empty() const { return buffer.empty() && cells.empty(); }
};

// Writes the unit's state into `dir`; false with the reason in *error.
bool write_state(const UnitSetup& setup, const std::string& dir, std::string* error) {
    sim::UnitState state;
    for (const Bytes& b : setup.buffer)
        for (std::size_t i = 0; i < b.bytes.size(); ++i)
            state.buffer[b.address + i] = static_cast<std::uint8_t>(b.bytes[i]);
    for (const Cells& c : setup.cells) {
        const sim::DeviceType* device = sim::find_device(c.device);
        if (device == nullptr) {
            *error = "no such device";
            return false;
        }
        std::vector<std::uint16_t>& cells = sim::device_cells(state, *device);
        for (std::size_t i = 0; i < c.values.size(); ++i) cells[c.address + i] = c.values[i];
    }
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    return sim::save_state(dir, state, error);
}

// ---- running a program

// The simulator setting for a case: its options, and the state directory when the unit holds
// something.
std::string com1_for(const std::string& options, const UnitSetup& setup, const Folder& dir) {
    std::string all = options;
    if (!setup.empty()) all += (all.empty() ? "" : ",") + std::string("state=") + dir.path() + "/unit";
    return all.empty() ? "sim" : "sim:" + all;
}

// What the terminal shows of text written to it: each line end as CR LF.
std::string on_terminal(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    return shown;
}

// The terminal as the program has it for reading a line: canonical, with echo.
bool line_mode(const termios& t) {
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

std::string repeated(const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += text;
    return all;
}

// ---- unattended runs: the command line and the response file

enum class Source { arguments, response_file };

struct RunCase {
    const char* name;
    const char* sim;  // simulator options, optime=0 added
    UnitSetup setup;
    std::vector<std::string> commands;
    std::string out;                     // after the ROM line
    std::optional<std::string> nec_out;  // where mxc_nec shows otherwise
    std::string err;                     // mxc_ibm (English)
    std::string nec_err;
    int status;
    int waits;  // commands that showed "WAIT"
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(Source source, std::ostream* os) {
    *os << (source == Source::arguments ? "arguments" : "response file");
}

using RunParam = std::tuple<RunCase, Program, Source>;

class Unattended : public ::testing::TestWithParam<RunParam> {};

TEST_P(Unattended, ShowsItsTextsAndEndsWithItsStatus) {
    const auto& [c, program, source] = GetParam();
    Folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string error;
    if (!c.setup.empty()) {
        ASSERT_TRUE(write_state(c.setup, dir.path() + "/unit", &error)) << error;
    }
    std::string options = c.sim;
    options += options.empty() ? "optime=0" : ",optime=0";
    PtySession::Options o = controller(program, com1_for(options, c.setup, dir));
    if (source == Source::arguments) {
        for (const std::string& command : c.commands) o.argv.push_back(command);
    } else {
        const std::string file = dir.path() + "/job.txt";
        std::ofstream job(file);
        job << "; written by the test\n";
        for (const std::string& command : c.commands) job << command << "\n";
        job.close();
        o.argv.push_back("@" + file);
    }
    o.stdout_pipe = true;
    o.stderr_pipe = true;

    PtySession s;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    ASSERT_TRUE(s.exited());
    const std::string& out = s.out();
    ASSERT_EQ(out.substr(0, title.size() + rom_line.size()), title + rom_line) << out;
    const std::string shown = out.substr(title.size() + rom_line.size());
    EXPECT_EQ(shown, !program.ibm && c.nec_out ? *c.nec_out : c.out);
    EXPECT_EQ(s.err(), program.ibm ? c.err : c.nec_err);
    EXPECT_EQ(s.exit_status(), c.status);
    // The start-up's own "WAIT", then one for each command that had the unit work.
    EXPECT_EQ(s.screen(), repeated("WAIT\r", 1 + c.waits));
}

std::string name_of(const ::testing::TestParamInfo<RunParam>& info) {
    const auto& [c, program, source] = info.param;
    return std::string(c.name) + "_" + program.name + (source == Source::arguments ? "_args" : "_file");
}

const std::vector<RunCase> select_cases = {
    {"select_128k",
     "",
     {},
     {"T27", "Q"},
     device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet,
     {},
     "",
     "",
     0,
     0},
    {"select_sizes",
     "",
     {},
     {"T10", "T29", "T61", "T41", "t42", "T62", "Q"},
     device_select + "OK: code = 10  8KBYTE EPROM\n" + quiet + device_select +
         "OK: code = 29  512KBYTE EPROM\n" + quiet + device_select +
         "OK: code = 61  512KBYTE FLASH MEMORY\n" + quiet + device_select + "OK: code = 41  64KWORD EPROM\n" +
         quiet + device_select + "OK: code = 42  256KWORD EPROM\n" + quiet + device_select +
         "OK: code = 62  256KBYTE FLASH MEMORY\n" + quiet,
     {},
     "",
     "",
     0,
     0},
    {"select_shows_the_selected_device",
     "device=50",
     {},
     {"T", "Q"},
     device_select + "OK: code = 50  8KBYTE EEPROM\n" + quiet,
     {},
     "",
     "",
     0,
     0},
    {"select_code_not_supported",
     "",
     {},
     {"T99", after_failure},
     device_select + wait_cover + "WARNING: This code is not\n\n",
     {},
     "",
     "",
     1,
     0},
    {"select_without_a_device",
     "",
     {},
     {"T", after_failure},
     device_select + quiet,
     {},
     "ERROR: Please select a device. \n",
     "ERROR: デバイスセレクトされていません\n",
     1,
     0},
    {"select_bad_code",
     "",
     {},
     {"T1G", after_failure},
     device_select + quiet,
     {},
     "ERROR: Parameter Error.\n",
     "ERROR: パラメ－タエラ－\n",
     1,
     0},
};

const UnitSetup counting_buffer{{{0, counting(0x00, 16)}}, {}};

const std::vector<RunCase> operation_cases = {
    {"write",
     "device=27",
     counting_buffer,
     {"W0,F", "Q"},
     range_lines(write_device, "00000", "0000F", "ALL") + "OK: SUM = 0078H\n" + quiet,
     {},
     "",
     "",
     0,
     1},
    {"read",
     "device=27",
     {{}, {{0x27, 0, {1, 2, 3, 4}}}},
     {"R0,F", "Q"},
     range_lines(read_device, "00000", "0000F", "ALL") + "OK: SUM = 0BFEH\n" + quiet,
     {},
     "",
     "",
     0,
     1},
    {"program",
     "device=27",
     counting_buffer,
     {"P0,F", "Q"},
     range_lines(program_device, "00000", "0000F", "ALL") + "OK: SUM = 0078H\n" + quiet,
     {},
     "",
     "",
     0,
     1},
    {"verify",
     "device=27",
     {{{0, counting(0x00, 16)}}, {{0x27, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
     {"V0,F", "Q"},
     range_lines(compare_device, "00000", "0000F", "ALL") + "OK: SUM = 0078H\n" + quiet,
     {},
     "",
     "",
     0,
     1},
    {"write_cell_that_needs_a_one",
     "device=27",
     {{}, {{0x27, 0x10, {0x00}}}},
     {"W", after_failure},
     range_lines(write_device, "00000", "1FFFF", "ALL") + wait_cover +
         "WARNING: write error   address : RAM - ROM\n" + std::string(22, ' ') + "  00010H : FFH - 00H\n\n",
     {},
     "",
     "",
     1,
     1},
    {"verify_error",
     "device=27",
     counting_buffer,
     {"V0,F", after_failure},
     range_lines(compare_device, "00000", "0000F", "ALL") + wait_cover +
         "WARNING: verify error  address : RAM - ROM\n" + std::string(22, ' ') + "  00000H : 00H - FFH\n\n",
     {},
     "",
     "",
     1,
     1},
    {"verify_error_word",
     "device=41",
     {{}, {{0x41, 5, {0x1234}}}},
     {"V0,F", after_failure},
     range_lines(compare_device, "00000", "0000F", "ALL") + wait_cover +
         "WARNING: verify error  address :  RAM  -  ROM\n" + std::string(22, ' ') +
         "  00005H : FFFFH - 1234H\n\n",
     {},
     "",
     "",
     1,
     1},
    {"blank", "device=27", {}, {"B", "Q"}, blank_check + ok, {}, "", "", 0, 1},
    {"blank_error",
     "device=27",
     {{}, {{0x27, 0x1F0, {0x5A}}}},
     {"B", after_failure},
     blank_check + blank_error("001F0", "5A"),
     {},
     "",
     "",
     1,
     1},
    {"blank_error_word",
     "device=41",
     {{}, {{0x41, 5, {0x1234}}}},
     {"B0,FF", after_failure},
     blank_check + wait_cover + "WARNING: blank error address - data\n" + std::string(21, ' ') +
         " 00005H - 1234H\n\n",
     {},
     "",
     "",
     1,
     1},
    {"operation_without_a_device",
     "",
     {},
     {"W", after_failure},
     quiet,
     {},
     "ERROR: Please select a device. \n",
     "ERROR: デバイスセレクトされていません\n",
     1,
     0},
    {"write_beyond_the_device",
     "device=27",
     {},
     {"W0,FFFFF", after_failure},
     write_device + quiet,
     {},
     "ERROR: Address Error.\n",
     "ERROR: アドレスの指定が誤り\n\n",
     1,
     0},
    {"bad_mode",
     "device=27",
     {},
     {"W,,x", after_failure},
     write_device + quiet,
     {},
     "ERROR: Parameter Error.\n",
     "ERROR: パラメ－タエラ－\n",
     1,
     0},
    {"refused_by_the_unit",
     "device=27,fault=status=WT:85",
     {},
     {"W", after_failure},
     range_lines(write_device, "00000", "1FFFF", "ALL") + quiet,
     {},
     "ERROR: return of Marvix is 85\n",
     "ERROR: return of Marvix is 85\n",
     1,
     1},
};

const std::vector<RunCase> erase_cases = {
    {"erase_eprom",
     "device=27",
     {},
     {"E", after_failure},
     erase_device + quiet,
     {},
     "ERROR: This device is EPROM. Can not erase.\n",
     "ERROR: ＥＰＲＯＭはデ－タ消去できません\n",
     1,
     0},
    {"erase_eeprom_range",
     "device=51",
     {},
     {"E100,1FF", "Q"},
     range_lines(erase_device, "00100", "001FF") + ok,
     {},
     "",
     "",
     0,
     1},
    {"erase_eeprom_beyond_its_end",
     "device=51",
     {},
     {"E100,FFFFF", after_failure},
     range_lines(erase_device, "00100", "FFFFF") + quiet,
     {},
     "ERROR: return of Marvix is 23\n",
     "ERROR: return of Marvix is 23\n",
     1,
     1},
    {"erase_flash", "device=60", {}, {"E", "Q"}, erase_device + ok, {}, "", "", 0, 1},
    {"erase_flash_with_a_field",
     "device=60",
     {},
     {"E0", after_failure},
     erase_device + quiet,
     {},
     "ERROR: Number of Parameter is Error.\n",
     "ERROR: パラメ－タの数が違います\n",
     1,
     0},
};

const std::vector<RunCase> buffer_cases = {
    {"dump_leading_and_trailing_empty_cells",
     "",
     {{{5, "ABC"}}, {}},
     {"D5,7", "Q"},
     dump_head + "00000 " + std::string(15, ' ') + "41 42 43 " + std::string(24, ' ') + "     ABC\n" + ok,
     {},
     "",
     "",
     0,
     0},
    {"dump_across_rows",
     "",
     {{{0x18, "abcdefgh012345"}}, {}},
     {"D18,25", "Q"},
     dump_head + "00010 " + std::string(24, ' ') + "61 62 63 64 65 66 67 68 " + std::string(8, ' ') +
         "abcdefgh\n00020 30 31 32 33 34 35 " + std::string(30, ' ') + "012345\n" + ok,
     {},
     "",
     "",
     0,
     0},
    {"dump_character_column",
     "",
     {{{0, bytes({0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xA0, 0xB1, 0xDF, 0xE0, 0xFF, 0x00, 0x2E, 0x41, 0x61, 0x09,
                  0x0A})}},
      {}},
     {"D0,F", "Q"},
     dump_head + "00000 1F 20 7E 7F 80 A0 B1 DF E0 FF 00 2E 41 61 09 0A . ~\x7f........Aa..\n" + ok,
     dump_head + "00000 1F 20 7E 7F 80 A0 B1 DF E0 FF 00 2E 41 61 09 0A . ~\x7f. ｱﾟ....Aa..\n" + ok,
     "",
     "",
     0,
     0},
    // Each dump stream stops after 4 bytes: the first row never completes.
    {"dump_byte_that_never_comes",
     "fault=stop-after=4",
     {},
     {"D0,1F", after_failure},
     dump_head + "00000 " + quiet,
     {},
     "ERROR: Communication Error.\n",
     "ERROR: 通信エラ－：ケ－ブル、電源を確認してください\n",
     1,
     0},
    {"dump_address_error",
     "",
     {},
     {"D10,F", after_failure},
     dump_buffer + quiet,
     {},
     "ERROR: Address Error.\n",
     "ERROR: アドレスの指定が誤り\n\n",
     1,
     0},
    {"buffer_start",
     "",
     {},
     {"BS100", "BS", "BSxyz", "Q"},
     repeated(buffer_start + "OK: start address = 00100\n" + quiet, 3),
     {},
     "",
     "",
     0,
     0},
    {"buffer_type",
     "",
     {},
     {"BT", "BTh", "bt", "BTL", "Q"},
     buffer_type + "OK: Even = Low\n" + quiet + buffer_type + "OK: Even = High\n" + quiet + buffer_type +
         "OK: Even = High\n" + quiet + buffer_type + "OK: Even = Low\n" + quiet,
     {},
     "",
     "",
     0,
     0},
    {"buffer_type_bad_letter",
     "",
     {},
     {"BTx", after_failure},
     buffer_type + quiet,
     {},
     "ERROR: Parameter Error.\n",
     "ERROR: パラメ－タエラ－\n",
     1,
     0},
    {"clear",
     "",
     {{{0, counting(0x41, 16)}}, {}},
     {"C", "D0,F", "Q"},
     buffer_clear + ok + dump_head + "00000 " + ff_row + ok,
     {},
     "",
     "",
     0,
     1},
};

const auto sources = ::testing::Values(Source::arguments, Source::response_file);

INSTANTIATE_TEST_SUITE_P(Select, Unattended,
                         ::testing::Combine(::testing::ValuesIn(select_cases), programs, sources), name_of);
INSTANTIATE_TEST_SUITE_P(Operations, Unattended,
                         ::testing::Combine(::testing::ValuesIn(operation_cases), programs, sources),
                         name_of);
INSTANTIATE_TEST_SUITE_P(Erase, Unattended,
                         ::testing::Combine(::testing::ValuesIn(erase_cases), programs, sources), name_of);
INSTANTIATE_TEST_SUITE_P(Buffer, Unattended,
                         ::testing::Combine(::testing::ValuesIn(buffer_cases), programs, sources), name_of);

// Under a Shift-JIS locale the dump's rows are code page 932: mxc_nec shows the bytes A0h..DFh as
// they are in the character column, A0h included (a blank would report another byte); mxc_ibm has no
// katakana column and shows them as ".".
class DumpUnderShiftJis : public ::testing::TestWithParam<Program> {};

TEST_P(DumpUnderShiftJis, CharacterColumnIsCodePage932) {
    const Program& program = GetParam();
    Folder dir;
    std::string error;
    const UnitSetup setup{{{0, bytes({0xA0, 0xA1, 0xB1, 0xDF, 0x9F, 0xE0, 0x41, 0x7F})}}, {}};
    ASSERT_TRUE(write_state(setup, dir.path() + "/unit", &error)) << error;
    PtySession::Options o =
        with_commands(controller(program, com1_for("optime=0", setup, dir), "C"), {"D0,7", "Q"});
    for (auto& [name, value] : o.env)
        if (name == "LC_ALL") value = "ja_JP.SJIS";
    PtySession s;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    const std::string column = program.ibm ? "......A\x7f" : "\xa0\xa1\xb1\xdf..A\x7f";
    EXPECT_EQ(s.out(), title + rom_line + dump_head + "00000 A0 A1 B1 DF 9F E0 41 7F " +
                           std::string(24, ' ') + column + "\n" + ok);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, DumpUnderShiftJis, programs, program_name);

// The move command exists in mxc_ibm only; to mxc_nec M is a letter that names no command.
TEST(Move, CopiesWithinTheBufferInTheIbmProgram) {
    Folder dir;
    std::string error;
    const UnitSetup setup{{{0, "WXYZ"}}, {}};
    ASSERT_TRUE(write_state(setup, dir.path() + "/unit", &error)) << error;
    PtySession::Options o =
        with_commands(controller(ibm, com1_for("optime=0", setup, dir)), {"M0,3,101", "D100,107", "Q"});
    PtySession s;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + move_data +
                           "  転送元開始アドレス= 00000H\n  転送元終了アドレス= 00003H\n" +
                           "  転送先開始アドレス= 00101H\n" + ok + dump_head +
                           "00100 FF 57 58 59 5A FF FF FF " + std::string(24, ' ') + ".WXYZ...\n" + ok);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.screen(), "WAIT\rWAIT\r");
}

TEST(Move, IsACommandErrorInTheNecProgram) {
    PtySession::Options o = with_commands(controller(nec, "sim:optime=0"), {"M0,3,101", after_failure});
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + quiet);
    EXPECT_EQ(s.err(), "ERROR: コマンドエラ－\n");
    EXPECT_EQ(s.exit_status(), 1);
}

// ---- at the prompt

// What the terminal shows from the title to the first prompt.
std::string start_screen(const Program& program) {
    const std::string& list = program.ibm ? screen::ibm_list : screen::nec_list;
    return on_terminal(title) + "WAIT\r" + on_terminal(rom_line + list) + "MXC>";
}

// An interactive session: each step types a line and waits until the terminal shows what follows it.
class PromptSession {
  public:
    PromptSession(const Program& program, const std::string& com1) {
        std::string error;
        EXPECT_TRUE(s_.start(controller(program, com1), &error)) << error;
        expected_ = start_screen(program);
        EXPECT_TRUE(s_.wait_for(expected_, 20000)) << s_.screen();
    }

    // Types `line` and Enter; the terminal echoes it, then shows `then` (written with "\n" line ends;
    // "WAIT\r" is the console's).
    void step(const std::string& line, const std::string& then) {
        type_when_asked(line + "\r");
        expected_ += line + "\r\n" + on_terminal(then);
        EXPECT_TRUE(s_.wait_for(expected_, 20000)) << "after " << line << ":\n" << s_.screen();
    }

    void quit() {
        type_when_asked("Q\r");
        expected_ += "Q\r\n";
        ASSERT_TRUE(s_.wait_exit(20000)) << s_.screen();
        EXPECT_EQ(s_.screen(), expected_);
        EXPECT_EQ(s_.exit_status(), 0);
        EXPECT_TRUE(testing_host::same_mode(s_.settings(), s_.original_settings()));
    }

  private:
    // The program reads a line with the terminal in its line mode: keys typed before it has switched
    // to that mode would not be echoed, as with a user typing ahead.
    void type_when_asked(const std::string& keys) {
        EXPECT_TRUE(s_.wait_for_settings(line_mode)) << testing_host::describe_mode(s_.settings());
        s_.type(keys);
    }

    PtySession s_;
    std::string expected_;
};

class AtThePrompt : public ::testing::TestWithParam<Program> {};

const std::string& ask = set_parameter_ok;

TEST_P(AtThePrompt, DeviceOperationsAskFirst) {
    Folder dir;
    std::string error;
    ASSERT_TRUE(write_state(counting_buffer, dir.path() + "/unit", &error)) << error;
    PromptSession p(GetParam(), com1_for("optime=0", counting_buffer, dir));
    p.step("T27", device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet + "MXC>");
    p.step("W0,F", range_lines(write_device, "00000", "0000F", "ALL") + ask);
    p.step("y", "WAIT\rOK: SUM = 0078H\n" + quiet + "MXC>");
    p.step("v0,f,a", range_lines(compare_device, "00000", "0000F", "ALL") + ask);
    p.step("", "WAIT\rOK: SUM = 0078H\n" + quiet + "MXC>");
    p.step("R", range_lines(read_device, "00000", "1FFFF", "ALL") + ask);
    p.step("no", quiet + "MXC>");  // declined: nothing is sent, only the line end follows
    p.step("B", blank_check + "WAIT\r" + blank_error("00000", "00") + "MXC>");
    p.quit();
}

TEST_P(AtThePrompt, EraseAsksByTheKindOfDevice) {
    PromptSession p(GetParam(), "sim:optime=0,device=51");
    p.step("E100,1FF", range_lines(erase_device, "00100", "001FF") + ask);
    p.step("Y", "WAIT\r" + ok + "MXC>");
    p.step("T60", device_select + "OK: code = 60  128KBYTE FLASH MEMORY\n" + quiet + "MXC>");
    p.step("E", erase_device + "  OK? (Y/N)-->");
    p.step("n", quiet + "MXC>");
    p.step("E", erase_device + "  OK? (Y/N)-->");
    p.step("y", "WAIT\r" + ok + "MXC>");
    p.step("C", buffer_clear + "WAIT\r" + ok + "MXC>");  // never asks
    p.quit();
}

INSTANTIATE_TEST_SUITE_P(Programs, AtThePrompt, programs, [](const ::testing::TestParamInfo<Program>& info) {
    return std::string(info.param.name);
});

TEST(AtThePromptMove, AsksBeforeCopying) {
    PromptSession p(ibm, "sim:optime=0");
    const std::string lines = move_data +
                              "  転送元開始アドレス= 00000H\n  転送元終了アドレス= 000FFH\n"
                              "  転送先開始アドレス= 00100H\n";
    p.step("M00,ff,100", lines + ask);
    p.step("y", "WAIT\r" + ok + "MXC>");
    p.step("M00,ff", move_data + wait_cover + "ERROR: Number of Parameter is Error.\n\nMXC>");
    p.quit();
}

// ---- the Escape key while the unit works

class Escape : public ::testing::TestWithParam<Program> {};

// A 27C040 takes about 26 s to write; ESC typed a moment in breaks the write off at once.
TEST_P(Escape, DuringALongWriteIsAUserBreak) {
    PtySession::Options o = with_commands(controller(GetParam(), "sim:device=29"), {"W", after_failure});
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("WAIT\rWAIT\r", 20000)) << s.screen();
    s.type("\x1b");
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + range_lines(write_device, "00000", "7FFFF", "ALL") + wait_cover +
                           "WARNING: user break\n\n");
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
}

// A letter, a cursor key and a function key typed while the unit writes are thrown away; the write
// goes on to its end.
TEST_P(Escape, OtherKeysDoNotBreak) {
    PtySession::Options o = with_commands(controller(GetParam(), "sim:device=29,optime=0.1"), {"W", "Q"});
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("WAIT\rWAIT\r", 20000)) << s.screen();
    s.type("x");
    s.type("\x1b[A");
    s.type("\x1bOP");
    s.type("\x03");  // Ctrl-C is ignored once the program runs
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + range_lines(write_device, "00000", "7FFFF", "ALL") +
                           "OK: SUM = 0000H\n" + quiet);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.screen(), "WAIT\rWAIT\r");  // keys typed while a command runs are not echoed
}

// A signal while the unit works ends the program by that signal, with the terminal as it was.
TEST_P(Escape, SignalDuringALongWriteLeavesTheTerminalAsItWas) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        PtySession::Options o = controller(GetParam(), "sim:device=29");
        o.argv.insert(o.argv.end(), {"W", after_failure});
        o.stdout_pipe = true;
        PtySession s;
        std::string error;
        ASSERT_TRUE(s.start(o, &error)) << error;
        ASSERT_TRUE(s.wait_for("WAIT\rWAIT\r", 20000)) << s.screen();
        s.send_signal(sig);
        ASSERT_TRUE(s.wait_exit(20000)) << s.out();
        EXPECT_TRUE(s.signaled());
        EXPECT_EQ(s.term_signal(), sig);
        EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
    }
}

// The dump of the whole buffer runs until ESC, which ends it between two rows.
TEST_P(Escape, EndsTheDumpBetweenRows) {
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(GetParam(), "sim"), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();
    s.type("D\r");
    ASSERT_TRUE(s.wait_for("................\r\n00100 ", 20000)) << s.screen();
    s.type("\x1b");
    ASSERT_TRUE(s.wait_for("     \rWARNING: user break\r\n\r\nMXC>", 20000)) << s.screen();
    EXPECT_EQ(s.screen().find("7FFF0 "), std::string::npos);  // far from the end of the buffer
    // The last row shown is the one that was begun: only its address.
    const std::size_t end = s.screen().rfind("     \rWARNING: user break");
    const std::size_t begun = s.screen().rfind("\r\n", end);
    EXPECT_EQ(s.screen().substr(begun + 2, end - begun - 2).size(), 6u) << s.screen().substr(begun);
    ASSERT_TRUE(s.wait_for_settings(line_mode));  // the prompt reads its line
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, Escape, programs, [](const ::testing::TestParamInfo<Program>& info) {
    return std::string(info.param.name);
});

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
