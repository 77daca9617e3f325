// Loading and saving files as an operator meets it: mxc_ibm and mxc_nec in a pseudo-terminal against
// the built-in simulator, in a folder of the test's own. Files are made by srec_cat from random data
// and what the programs save is checked with srec_cmp and byte for byte. Standard output and
// standard error are compared byte for byte; the terminal shows the progress and clearing lines
// (and, for mxc_nec, the cursor switched off and on around every transfer).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/sim_process.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::PtySession;
using namespace e2e;
using namespace screen;

// ---- the programs and their texts

const std::string upload_clearing = std::string(28, ' ') + "\r";
const std::string text_clearing = std::string(28, ' ') + "\r";
const std::string binary_clearing = std::string(23, ' ') + "\r";

// A full disk, as each program shows it: mxc_ibm in English (the tests run it with LANG=C),
// mxc_nec in Japanese.
const ErrorText disk_full{"Current Disk Full.", "ディスクがいっぱいです"};

// Console text of a table, with "{off}" and "{on}" for the cursor switches of the program.
std::string console_text(const Program& p, std::string text) {
    const std::pair<const char*, const char*> marks[] = {{"{off}", "\033[?25l"}, {"{on}", "\033[?25h"}};
    for (const auto& [mark, sequence] : marks) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, std::string(mark).size(), p.ibm ? "" : sequence);
    }
    return text;
}

// ---- files

std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A text file as the save command writes it: one record a line, each line ending with CR LF.
void expect_records_with_crlf(const std::string& text, char record_start) {
    ASSERT_FALSE(text.empty());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        ASSERT_NE(lf, std::string::npos) << "a last line without a line end";
        const std::string line = text.substr(at, lf - at);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.back(), '\r') << line;
        EXPECT_EQ(line.find('\r'), line.size() - 1) << line;
        EXPECT_EQ(line[0], record_start) << line;
        at = lf + 1;
    }
}

// ---- running a program

struct Outcome {
    std::string out;  // after the ROM line
    std::string err;
    std::string screen;  // after the start-up's "WAIT"
    int status = -1;
};

// Runs the commands from the command line with standard output and error on pipes. The bound is
// generous: mxc_ibm's wait for a line is 32768 pauses of 1 ms, which take longer on a loaded machine.
Outcome run_commands(const Program& program, const std::string& com1, const Folder& folder,
                     const std::vector<std::string>& commands, int timeout_ms = 150000) {
    PtySession::Options o = with_commands(controller(program, com1, folder), commands);
    PtySession s;
    std::string error;
    Outcome r;
    EXPECT_TRUE(s.start(o, &error)) << error;
    EXPECT_TRUE(s.wait_exit(timeout_ms)) << s.out();
    EXPECT_EQ(s.out().substr(0, title.size() + rom_line.size()), title + rom_line) << s.out();
    EXPECT_EQ(s.screen().substr(0, 5), "WAIT\r");
    if (s.out().size() >= title.size() + rom_line.size())
        r.out = s.out().substr(title.size() + rom_line.size());
    r.err = s.err();
    if (s.screen().size() >= 5) r.screen = s.screen().substr(5);
    r.status = s.exited() ? s.exit_status() : -1;
    return r;
}

// ---- round trips

struct TripCase {
    const char* name;
    std::string make;             // srec_cat arguments that make the file to load from data.bin
    std::string load;             // the load command
    std::string save;             // the save command
    std::string compare;          // srec_cmp arguments (empty: the saved binary must equal `expect`)
    std::size_t binary_from = 0;  // for binary saves: where in data.bin the saved bytes begin
    std::size_t size = 0x1000;    // of data.bin
};

void PrintTo(const TripCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferRoundTrip : public ::testing::TestWithParam<std::tuple<TripCase, Program>> {};

TEST_P(TransferRoundTrip, SavesWhatWasLoaded) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string data = random_bytes(c.size, 40 + static_cast<unsigned>(c.load.size()));
    folder.write("data.bin", data);
    ASSERT_TRUE(folder.run("srec_cat data.bin -binary " + c.make)) << c.make;
    const Outcome r = run_commands(program, "sim:optime=0", folder, {c.load, c.save, "Q"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK: Load = "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK: Save = "), std::string::npos) << r.out;
    if (c.compare.empty()) {
        EXPECT_TRUE(folder.read("out.bin") == data.substr(c.binary_from)) << folder.read("out.bin").size();
    } else {
        EXPECT_TRUE(folder.run("srec_cmp " + c.compare)) << c.compare;
        const bool intel = c.save[1] == 'H';
        expect_records_with_crlf(folder.read(intel ? "out.hex" : "out.s"), intel ? ':' : 'S');
    }
}

const std::vector<TripCase> trip_cases = {
    {"intel_linear_records", "-offset 0x1F800 -o in.hex -intel -address-length=4", "LHin.hex",
     "SHout.hex,1F800,207FF", "out.hex -intel in.hex -intel"},
    {"intel_segment_records_with_offsets", "-offset 0x3F800 -o in.hex -intel -address-length=3",
     "LHin.hex,20000", "SHout.hex,1F800,207FF,20000", "out.hex -intel in.hex -intel"},
    {"motorola_s1_with_header", "-offset 0x800 -execution-start-address=0 -o in.s -motorola", "LSin.s",
     "SSout.s,800,17FF", "out.s -motorola in.s -motorola"},
    {"motorola_s2_with_offsets", "-offset 0x7F000 -execution-start-address=0 -o in.s -motorola",
     "lsin.s,70000", "ssout.s,F000,FFFF,70000", "out.s -motorola in.s -motorola"},
    {"motorola_s3", "-offset 0x10000 -execution-start-address=0 -o in.s -motorola -address-length=4",
     "LSin.s", "SSout.s,10000,10FFF", "out.s -motorola in.s -motorola"},
    {"intel_saved_as_motorola", "-offset 0x1F800 -o in.hex -intel", "LHin.hex", "SSout.s,1F800,207FF",
     "out.s -motorola in.hex -intel"},
    // Without an end record, as srec_cat writes Motorola S by default, the data records counted by an
    // S5: the program adds the end record they call for (S9, S8, S7).
    {"motorola_s1_as_srec_cat_writes_it_by_default", "-o in.s", "LSin.s", "SBout.bin,0,FFF", ""},
    {"motorola_s2_as_srec_cat_writes_it_by_default", "-offset 0x10000 -o in.s", "LSin.s,10000",
     "SBout.bin,0,FFF", ""},
    {"motorola_s3_as_srec_cat_writes_it_by_default", "-offset 0x1000000 -o in.s", "LSin.s,1000000",
     "SBout.bin,0,FFF", ""},
    {"binary", "-o in.bin -binary", "LBin.bin", "SBout.bin,0,FFF", ""},
    {"binary_with_offset", "-o in.bin -binary", "LBin.bin,100", "SBout.bin,0,EFF", "", 0x100},
    // The whole buffer RAM from the unpaced unit, far more than either program's receive buffer holds:
    // flow control must hold the unit off, nothing may be lost.
    {"whole_buffer_binary", "-o in.bin -binary", "LBin.bin", "SBout.bin,0,7FFFF", "", 0, 0x80000},
    {"whole_buffer_intel", "-o in.hex -intel -address-length=4", "LHin.hex", "SHout.hex,0,7FFFF",
     "out.hex -intel in.hex -intel", 0, 0x80000},
};

INSTANTIATE_TEST_SUITE_P(Formats, TransferRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(trip_cases), programs), [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

class TransferLines : public ::testing::TestWithParam<Program> {};

TEST_P(TransferLines, ShowsEveryLineItLoadsAndSaves) {
    const Program& program = GetParam();
    Folder folder;
    folder.write("data.bin", random_bytes(0x40, 7));
    ASSERT_TRUE(folder.run("srec_cat data.bin -binary -offset 0x100 -o in.hex -intel -output_block_size=16"));
    const std::string in = folder.read("in.hex");
    const Outcome r = run_commands(program, "sim:optime=0", folder, {"LHin.hex", "SHout.hex,100,13F", "Q"});
    const std::string saved = folder.read("out.hex");
    const std::size_t loaded_lines = lines_in(in);
    const std::size_t saved_lines = lines_in(saved);
    EXPECT_EQ(saved_lines, 5u);  // four records of 16 bytes and the end record
    EXPECT_EQ(r.out, load_lines(load_hex, "IN.HEX", 0) + format("OK: Load = %lu line\n", loaded_lines) +
                         quiet + save_lines(save_hex, "OUT.HEX", 0x100, 0x13F, 0) +
                         format("OK: Save = %10lu line\n", saved_lines) + quiet);
    std::string load_progress;
    for (std::size_t i = 1; i <= loaded_lines; ++i) load_progress += format("Load = %lu line\r", i);
    std::string save_progress;
    for (std::size_t i = 1; i <= saved_lines; ++i) save_progress += format("Save = %10lu line\r", i);
    EXPECT_EQ(r.screen, console_text(program, "{off}" + load_progress + "{on}" + upload_clearing + "{off}" +
                                                  save_progress + "{on}"));
}

INSTANTIATE_TEST_SUITE_P(Programs, TransferLines, programs, program_name);

// ---- the edge cases

struct EdgeCase {
    const char* name;
    const char* sim;  // simulator options
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> commands;
    std::string out;
    ErrorText err;                      // empty texts: nothing on standard error
    std::optional<std::string> screen;  // with {off} and {on}; nullopt: not compared
    int status;
    std::optional<std::pair<std::string, std::string>> saved;  // a file and what it must hold
    std::vector<std::string> absent = {};                      // files that must not be there
    // The line before the error that names the file and the cause, as a regular expression: where the
    // unit's answer came decides part of it.
    std::string cause = {};
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string rec_a = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string rec_b = ":10001000101112131415161718191A1B1C1D1E1F68";
const std::string rec_bad = ":10001000101112131415161718191A1B1C1D1E1F69";
const std::string rec_eof = ":00000001FF";

std::string crlf(std::initializer_list<std::string> lines) {
    std::string s;
    for (const std::string& line : lines) s += line + "\r\n";
    return s;
}

std::string save_progress_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += format("Save = %10lu line\r", static_cast<unsigned long>(i));
    return s;
}

const std::vector<EdgeCase> edge_cases = {
    {"blank_line_after_the_hex_end_record",
     "fault=late=300",
     {{"b.hex", crlf({rec_a, rec_eof, ""})}},
     {"LHb.hex", after_failure},
     load_lines(load_hex, "B.HEX", 0) + quiet,
     code_not_found,
     "{off}Load = 1 line\rLoad = 2 line\rLoad = 3 line\r{on}" + upload_clearing,
     1,
     {},
     {},
     R"(b\.hex: line 3 is blank, after the end record: an Intel HEX file ends with its end record, nothing )"
     R"(may follow it \(its records are loaded\)\n)"},
    {"empty_text_file",
     "",
     {{"e.s", ""}},
     {"LSe.s", after_failure},
     load_lines(load_s, "E.S", 0) + quiet,
     communication,
     "{off}{on}" + upload_clearing,
     1,
     {}},
    {"binary_offset_equal_to_the_size",
     "",
     {{"ten.bin", std::string(10, 'x')}},
     {"LBten.bin,A", after_failure},
     load_lines(load_bin, "TEN.BIN", 10) + wait_cover + "WARNING: No access Buffer RAM\n\n",
     no_error,
     "",
     1,
     {},
     {},
     R"(ten\.bin: the offset AH leaves out the whole file of 10 bytes \(AH\): a binary load leaves out the )"
     R"(bytes before its offset\n)"},
    {"binary_of_2500_bytes",
     "",
     {{"k.bin", std::string(2500, '\x1B')}},
     {"LBk.bin", "Q"},
     load_lines(load_bin, "K.BIN", 0) + "OK: Load =    2500 byte\n" + quiet,
     no_error,
     "{off}Load =    1 KByte\rLoad =    2 KByte\r{on}" + upload_clearing,
     0,
     {}},
    {"checksum_error",
     "",
     {{"bad.hex", crlf({rec_a, rec_bad, rec_eof})}},
     {"LHbad.hex", after_failure},
     load_lines(load_hex, "BAD.HEX", 0) + wait_cover + "WARNING: check sum error\n\n",
     no_error,
     {},
     1,
     {},
     {},
     // The unit refused line 2; its answer comes after line 2 or 3 has gone.
     R"(bad\.hex: the unit answered 30 \(a record it cannot take: its type, length, characters or check )"
     R"(sum\) after line [23], the last line sent: line [12] ":1000[01]000.*\n)"},
    {"final_reply_already_waiting",
     "fault=prompt-final",
     {{"a.hex", crlf({rec_a, rec_b, rec_eof})}, {"a.bin", "\x01\x02\x03"}},
     {"LHa.hex", "LBa.bin", "Q"},
     load_lines(load_hex, "A.HEX", 0) + "OK: Load = 3 line\n" + quiet + load_lines(load_bin, "A.BIN", 0) +
         "OK: Load =    0003 byte\n" + quiet,
     no_error,
     {},
     0,
     {}},
    {"one_byte_save",
     "",
     {{"a.hex", crlf({rec_a, rec_eof})}},
     {"LHa.hex", "SBone.bin,5,5", "Q"},
     load_lines(load_hex, "A.HEX", 0) + "OK: Load = 2 line\n" + quiet +
         save_lines(save_bin, "ONE.BIN", 5, 5, {}) + "OK: Save = 1 byte\n" + quiet,
     no_error,
     "{off}Load = 1 line\rLoad = 2 line\r{on}" + upload_clearing + "{off}Save = 1 byte\r{on}",
     0,
     {{"one.bin", "\x05"}}},
    {"one_chunk_and_one_more_byte",
     "",
     {},
     {"SBc.bin,0,7FF", "SBd.bin,0,800", "Q"},
     save_lines(save_bin, "C.BIN", 0, 0x7FF, {}) + "OK: Save = 2048 byte\n" + quiet +
         save_lines(save_bin, "D.BIN", 0, 0x800, {}) + "OK: Save = 2049 byte\n" + quiet,
     no_error,
     "{off}Save = 2048 byte\r{on}{off}Save = 2048 byte\rSave = 2049 byte\r{on}",
     0,
     {{"d.bin", std::string(0x801, '\xFF')}}},
    {"stream_that_stops_after_3000_of_4096_bytes",
     "fault=stop-after=3000",
     {},
     {"SBs.bin,0,FFF", after_failure},
     save_lines(save_bin, "S.BIN", 0, 0xFFF, {}) + quiet,
     communication,
     "{off}Save = 2048 byte\r" + binary_clearing + "{on}",
     1,
     {},
     {"s.bin"}},
    {"stream_that_stops_leaves_the_old_file",
     "fault=stop-after=3000",
     {{"s.bin", "old contents"}},
     {"SBs.bin,0,FFF", after_failure},
     save_lines(save_bin, "S.BIN", 0, 0xFFF, {}) + quiet,
     communication,
     {},
     1,
     {{"s.bin", "old contents"}}},
    {"full_disk_text",
     "",
     {},
     {"SH/dev/full,0,FF", after_failure},
     save_lines(save_hex, "/DEV/FULL", 0, 0xFF, 0) + quiet,
     disk_full,
     "{off}" + save_progress_lines(17) + text_clearing + "{on}",
     1,
     {}},
    {"full_disk_binary",
     "",
     {},
     {"SB/dev/full,0,FFF", after_failure},
     save_lines(save_bin, "/DEV/FULL", 0, 0xFFF, {}) + quiet,
     disk_full,
     "{off}" + binary_clearing + "{on}",
     1,
     {}},
};

class TransferEdge : public ::testing::TestWithParam<std::tuple<EdgeCase, Program>> {};

TEST_P(TransferEdge, ShowsItsTextsAndEndsWithItsStatus) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
    std::string options = c.sim;
    options += options.empty() ? "optime=0" : ",optime=0";
    const Outcome r = run_commands(program, "sim:" + options, folder, c.commands);
    EXPECT_EQ(r.out, c.out);
    const std::string error = std::string(c.err.english).empty() ? "" : error_line(program, c.err);
    if (c.cause.empty()) {
        EXPECT_EQ(r.err, error);
    } else {
        ASSERT_TRUE(r.err.ends_with(error)) << r.err;
        EXPECT_TRUE(std::regex_match(r.err.substr(0, r.err.size() - error.size()), std::regex(c.cause)))
            << r.err;
    }
    if (c.screen) {
        EXPECT_EQ(r.screen, console_text(program, *c.screen));
    }
    EXPECT_EQ(r.status, c.status);
    if (c.saved) {
        EXPECT_TRUE(folder.read(c.saved->first) == c.saved->second) << folder.read(c.saved->first).size();
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(std::filesystem::exists(folder.file(name))) << name;
    EXPECT_EQ(save_leftovers(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferEdge, ::testing::Combine(::testing::ValuesIn(edge_cases), programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- ESC

// At the line's own rate the transfers take seconds; ESC typed once the progress shows ends them with
// a user break, whichever way the data flow.
struct EscapeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string command;
    std::string out;            // before the user break
    std::string progress_seen;  // ESC is typed once this is on the terminal
    std::string screen_end;     // with {on}
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string big_hex() {
    std::string text;
    char line[64];
    for (unsigned at = 0; at < 0x2000; at += 16) {
        unsigned sum = 0x10 + (at >> 8) + (at & 0xFF);
        int n = std::snprintf(line, sizeof line, ":10%04X00", at);
        for (unsigned i = 0; i < 16; ++i) {
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", (at + i) & 0xFF);
            sum += (at + i) & 0xFF;
        }
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X\r\n",
                      (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\r\n";
}

const std::vector<EscapeCase> escape_cases = {
    {"upload_text",
     {{"big.hex", big_hex()}},
     "LHbig.hex",
     load_lines(load_hex, "BIG.HEX", 0),
     "Load = 20 line\r",
     "{on}" + upload_clearing},
    {"upload_binary",
     {{"big.bin", random_bytes(0x2000, 9)}},
     "LBbig.bin",
     load_lines(load_bin, "BIG.BIN", 0),
     "Load =    1 KByte\r",
     "{on}" + upload_clearing},
    {"download_text",
     {{"big.s", "S00600004844521B\r\nS9030000FC\r\n"}},
     "SSbig.s,0,1FFF",
     save_lines(save_s, "BIG.S", 0, 0x1FFF, 0),
     "Save =         20 line\r",
     text_clearing + "{on}"},
    {"download_binary",
     {{"big.bin", random_bytes(0x3000, 11)}},
     "SBbig.bin,0,1FFF",
     save_lines(save_bin, "BIG.BIN", 0, 0x1FFF, {}),
     "Save = 2048 byte\r",
     binary_clearing + "{on}"},
};

class TransferEscape : public ::testing::TestWithParam<std::tuple<EscapeCase, Program>> {};

// Runs the case against the unit that `com1` names and checks its user break.
void expect_user_break(const EscapeCase& c, const Program& program, const std::string& com1,
                       const Folder& folder) {
    PtySession::Options o = with_commands(controller(program, com1, folder), {c.command, after_failure});
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for(c.progress_seen, 30000)) << s.screen();
    s.type("\x1b");
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + c.out + wait_cover + "WARNING: user break\n\n");
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 1);
    const std::string end = console_text(program, c.screen_end);
    ASSERT_GE(s.screen().size(), end.size());
    EXPECT_EQ(s.screen().substr(s.screen().size() - end.size()), end);
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
    // A save broken off leaves the file it was aimed at as it was, and nothing beside it.
    for (const auto& [name, bytes] : c.files) EXPECT_TRUE(folder.read(name) == bytes) << name;
    EXPECT_EQ(save_leftovers(folder), std::vector<std::string>{});
}

TEST_P(TransferEscape, IsAUserBreak) {
    const auto& [c, program] = GetParam();
    Folder folder;
    for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
    expect_user_break(c, program, "sim:optime=0,pace", folder);
}

class TransferEscapeOverATermiosLine : public TransferEscape {};

// The same over a real termios line, mx40sim on a pseudo-terminal, for the saves: their stream comes
// at the line's rate, and the ESC goes out while it flows. (An upload cannot be caught in the middle
// there: a pseudo-terminal shows no transmit queue, so the program hands the whole file to the kernel
// at once and is waiting for the final answer when the progress shows.)
TEST_P(TransferEscapeOverATermiosLine, IsAUserBreak) {
    const auto& [c, program] = GetParam();
    Folder folder;
    for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0", "--pace"}));
    expect_user_break(c, program, sim.path(), folder);
}

class TransferEscapeAcknowledgedLate : public TransferEscape {};

// A unit that acknowledges the cancel of a save 1.5 s late, within the reply wait of both programs:
// still a user break.
TEST_P(TransferEscapeAcknowledgedLate, IsAUserBreak) {
    const auto& [c, program] = GetParam();
    Folder folder;
    for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
    expect_user_break(c, program, "sim:optime=0,pace,fault=late-esc=1500", folder);
}

class TransferEscapeOverAnUnpacedPty : public ::testing::TestWithParam<std::tuple<EscapeCase, Program>> {};

// mx40sim on a pseudo-terminal without pacing runs far ahead of the program: when ESC comes, up to
// about 4 KiB of records sit on the program's side of the pty, before the unit's 34. They are records
// to throw away, not the answer: ESC at every moment of a save of the whole buffer RAM is a user
// break.
TEST_P(TransferEscapeOverAnUnpacedPty, IsAUserBreakAtEveryMoment) {
    const auto& [c, program] = GetParam();
    Folder folder;
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    for (unsigned long lines : {2ul, 100ul, 1000ul, 5000ul}) {
        SCOPED_TRACE(lines);
        EscapeCase at = c;
        at.progress_seen = format("Save = %10lu line\r", lines);
        expect_user_break(at, program, sim.path(), folder);
    }
}

const std::vector<EscapeCase> whole_saves = {
    {"intel_hex",
     {},
     "SHall.hex,0,7FFFF",
     save_lines(save_hex, "ALL.HEX", 0, 0x7FFFF, 0),
     "",
     text_clearing + "{on}"},
    {"motorola",
     {},
     "SSall.s,0,7FFFF",
     save_lines(save_s, "ALL.S", 0, 0x7FFFF, 0),
     "",
     text_clearing + "{on}"},
};

INSTANTIATE_TEST_SUITE_P(WholeBuffer, TransferEscapeOverAnUnpacedPty,
                         ::testing::Combine(::testing::ValuesIn(whole_saves), programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Directions, TransferEscape,
                         ::testing::Combine(::testing::ValuesIn(escape_cases), programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Saves, TransferEscapeAcknowledgedLate,
    ::testing::Combine(
        ::testing::ValuesIn(std::vector<EscapeCase>(escape_cases.begin() + 2, escape_cases.end())), programs),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(
    Saves, TransferEscapeOverATermiosLine,
    ::testing::Combine(
        ::testing::ValuesIn(std::vector<EscapeCase>(escape_cases.begin() + 2, escape_cases.end())), programs),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- at the prompt and from a response file

bool line_mode(const termios& t) {
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

std::string on_terminal(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    return shown;
}

// An interactive session: each step types a line and waits until the terminal shows what follows.
class Prompt {
  public:
    Prompt(const Program& program, const Folder& folder) : program_(program) {
        std::string error;
        EXPECT_TRUE(s_.start(controller(program, "sim:optime=0", folder), &error)) << error;
        EXPECT_TRUE(s_.wait_for("MXC>", 20000)) << s_.screen();
        expected_ = s_.screen();
    }
    // `then` with "\n" line ends and {off}/{on} for the cursor.
    void step(const std::string& line, const std::string& then) {
        EXPECT_TRUE(s_.wait_for_settings(line_mode)) << testing_host::describe_mode(s_.settings());
        s_.type(line + "\r");
        expected_ += line + "\r\n" + on_terminal(console_text(program_, then));
        EXPECT_TRUE(s_.wait_for(expected_, 20000)) << "after " << line << ":\n" << s_.screen();
    }
    void quit() {
        EXPECT_TRUE(s_.wait_for_settings(line_mode));
        s_.type("Q\r");
        ASSERT_TRUE(s_.wait_exit(20000)) << s_.screen();
        EXPECT_EQ(s_.screen(), expected_ + "Q\r\n");
        EXPECT_EQ(s_.exit_status(), 0);
    }

  private:
    const Program& program_;
    PtySession s_;
    std::string expected_;
};

class TransferPrompt : public ::testing::TestWithParam<Program> {};

const std::string& ask = set_parameter_ok;

TEST_P(TransferPrompt, OverwriteQuestionShowsTheNameAsTypedAndNoLeavesTheFile) {
    Folder folder;
    folder.write("out.hex", "old contents\r\n");
    Prompt p(GetParam(), folder);
    const std::string question = std::string(save_hex) + "  Over write [out.hex] ? (Y/N)-->";
    const std::string lines = save_lines(save_hex, "OUT.HEX", 0, 0xF, 0).substr(std::string(save_hex).size());
    p.step("SHout.hex,0,F", question);
    p.step("n", quiet + "MXC>");
    EXPECT_EQ(folder.read("out.hex"), "old contents\r\n");
    p.step("shout.hex,0,f", question);
    p.step("y", lines + ask);
    p.step("N", quiet + "MXC>");
    EXPECT_EQ(folder.read("out.hex"), "old contents\r\n");
    p.step("SHout.hex,0,F", question);
    p.step("Y", lines + ask);
    p.step("", "{off}" + save_progress_lines(2) + "OK: Save =          2 line\n{on}" + quiet + "MXC>");
    p.quit();
    EXPECT_EQ(folder.read("out.hex"), ":10000000" + std::string(32, 'F') + "00\r\n:00000001FF\r\n");
}

TEST_P(TransferPrompt, LoadAsksBeforeItSendsAnything) {
    Folder folder;
    folder.write("In.Bin", "\x11\x22\x33");
    Prompt p(GetParam(), folder);
    const std::string lines = load_lines(load_bin, "IN.BIN", 1);
    p.step("LBIn.Bin,1", lines + ask);
    p.step("n", quiet + "MXC>");
    p.step("D0,1", dump_head + "00000 FF FF " + std::string(42, ' ') + "..\n" + ok + "MXC>");
    p.step("LBIn.Bin,1", lines + ask);
    p.step("y", "{off}{on}" + upload_clearing + "OK: Load =    0003 byte\n" + quiet + "MXC>");
    p.step("D0,1", dump_head + "00000 22 33 " + std::string(42, ' ') + "\"3\n" + ok + "MXC>");
    p.quit();
}

INSTANTIATE_TEST_SUITE_P(Programs, TransferPrompt, programs, program_name);

class TransferResponseFile : public ::testing::TestWithParam<Program> {};

TEST_P(TransferResponseFile, OverwritesWithoutAQuestion) {
    Folder folder;
    folder.write("out.bin", "old contents");
    folder.write("job.txt", "; a save from a response file\r\nSBout.bin,0,3\r\nQ\r\n");
    PtySession::Options o = with_commands(controller(GetParam(), "sim:optime=0", folder), {"@job.txt"});
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    EXPECT_EQ(s.out(),
              title + rom_line + save_lines(save_bin, "OUT.BIN", 0, 3, {}) + "OK: Save = 4 byte\n" + quiet);
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(folder.read("out.bin"), "\xFF\xFF\xFF\xFF");
}

INSTANTIATE_TEST_SUITE_P(Programs, TransferResponseFile, programs, program_name);

// ---- a read-only disk

// The folder is made a read-only file system of its own in a private mount namespace (unshare), and
// the program runs in it. Skipped where user namespaces are not allowed.
class TransferReadOnly : public ::testing::TestWithParam<Program> {};

TEST_P(TransferReadOnly, SaveShowsTheCriticalError) {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces here";
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    PtySession::Options o = controller(GetParam(), "sim:optime=0", folder);
    o.argv = {"/usr/bin/unshare",
              "-rm",
              "sh",
              "-c",
              "mount -t tmpfs -o ro tmpfs \"$0\" && cd \"$0\" && exec \"$@\"",
              folder.path(),
              GetParam().path,
              "SHout.hex,0,F",
              after_failure};
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out() << s.err();
    EXPECT_EQ(s.out(), title + rom_line + save_lines(save_hex, "OUT.HEX", 0, 0xF, 0));
    EXPECT_EQ(s.err(), "FERROR: 書き込み禁止のディスクです\n");
    EXPECT_EQ(s.exit_status(), 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, TransferReadOnly, programs, program_name);

class SaveEndedBySignal : public ::testing::TestWithParam<std::tuple<Program, int>> {};

// SIGTERM or SIGHUP in the middle of a save over a file (a paced unit, so that it lasts): the
// program ends by the signal, the old file is there as it was, and the new one that the save was
// writing beside it is gone.
TEST_P(SaveEndedBySignal, LeavesTheOldFileAndNothingBeside) {
    const auto& [program, sig] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string old = "the file before the save\n" + random_bytes(300, 21);
    folder.write("out.bin", old);
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(
        with_commands(controller(program, "sim:pace,optime=0", folder), {"SBout.bin,0,FFFF", "Q"}), &error))
        << error;
    ASSERT_TRUE(s.wait_for("Save = 2048 byte\r", 60000)) << s.screen() << s.err();
    EXPECT_EQ(save_leftovers(folder).size(), 1u);  // the new file, being written
    s.send_signal(sig);
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), sig);
    EXPECT_TRUE(folder.read("out.bin") == old) << folder.read("out.bin").size();
    EXPECT_EQ(save_leftovers(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, SaveEndedBySignal,
                         ::testing::Combine(programs, ::testing::Values(SIGTERM, SIGHUP)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == SIGTERM ? "_sigterm" : "_sighup");
                         });

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
