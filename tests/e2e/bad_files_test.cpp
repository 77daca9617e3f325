// Bad files as an operator meets them: mxc_ibm and mxc_nec in a pseudo-terminal against the built-in
// simulator, in a folder of the test's own. Files for the load and save commands that are missing,
// unreadable, folders, named pipes, endless devices, text with Ctrl-Z or over-long lines or more
// after its end record, binary files larger than buffer RAM or that change during their load, and
// names with blanks, non-ASCII bytes or more characters than a field holds; response files that are huge,
// binary or endless. Each ends in its result, byte for byte on its stream, with its exit status, or keeps
// running until a signal ends it with the terminal as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/param_names.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/sim_process.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::PtySession;
using namespace e2e;
using namespace screen;

// ---- files

const std::string rec_a = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string rec_eof = ":00000001FF";
const std::string s_rec = "S1130000000102030405060708090A0B0C0D0E0F74";
const std::string s_end = "S9030000FC";

// ---- running a program

// A run without the power to read every file: for root, without the capabilities that pass over
// file permissions. Empty when the test runs as another user, who meets the permissions anyway.
std::vector<std::string> unprivileged_prefix() {
    if (::geteuid() != 0) return {};
    return {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

bool can_drop_privileges() {
    return ::geteuid() != 0 ||
           std::system(
               "/usr/bin/setpriv --bounding-set=-dac_override,-dac_read_search true >/dev/null 2>&1") == 0;
}

struct RunWith {
    std::string sim = "sim:optime=0";
    std::string lang = "C";
    std::string shell_before;  // a sh command run first, in the folder (its '&' jobs go on alongside)
    bool unprivileged = false;
};

PtySession::Options controller(const Program& program, const Folder& folder, const RunWith& run,
                               const std::vector<std::string>& args) {
    PtySession::Options o = e2e::controller(program, run.sim, folder, run.lang);
    std::vector<std::string> line;
    if (run.unprivileged) line = unprivileged_prefix();
    line.push_back(program.path);
    line.insert(line.end(), args.begin(), args.end());
    if (run.shell_before.empty()) {
        o.argv = line;
    } else {
        o.argv = {"/bin/sh", "-c", run.shell_before + " exec \"$0\" \"$@\""};
        o.argv.insert(o.argv.end(), line.begin(), line.end());
    }
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    return o;
}

void start(PtySession& s, const PtySession::Options& o) {
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
}

// True when the program is still running after `ms` (the wait reads its output meanwhile).
bool runs_on(PtySession& s, int ms) {
    s.wait_for("\x01 never shown \x01", ms);
    return ::kill(s.pid(), 0) == 0 && !s.exited() && !s.signaled();
}

// True once the program ignores SIGINT (as its /proc status shows), waiting up to `ms`: the ROM line
// goes out just before Ctrl-C is turned off, so a key that must find it off waits for that.
bool ignores_interrupt(pid_t pid, int ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigIgn:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
}

void expect_terminal_restored(const PtySession& s) {
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()))
        << "now: " << testing_host::describe_mode(s.settings())
        << "\nwas: " << testing_host::describe_mode(s.original_settings());
}

RunWith unprivileged_run() {
    RunWith r;
    r.unprivileged = true;
    return r;
}
RunWith shell_run(const std::string& command) {
    RunWith r;
    r.shell_before = command;
    return r;
}
RunWith lang_run(const std::string& lang) {
    RunWith r;
    r.lang = lang;
    return r;
}

// ---- load and save: each case ends with its result

struct FileCase {
    const char* name;
    void (*prepare)(const Folder&);
    std::vector<std::string> commands;
    std::string out;  // after the ROM line
    ErrorText err;
    int status;
    RunWith run;
    std::optional<std::pair<std::string, std::string>> kept;  // a file and what it must hold after
    bool folder_unchanged = false;  // nothing made in the folder besides what prepare made
    std::string cause;              // the line before the error that names the file and the cause
    std::string cause_pattern;      // ... where part of it depends on when the unit's answer came: a regex
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

void nothing(const Folder&) {}

std::string lf_lines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const std::string& line : lines) s += line + "\r\n";
    return s;
}

const std::string long_name(100, 'n');

// A file name longer than a field holds (79 characters) is refused with a line that names the
// cause, before the error and in both programs: the line that a case's first command gets.
std::string cause_line(const std::vector<std::string>& commands) {
    const std::string& first = commands.front();
    const std::size_t name_end = first.find(',');
    const std::size_t field_size = (name_end == std::string::npos ? first.size() : name_end) - 2;
    const std::size_t blanks = first.find_first_not_of(' ', 2) - 2;
    if (field_size <= 79) return "";
    if (blanks > 0 && field_size - blanks <= 79)
        return "The file name with the " + std::to_string(blanks) +
               " blanks typed before it is longer than the 79 characters a field holds: leave the blanks "
               "out.\n";
    return "The file name is longer than 79 characters: use a shorter name or a relative path.\n";
}
// The first characters of a line of NUL bytes, as a cause line shows them.
std::string nul_bytes_shown() {
    std::string shown;
    for (int i = 0; i < 24; ++i) shown += "\\x00";
    return shown;
}
const std::string zeros_shown = nul_bytes_shown();

const std::string refused_record =
    "the unit answered 30 (a record it cannot take: its type, length, characters or check sum)";

// `text` as a regular expression that matches it alone.
std::string literally(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

const std::string sjis_name = "\x83\x61\x83\x65.hex";  // two katakana, the first with a trail byte 'a'

const std::vector<FileCase> file_cases = {
    {"load_missing_file",
     nothing,
     {"LHmissing.hex", after_failure},
     load_hex + quiet,
     not_found,
     1,
     {},
     {},
     true,
     "missing.hex: cannot open: No such file or directory\n",
     {}},
    {"load_folder",
     [](const Folder& f) { std::filesystem::create_directory(f.file("adir")); },
     {"LBadir", after_failure},
     load_bin + quiet,
     not_found,
     1,
     {},
     {},
     true,
     "adir: cannot open: Is a directory\n",
     {}},
    {"save_over_a_folder",
     [](const Folder& f) { std::filesystem::create_directory(f.file("adir")); },
     {"SBadir,0,F", after_failure},
     save_lines(save_bin, "ADIR", 0, 0xF) + quiet,
     not_found,
     1,
     {},
     {},
     true,
     "adir: cannot create: Is a directory\n",
     {}},
    {"load_unreadable_file",
     [](const Folder& f) {
         f.write("locked.hex", lf_lines({rec_eof}));
         ::chmod(f.file("locked.hex").c_str(), 0);
     },
     {"LHlocked.hex", after_failure},
     load_hex + quiet,
     not_found,
     1,
     unprivileged_run(),
     {},
     true,
     "locked.hex: cannot open: Permission denied\n",
     {}},
    {"save_over_a_read_only_file",
     [](const Folder& f) {
         f.write("ro.bin", "old");
         ::chmod(f.file("ro.bin").c_str(), 0444);
     },
     {"SBro.bin,0,3", after_failure},
     save_lines(save_bin, "RO.BIN", 0, 3) + quiet,
     not_found,
     1,
     unprivileged_run(),
     {{"ro.bin", "old"}},
     true,
     "ro.bin: cannot create: Permission denied\n",
     {}},
    // A named pipe that no program writes: the load must not wait in the open. As binary it has no
    // size; as text it is empty, and the unit's final reply never comes.
    {"load_binary_from_a_pipe_without_a_writer",
     [](const Folder& f) { ::mkfifo(f.file("pipe").c_str(), 0600); },
     {"LBpipe", after_failure},
     load_lines(load_bin, "PIPE") + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "pipe: it is no regular file, so it has no size, which a binary load announces first\n",
     {}},
    {"load_text_from_a_pipe_without_a_writer",
     [](const Folder& f) { ::mkfifo(f.file("pipe").c_str(), 0600); },
     {"LHpipe", after_failure},
     load_lines(load_hex, "PIPE") + quiet,
     communication,
     1,
     RunWith{},
     std::nullopt,
     false,
     {},
     {}},
    {"load_text_from_a_pipe_with_a_writer",
     [](const Folder& f) {
         ::mkfifo(f.file("pipe").c_str(), 0600);
         f.write("a.hex", lf_lines({rec_a, rec_eof}));
     },
     {"LHpipe", "Q"},
     load_lines(load_hex, "PIPE") + "OK: Load = 2 line\n" + quiet,
     no_error,
     0,
     // The writer must be waiting in its open before the program opens the pipe, or the program
     // would find no writer; the kernel names that wait in the process's wchan.
     shell_run("cat a.hex >pipe & w=$!; until [ \"$(cat /proc/$w/wchan 2>/dev/null)\" = wait_for_partner ]; "
               "do sleep 0.01; done;"),
     std::nullopt,
     false,
     {},
     {}},
    // Nor must a save wait in the open for a reader of a named pipe that nobody reads: the file
    // cannot be made, at once.
    {"save_into_a_pipe_without_a_reader",
     [](const Folder& f) { ::mkfifo(f.file("pipe").c_str(), 0600); },
     {"SHpipe,0,F", after_failure},
     save_lines(save_hex, "PIPE", 0, 0xF, 0) + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     true,
     "pipe: cannot create: a named pipe that no program reads\n",
     {}},
    {"load_binary_from_dev_zero",
     nothing,
     {"LB/dev/zero", after_failure},
     load_lines(load_bin, "/DEV/ZERO") + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "/dev/zero: it is no regular file, so it has no size, which a binary load announces first\n",
     {}},
    {"load_intel_hex_from_dev_zero",
     nothing,
     {"LH/dev/zero", after_failure},
     load_lines(load_hex, "/DEV/ZERO") + quiet,
     code_not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "/dev/zero: line 1, \"" + zeros_shown + "\"..., is no record: an Intel HEX record begins with ':'\n",
     {}},
    // What follows a Ctrl-Z is never read: here it would be a line that is no record.
    {"ctrl_z_ends_an_intel_hex_file",
     [](const Folder& f) {
         f.write("z.hex", lf_lines({rec_a, rec_eof}) + "\x1a" + "garbage\r\n");
     },
     {"LHz.hex", "Q"},
     load_lines(load_hex, "Z.HEX") + "OK: Load = 2 line\n" + quiet,
     no_error,
     0,
     RunWith{},
     std::nullopt,
     false,
     {},
     {}},
    {"ctrl_z_ends_a_motorola_file",
     [](const Folder& f) { f.write("z.s", lf_lines({s_rec}) + s_end + "\x1a\r\nS5 garbage\r\n"); },
     {"LSz.s", "Q"},
     load_lines(load_s, "Z.S") + "OK: Load =          2 line\n" + quiet,
     no_error,
     0,
     RunWith{},
     std::nullopt,
     false,
     {},
     {}},
    // A line of more than 538 characters goes in parts: an Intel HEX part that is no record ends
    // the load; a Motorola S part is a record the unit finds bad.
    {"intel_hex_line_of_539_characters",
     [](const Folder& f) {
         f.write("l.hex", lf_lines({":" + std::string(538, '0'), rec_eof}));
     },
     {"LHl.hex", after_failure},
     load_lines(load_hex, "L.HEX") + quiet,
     code_not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "l.hex: line 1 is longer than 538 characters: its part after them is no record\n",
     {}},
    {"intel_hex_line_of_100_kilobytes",
     [](const Folder& f) {
         f.write("l.hex", lf_lines({":" + std::string(100000, '0'), rec_eof}));
     },
     {"LHl.hex", after_failure},
     load_lines(load_hex, "L.HEX") + quiet,
     code_not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "l.hex: line 1 is longer than 538 characters: its part after them is no record\n",
     {}},
    {"motorola_line_of_100_kilobytes",
     [](const Folder& f) {
         f.write("l.s", lf_lines({"S1" + std::string(100000, '0'), s_end}));
     },
     {"LSl.s", after_failure},
     load_lines(load_s, "L.S") + "     \rWARNING: check sum error\n\n",
     no_error,
     1,
     RunWith{},
     std::nullopt,
     false,
     {},
     // The unit answers the first part; the program sees the answer after a later one.
     literally("l.s: " + refused_record) + " after (part of )?line [12], the last line sent: .*\n"},
    // What the unit refused, and where the data went beyond buffer RAM, named with the file's line
    // and first characters.
    {"refused_end_record",
     [](const Folder& f) {
         f.write("r.hex", lf_lines({rec_a, ":00000001FE"}));
     },
     {"LHr.hex", after_failure},
     load_lines(load_hex, "R.HEX") + "     \rWARNING: check sum error\n\n",
     no_error,
     1,
     RunWith{},
     std::nullopt,
     false,
     "r.hex: " + refused_record +
         " after line 2, the last line sent: line 1 \":10000000000102030405060\"..., line 2 "
         "\":00000001FE\"\n",
     {}},
    {"blank_line_after_the_end_record",
     [](const Folder& f) {
         f.write("b.hex", lf_lines({rec_a, rec_eof, ""}));
     },
     {"LHb.hex", after_failure},
     load_lines(load_hex, "B.HEX") + quiet,
     code_not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "b.hex: line 3 is blank, after the end record: an Intel HEX file ends with its end record, nothing may "
     "follow it (its records are loaded)\n",
     {}},
    {"intel_hex_beyond_buffer_ram",
     [](const Folder& f) {
         f.write("hi.hex", lf_lines({":020000040009F1", rec_a, rec_eof}));
     },
     {"LHhi.hex,10000", after_failure},
     load_lines(load_hex, "HI.HEX", 0x10000) + "     \rWARNING: No access Buffer RAM\n\n",
     no_error,
     1,
     RunWith{},
     std::nullopt,
     false,
     {},
     "hi\\.hex: the unit answered 13 \\(no buffer RAM for the data\\) after line [23], the last line sent: "
     ".*; the data sent reach address 9000FH, buffer address 8000FH once the unit takes off the offset "
     "10000H\n"},
    {"binary_offset_past_the_file",
     [](const Folder& f) { f.write("s.bin", random_bytes(512, 4)); },
     {"LBs.bin,200", after_failure},
     load_lines(load_bin, "S.BIN", 0x200) + "     \rWARNING: No access Buffer RAM\n\n",
     no_error,
     1,
     RunWith{},
     std::nullopt,
     false,
     "s.bin: the offset 200H leaves out the whole file of 512 bytes (200H): a binary load leaves out the "
     "bytes "
     "before its offset\n",
     {}},
    {"empty_binary_file",
     [](const Folder& f) { f.write("e.bin", ""); },
     {"LBe.bin", after_failure},
     load_lines(load_bin, "E.BIN") + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "e.bin: the file is empty: a binary load needs at least one byte\n",
     {}},
    {"binary_one_byte_larger_than_buffer_ram",
     [](const Folder& f) { f.write("big.bin", random_bytes(0x80001, 3)); },
     {"LBbig.bin", after_failure},
     load_lines(load_bin, "BIG.BIN") + quiet,
     refused("13"),
     1,
     RunWith{},
     std::nullopt,
     false,
     "big.bin: the unit answered 13 (no buffer RAM for the data); the file's last byte, at 80000H, goes to "
     "buffer address 80000H once the unit leaves out the offset's 0H bytes\n",
     {}},
    {"binary_far_larger_than_buffer_ram",
     [](const Folder& f) { f.write("big.bin", std::string(0xA0000, '\x5A')); },
     {"LBbig.bin", after_failure},
     load_lines(load_bin, "BIG.BIN") + quiet,
     refused("13"),
     1,
     RunWith{},
     std::nullopt,
     false,
     "big.bin: the unit answered 13 (no buffer RAM for the data); the file's last byte, at 9FFFFH, goes to "
     "buffer address 9FFFFH once the unit leaves out the offset's 0H bytes\n",
     {}},
    // Only the first word of a field counts: the name ends at its blank.
    {"name_with_a_blank",
     [](const Folder& f) { f.write("my file.hex", lf_lines({rec_eof})); },
     {"LHmy file.hex", after_failure},
     load_hex + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     "my: cannot open: No such file or directory\n",
     {}},
    {"name_in_utf8",
     [](const Folder& f) { f.write("ファイル.hex", lf_lines({rec_eof})); },
     {"LHファイル.hex", "Q"},
     load_lines(load_hex, "ファイル.HEX") + "OK: Load = 1 line\n" + quiet,
     no_error,
     0,
     RunWith{},
     std::nullopt,
     false,
     {},
     {}},
    // Under Shift-JIS the name is shown as typed, its letters a to z in capitals, a trail byte as it is.
    {"name_in_shift_jis",
     [](const Folder& f) { f.write(sjis_name, lf_lines({rec_eof})); },
     {"LH" + sjis_name, "Q"},
     load_lines(load_hex, "\x83\x61\x83\x65.HEX") + "OK: Load = 1 line\n" + quiet,
     no_error,
     0,
     lang_run("ja_JP.SJIS"),
     std::nullopt,
     false,
     {},
     {}},
    // A field holds 79 characters; a longer name cut to them would name another file, here one that
    // exists. The cause comes before the error.
    {"load_name_longer_than_a_field",
     [](const Folder& f) { f.write(long_name.substr(0, 79), lf_lines({rec_eof})); },
     {"LH" + long_name, after_failure},
     load_hex + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     {},
     {}},
    // A name that fits, pushed past the field by the blanks typed before it: the blanks are the cause.
    {"load_name_pushed_past_a_field_by_blanks",
     [](const Folder& f) { f.write(std::string(39, 'n'), lf_lines({rec_eof})); },
     {"LH" + std::string(50, ' ') + std::string(50, 'n'), after_failure},
     load_hex + quiet,
     not_found,
     1,
     RunWith{},
     std::nullopt,
     false,
     {},
     {}},
    {"save_name_pushed_past_a_field_by_blanks",
     nothing,
     {"SB " + std::string(79, 'n') + ",0,F", after_failure},
     std::string(save_bin) + quiet,
     parameter,
     1,
     {},
     {},
     true,
     {},
     {}},
    {"save_name_longer_than_a_field",
     nothing,
     {"SB" + long_name + ",0,F", after_failure},
     std::string(save_bin) + quiet,
     parameter,
     1,
     {},
     {},
     true,
     {},
     {}},
};

class BadFiles : public ::testing::TestWithParam<std::tuple<FileCase, Program>> {};

TEST_P(BadFiles, EndWithTheirResult) {
    const auto& [c, program] = GetParam();
    if (c.run.unprivileged && !can_drop_privileges()) GTEST_SKIP() << "cannot drop the file capabilities";
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    c.prepare(folder);
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        before.push_back(entry.path().filename().string());
    PtySession s;
    start(s, controller(program, folder, c.run, c.commands));
    // mxc_ibm waits for a line up to 32768 pauses of 1 ms, which take longer on a loaded machine.
    ASSERT_TRUE(s.wait_exit(150000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + c.out);
    if (c.cause_pattern.empty()) {
        EXPECT_EQ(s.err(), cause_line(c.commands) + c.cause + error_line(program, c.err));
    } else {
        const std::string error = error_line(program, c.err);
        const std::string err = s.err();
        ASSERT_TRUE(err.ends_with(error)) << err;
        EXPECT_TRUE(std::regex_match(err.substr(0, err.size() - error.size()), std::regex(c.cause_pattern)))
            << err;
    }
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), c.status);
    if (c.kept) {
        EXPECT_EQ(folder.read(c.kept->first), c.kept->second);
    }
    if (c.folder_unchanged) {
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            after.push_back(entry.path().filename().string());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles, ::testing::Combine(::testing::ValuesIn(file_cases), programs), [](const auto& info) {
        return test_names::joined({std::get<0>(info.param).name, std::get<1>(info.param).name});
    });

// ---- load and save: nothing lost, ways out

class BadFilesEach : public ::testing::TestWithParam<Program> {};

// The unit takes a binary file as far as its buffer RAM reaches and refuses the rest: the first 512 KiB
// are in buffer RAM, the last byte of them included.
TEST_P(BadFilesEach, BinaryLargerThanBufferRamKeepsWhatFits) {
    Folder folder;
    std::string data = random_bytes(0x80400, 5);
    data[0x80005] = '\x1b';  // an ESC among the refused bytes is data as well
    folder.write("big.bin", data);
    RunWith run;
    run.sim = "sim:optime=0,state=" + folder.file("unit");
    {
        PtySession s;
        start(s, controller(GetParam(), folder, run, {"LBbig.bin", after_failure}));
        ASSERT_TRUE(s.wait_exit(60000)) << s.out();
        EXPECT_EQ(s.err(),
                  "big.bin: the unit answered 13 (no buffer RAM for the data); the file's last byte, at "
                  "803FFH, goes to buffer address 803FFH once the unit leaves out the offset's 0H bytes\n" +
                      error_line(GetParam(), refused("13")));
        EXPECT_EQ(s.exit_status(), 1);
    }
    PtySession s;
    start(s, controller(GetParam(), folder, run, {"SBout.bin,0,7FFFF", "Q"}));
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_TRUE(folder.read("out.bin") == data.substr(0, 0x80000)) << folder.read("out.bin").size();
}

// A text load of an endless device sends line after line (empty lines, which the unit passes over),
// never holding more than one; ESC ends it with a user break.
TEST_P(BadFilesEach, EscapeEndsAMotorolaLoadOfDevZero) {
    Folder folder;
    PtySession s;
    start(s, controller(GetParam(), folder, RunWith{}, {"LS/dev/zero", after_failure}));
    ASSERT_TRUE(s.wait_for("Load =        200 line\r", 60000)) << s.screen();
    s.type("\x1b");
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + load_lines(load_s, "/DEV/ZERO") + "     \rWARNING: user break\n\n");
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 1);
    expect_terminal_restored(s);
}

// A writer that holds its pipe open and sends no more: the load waits for its data, and a signal
// still ends the program with the terminal as it was.
TEST_P(BadFilesEach, SigtermEndsALoadFromAStalledPipe) {
    Folder folder;
    ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
    const int writer = ::open(folder.file("pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string first = rec_a + "\n";
    ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    PtySession s;
    start(s, controller(GetParam(), folder, RunWith{}, {"LHpipe", after_failure}));
    EXPECT_TRUE(s.wait_for("Load = 1 line\r", 30000)) << s.screen();
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGTERM);
    expect_terminal_restored(s);
    ::close(writer);
}

// A named pipe with a reader takes the save as a file does.
TEST_P(BadFilesEach, SaveIntoAPipeWithAReader) {
    Folder folder;
    ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
    const int reader = ::open(folder.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    PtySession s;
    start(s, controller(GetParam(), folder, RunWith{}, {"SHpipe,0,F", "Q"}));
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + save_lines(save_hex, "PIPE", 0, 0xF, 0) +
                           "OK: Save =          2 line\n" + quiet);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
    char got[256] = {};
    const ssize_t n = ::read(reader, got, sizeof got - 1);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0),
              ff_records(0, 1) + ":00000001FF\r\n");
    ::close(reader);
}

// ---- save: the file it is aimed at

const ErrorText disk_full{"Current Disk Full.", "ディスクがいっぱいです"};

// A named pipe whose reader leaves in the middle of a save (as `head -c 5000 pipe` does): the write
// fails as on a full disk, the unit is cancelled (its 34 makes the result a full disk), and the
// program ends with its message and status, never by SIGPIPE.
TEST_P(BadFilesEach, SaveIntoAPipeWhoseReaderLeaves) {
    const struct {
        const char* command;
        std::string lines;
    } saves[] = {{"SBpipe,0,FFFF", save_lines(save_bin, "PIPE", 0, 0xFFFF)},
                 {"SHpipe,0,FFFF", save_lines(save_hex, "PIPE", 0, 0xFFFF, 0)}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.command);
        Folder folder;
        ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
        const int reader = ::open(folder.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::thread head([reader] {
            char bytes[1024];
            std::size_t taken = 0;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (taken < 5000 && std::chrono::steady_clock::now() < give_up) {
                pollfd p{reader, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = ::read(reader, bytes, std::min<std::size_t>(sizeof bytes, 5000 - taken));
                if (n > 0) taken += static_cast<std::size_t>(n);
            }
            ::close(reader);
        });
        PtySession s;
        start(s, controller(GetParam(), folder, RunWith{}, {save.command, after_failure}));
        const bool ended = s.wait_exit(60000);
        head.join();
        ASSERT_TRUE(ended) << s.out();
        EXPECT_FALSE(s.signaled()) << "ended by signal " << s.term_signal();
        EXPECT_EQ(s.exit_status(), 1);
        EXPECT_EQ(s.out(), title + rom_line + save.lines + quiet);
        EXPECT_EQ(s.err(), error_line(GetParam(), disk_full));
    }
}

// A save through a symbolic link replaces the file the link leads to, with that file's mode; the
// link stays as it was, and nothing is left beside the file.
TEST_P(BadFilesEach, SaveThroughALinkReplacesTheFileItLeadsTo) {
    Folder folder;
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("roms")));
    folder.write("roms/u12.hex", "old contents\r\n");
    ASSERT_EQ(::chmod(folder.file("roms/u12.hex").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("roms/u12.hex", folder.file("u12.hex").c_str()), 0);
    PtySession s;
    start(s, controller(GetParam(), folder, RunWith{}, {"SHu12.hex,0,F", "Q"}));
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + save_lines(save_hex, "U12.HEX", 0, 0xF, 0) +
                           "OK: Save =          2 line\n" + quiet);
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("u12.hex")));
    EXPECT_EQ(std::filesystem::read_symlink(folder.file("u12.hex")), "roms/u12.hex");
    EXPECT_EQ(folder.read("roms/u12.hex"), ff_records(0, 1) + ":00000001FF\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.file("roms/u12.hex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto in_roms = std::distance(std::filesystem::directory_iterator(folder.file("roms")), {});
    EXPECT_EQ(in_roms, 1);
}

// A folder the program may not write in, with a file in it that it may write: the save writes the
// file in place, as it can.
TEST_P(BadFilesEach, SaveInAFolderThatTakesNoNewFileWritesInPlace) {
    if (!can_drop_privileges()) GTEST_SKIP() << "cannot drop the power to pass over permissions here";
    Folder folder;
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("locked")));
    folder.write("locked/out.bin", "old contents");
    ASSERT_EQ(::chmod(folder.file("locked/out.bin").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.file("locked").c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(::stat(folder.file("locked/out.bin").c_str(), &before), 0);
    PtySession s;
    start(s, controller(GetParam(), folder, unprivileged_run(), {"SBlocked/out.bin,0,3", "Q"}));
    const bool ended = s.wait_exit(30000);
    ::chmod(folder.file("locked").c_str(), 0755);
    ASSERT_TRUE(ended) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + save_lines(save_bin, "LOCKED/OUT.BIN", 0, 3) +
                           "OK: Save = 4 byte\n" + quiet);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(folder.read("locked/out.bin"), "\xFF\xFF\xFF\xFF");
    struct stat after {};
    ASSERT_EQ(::stat(folder.file("locked/out.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Programs, BadFilesEach, programs, program_name);

// ---- what follows the end record

struct TrailingCase {
    const char* name;
    const char* file;
    // Writes `file` into the folder; gives the number of its first line after the end record.
    std::size_t (*make)(const Folder&);
    const char* save;        // the save of the range the records wrote, in the next run
    std::string (*saved)();  // what that save must hold: buffer RAM as the records made it
};

void PrintTo(const TrailingCase& c, std::ostream* os) {
    *os << c.name;
}

std::size_t lines_of(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

const std::vector<TrailingCase> trailing_cases = {
    // A command written after srec_cat's records: it would clear buffer RAM.
    {"command_after_the_motorola_end_record", "d.s",
     [](const Folder& f) -> std::size_t {
         f.write("data.bin", random_bytes(0x100, 21));
         if (!f.run("srec_cat data.bin -binary -execution-start-address=0 -o d.s")) return 0;
         const std::string records = f.read("d.s");
         f.write("d.s", records + "CL\r\n");
         return lines_of(records) + 1;
     },
     "SBout.bin,0,FF", [] { return random_bytes(0x100, 21); }},
    // Two files run together: only the first may load, and the load is no success.
    {"two_intel_hex_files_run_together", "both.hex",
     [](const Folder& f) -> std::size_t {
         f.write("p1.bin", random_bytes(0x100, 22));
         f.write("p2.bin", random_bytes(0x100, 23));
         if (!f.run("srec_cat p1.bin -binary -o p1.hex -intel && "
                    "srec_cat p2.bin -binary -offset 0x100 -o p2.hex -intel"))
             return 0;
         const std::string first = f.read("p1.hex");
         f.write("both.hex", first + f.read("p2.hex"));
         return lines_of(first) + 1;
     },
     "SBout.bin,0,1FF", [] { return random_bytes(0x100, 22) + std::string(0x100, '\xFF'); }},
};

class TextAfterTheEndRecord : public ::testing::TestWithParam<std::tuple<TrailingCase, Program>> {};

// Nothing after the end record reaches the unit: the load ends with code-not-found after a line that
// names the file and the line, and buffer RAM holds what the records put there (seen by a save in
// a second run against the same unit).
TEST_P(TextAfterTheEndRecord, NeverReachesTheUnitAndIsNoSuccess) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::size_t line = c.make(folder);
    ASSERT_GT(line, 1u);
    RunWith run;
    run.sim = "sim:optime=0,state=" + folder.file("unit");
    const bool intel = std::string(c.file).ends_with(".hex");
    std::string shown = c.file;
    std::transform(shown.begin(), shown.end(), shown.begin(), [](char ch) { return std::toupper(ch); });
    {
        PtySession s;
        start(s,
              controller(program, folder, run, {std::string(intel ? "LH" : "LS") + c.file, after_failure}));
        ASSERT_TRUE(s.wait_exit(60000)) << s.out();
        EXPECT_EQ(s.out(), title + rom_line + load_lines(intel ? load_hex : load_s, shown) + quiet);
        EXPECT_EQ(s.err(), std::string(c.file) + ": line " + std::to_string(line) +
                               " follows the end record; nothing after the end record is loaded\n" +
                               error_line(program, code_not_found));
        EXPECT_EQ(s.exit_status(), 1);
    }
    PtySession s;
    start(s, controller(program, folder, run, {c.save, "Q"}));
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_TRUE(folder.read("out.bin") == c.saved()) << folder.read("out.bin").size();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextAfterTheEndRecord, ::testing::Combine(::testing::ValuesIn(trailing_cases), programs),
    [](const auto& info) {
        return test_names::joined({std::get<0>(info.param).name, std::get<1>(info.param).name});
    });

#ifdef MX40SIM_PATH

// ---- a text file without its end record

// What srec_cat writes by default: a header, S1 records and their count (S5), no end record. The
// count shows that every record is there: the file loads whole, as a save in a second run shows.
TEST_P(BadFilesEach, MotorolaCountedByItsS5LoadsWithoutAnEndRecord) {
    const Program& program = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string data = random_bytes(0x800, 24);
    folder.write("data.bin", data);
    ASSERT_TRUE(folder.run("srec_cat data.bin -binary -o d.s"));
    const std::string records = folder.read("d.s");
    ASSERT_NE(records.find("\nS503"), std::string::npos);
    ASSERT_EQ(records.find("\nS9"), std::string::npos);
    RunWith run;
    run.sim = "sim:optime=0,state=" + folder.file("unit");
    PtySession s;
    start(s, controller(program, folder, run, {"LSd.s", "SBout.bin,0,7FF", "Q"}));
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + load_lines(load_s, "D.S") +
                           format("OK: Load = %10lu line\n", lines_of(records)) + quiet +
                           save_lines(save_bin, "OUT.BIN", 0, 0x7FF) + "OK: Save = 2048 byte\n" + quiet);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_TRUE(folder.read("out.bin") == data);
}

struct EndlessCase {
    const char* name;
    const char* file;
    const char* srec_cat;  // the output options
    const char* end;       // the line taken out of srec_cat's records
    std::string (*cause)(std::size_t lines);
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<EndlessCase> endless_cases = {
    {"intel_hex_without_its_end_record", "e.hex", "-intel", ":00000001FF\n",
     [](std::size_t lines) {
         return "e.hex: the file ends after line " + std::to_string(lines) +
                " without its end record :00000001FF: it may be cut short\n";
     }},
    {"motorola_without_its_count", "e.s", "-motorola", "S50300807C\n",
     [](std::size_t lines) {
         return "e.s: the file ends after line " + std::to_string(lines) +
                " without an end record (S7, S8 or S9) or a count (S5 or S6) matching its data records (" +
                std::to_string(lines - 1) + " sent): it may be cut short\n";
     }},
};

class TextWithoutEndRecord : public ::testing::TestWithParam<std::tuple<EndlessCase, Program>> {};

// Any other text file without its end record may have been cut at a line's end: its load ends at
// once with a line that says so and "File not found.", the unit cancelled, so that the next run
// selects a device at once.
TEST_P(TextWithoutEndRecord, EndsAtOnceAndTheUnitTakesTheNextRequest) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("data.bin", random_bytes(0x1000, 25));
    ASSERT_TRUE(folder.run(std::string("srec_cat data.bin -binary -o ") + c.file + " " + c.srec_cat));
    std::string records = folder.read(c.file);
    const std::size_t end = records.find(c.end);
    ASSERT_NE(end, std::string::npos) << records.substr(records.size() - 40);
    records.erase(end, std::strlen(c.end));
    folder.write(c.file, records);
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start(MX40SIM_PATH, {"--optime=0"}));
    RunWith run;
    run.sim = unit.path();
    std::string shown = c.file;
    std::transform(shown.begin(), shown.end(), shown.begin(), [](char ch) { return std::toupper(ch); });
    const bool intel = std::string(c.file).ends_with(".hex");
    {
        PtySession s;
        start(s,
              controller(program, folder, run, {std::string(intel ? "LH" : "LS") + c.file, after_failure}));
        ASSERT_TRUE(s.wait_exit(20000)) << s.out();
        EXPECT_EQ(s.out(), title + rom_line + load_lines(intel ? load_hex : load_s, shown) + quiet);
        EXPECT_EQ(s.err(), c.cause(lines_of(records)) + error_line(program, not_found));
        EXPECT_EQ(s.exit_status(), 1);
    }
    PtySession next;
    start(next, controller(program, folder, run, {"T27", "Q"}));
    ASSERT_TRUE(next.wait_exit(20000)) << next.out();
    EXPECT_EQ(next.out(), title + rom_line + device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet);
    EXPECT_EQ(next.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextWithoutEndRecord, ::testing::Combine(::testing::ValuesIn(endless_cases), programs),
    [](const auto& info) {
        return test_names::joined({std::get<0>(info.param).name, std::get<1>(info.param).name});
    });

// ---- a binary file that changes during its load

// mx40sim behind a cable of the test's own that watches what the controller sends: once the first
// bytes after `mark` (the load request) have reached the cable, `change` runs before anything more
// is carried. The controller cannot be further into its file then than the cable, its port's buffers
// and its own file buffer hold: far less than the files here, so the change comes at a byte the load
// has not read yet, whatever the machine's speed.
class WatchedCable {
  public:
    WatchedCable(std::string mark, std::function<void()> change)
        : mark_(std::move(mark)), change_(std::move(change)) {}
    ~WatchedCable() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (unit_ >= 0) ::close(unit_);
    }
    WatchedCable(const WatchedCable&) = delete;
    WatchedCable& operator=(const WatchedCable&) = delete;

    // Joins the unit on the pty at `path` (mx40sim's), raw, and starts carrying.
    bool plug(const std::string& path) {
        unit_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (unit_ < 0 || !port_.ok()) return false;
        termios t{};
        tcgetattr(unit_, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(unit_, TCSANOW, &t);
        fcntl(port_.master, F_SETFL, fcntl(port_.master, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { carry(); });
        return true;
    }
    const std::string& port() const { return port_.path; }
    // Everything the unit was handed after the mark.
    std::string after_mark() {
        std::lock_guard<std::mutex> hold(lock_);
        const std::size_t at = sent_.find(mark_);
        return at == std::string::npos ? std::string() : sent_.substr(at + mark_.size());
    }

  private:
    static void give(int to, std::string& from) {
        const ssize_t n = ::write(to, from.data(), from.size());
        if (n > 0) from.erase(0, static_cast<std::size_t>(n));
    }
    void carry() {
        std::string to_unit, to_port;
        char buf[4096];
        while (!stop_) {
            pollfd fds[2] = {{port_.master, 0, 0}, {unit_, 0, 0}};
            if (to_unit.empty()) fds[0].events |= POLLIN;
            if (!to_port.empty()) fds[0].events |= POLLOUT;
            fds[1].events =
                static_cast<short>((to_port.empty() ? POLLIN : 0) | (to_unit.empty() ? 0 : POLLOUT));
            if (::poll(fds, 2, 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(port_.master, buf, sizeof buf);
                if (n > 0) {
                    to_unit.append(buf, static_cast<std::size_t>(n));
                    std::lock_guard<std::mutex> hold(lock_);
                    sent_.append(buf, static_cast<std::size_t>(n));
                    const std::size_t at = sent_.find(mark_);
                    if (!changed_ && at != std::string::npos && sent_.size() > at + mark_.size()) {
                        changed_ = true;
                        change_();
                    }
                }
            }
            if (fds[0].revents & POLLOUT) give(port_.master, to_port);
            if (fds[1].revents & POLLOUT) give(unit_, to_unit);
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(unit_, buf, sizeof buf);
                if (n > 0) to_port.append(buf, static_cast<std::size_t>(n));
            }
        }
    }

    testing_host::PtyPair port_;
    std::string mark_;
    std::function<void()> change_;
    int unit_ = -1;
    std::mutex lock_;
    std::string sent_;  // every byte the controller sent, under lock_
    bool changed_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr std::size_t changing_size = 0x40000;  // 256 KiB, announced in the request

// A file for a load, made in the folder from `data`: its name, the load command, and what reaches
// the unit of it (a text file goes out with LF line ends, as srec_cat writes them).
struct LoadedFile {
    std::string name;
    std::string command;
    std::string text;  // the file's bytes; empty when it could not be made
};

LoadedFile make_loaded(const Folder& folder, char form, const std::string& data) {
    if (form == 'B') {
        folder.write("c.bin", data);
        return {"c.bin", "LBc.bin", data};
    }
    folder.write("data.bin", data);
    const std::string name = form == 'H' ? "c.hex" : "c.s";
    if (!folder.run("srec_cat data.bin -binary -o " + name + (form == 'H' ? " -intel" : ""))) return {};
    return {name, "L" + std::string(1, form) + name, folder.read(name)};
}

// Where the line that holds the middle of `text` ends.
std::size_t line_end_past_half(const std::string& text) {
    return text.find('\n', text.size() / 2) + 1;
}

struct ChangeCase {
    const char* name;
    char form;  // the load's format letter
    void (*change)(const std::string& path, const std::string& text);
    // Of the file's bytes: how many reach the unit as they were (the first), and how many may reach it
    // at most, the unit's cancel (ESC) aside.
    std::size_t (*same)(const std::string& text);
    std::size_t (*most)(const std::string& text);
    std::string (*cause)(const std::string& text);  // the line before the error, after the name
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string size_went(std::size_t from, std::size_t to) {
    return "the file changed during the load: its size went from " + std::to_string(from) + " to " +
           std::to_string(to) + " bytes\n";
}

void cut_at_a_line_end(const std::string& path, const std::string& text) {
    (void)::truncate(path.c_str(), static_cast<off_t>(line_end_past_half(text)));
}

const std::vector<ChangeCase> change_cases = {
    // What it grew by would reach the unit as a command that clears buffer RAM.
    {"binary_grows", 'B',
     [](const std::string& path, const std::string&) {
         std::ofstream(path, std::ios::binary | std::ios::app) << "\r\nCL\r\n";
     },
     [](const std::string& t) { return t.size() - 2; }, [](const std::string& t) { return t.size() - 2; },
     [](const std::string& t) { return size_went(t.size(), t.size() + 6); }},
    {"binary_shrinks", 'B',
     [](const std::string& path, const std::string& t) { (void)::truncate(path.c_str(), t.size() / 2); },
     [](const std::string& t) { return t.size() / 2; }, [](const std::string& t) { return t.size() / 2; },
     [](const std::string& t) {
         return "the file ended after " + std::to_string(t.size() / 2) + " of the " +
                std::to_string(t.size()) + " bytes announced (it shrank during the load)\n";
     }},
    // Rewritten in place at the same size (cp over it without the truncation): the unit would get a
    // mix of both.
    {"binary_rewritten_in_place", 'B',
     [](const std::string& path, const std::string& t) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f << random_bytes(t.size(), 32);
     },
     [](const std::string&) -> std::size_t { return 1; }, [](const std::string& t) { return t.size() - 2; },
     [](const std::string&) -> std::string {
         return "the file changed during the load: it was written to\n";
     }},
    // Cut at a line's end (a download that broke off): what is left looks whole but for its end.
    {"intel_hex_cut_at_a_line_end", 'H', cut_at_a_line_end, line_end_past_half, line_end_past_half,
     [](const std::string& t) { return size_went(t.size(), line_end_past_half(t)); }},
    {"motorola_cut_at_a_line_end", 'S', cut_at_a_line_end, line_end_past_half, line_end_past_half,
     [](const std::string& t) { return size_went(t.size(), line_end_past_half(t)); }},
};

class ChangingFile : public ::testing::TestWithParam<std::tuple<ChangeCase, Program>> {};

// A file that changes during its load ends it with a line that names the file and the change, then
// "File not found.": the unit never gets the end of the data (the end record, the last bytes of the
// announced count), and is cancelled, so that the next run selects a device at once.
TEST_P(ChangingFile, EndsTheLoadAndTheUnitTakesTheNextRequestAtOnce) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const LoadedFile file = make_loaded(folder, c.form, random_bytes(changing_size, 31));
    ASSERT_FALSE(file.text.empty());
    const std::string path = folder.file(file.name);
    // An hour back, so that a write in the same tick of the system's clock still shows.
    const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), hour_ago, 0), 0);
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start(MX40SIM_PATH, {"--optime=0"}));
    const std::string request = c.form == 'B' ? "LB" + std::to_string(changing_size) + ",0\r\n"
                                              : "L" + std::string(1, c.form) + "0\r\n";
    WatchedCable cable(request, [&c, &path, &file] { c.change(path, file.text); });
    ASSERT_TRUE(cable.plug(unit.path()));
    RunWith run;
    run.sim = cable.port();
    std::string shown = file.name;
    std::transform(shown.begin(), shown.end(), shown.begin(), [](char ch) { return std::toupper(ch); });
    const std::string& heading = c.form == 'B' ? load_bin : c.form == 'H' ? load_hex : load_s;
    {
        PtySession s;
        start(s, controller(program, folder, run, {file.command, after_failure}));
        ASSERT_TRUE(s.wait_exit(150000)) << s.out();
        EXPECT_EQ(s.out(), title + rom_line + load_lines(heading, shown) + quiet);
        EXPECT_EQ(s.err(), file.name + ": " + c.cause(file.text) + error_line(program, not_found));
        EXPECT_EQ(s.exit_status(), 1);
    }
    // A text file goes out as it is, Motorola S lines with CR LF; an end record added after the
    // file's bytes would show below as more than the cancel.
    std::string after = cable.after_mark();
    if (c.form == 'S') {
        std::string lf;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after.compare(i, 2, "\r\n") != 0) lf += after[i];
        after = lf;
    }
    const std::size_t same = c.same(file.text);
    ASSERT_GE(after.size(), same);
    EXPECT_TRUE(after.substr(0, same) == file.text.substr(0, same));
    // Nothing more of the file follows (the unit's cancel, a lone ESC, may).
    const std::size_t most = c.most(file.text);
    EXPECT_EQ(after.find_first_not_of('\x1b', most), std::string::npos) << after.size() - most << " more";
    // The unit is at its requests again: start-up and a device select at once, not after a wait.
    PtySession next;
    start(next, controller(program, folder, run, {"T27", "Q"}));
    ASSERT_TRUE(next.wait_exit(20000)) << next.out();
    EXPECT_EQ(next.out(), title + rom_line + device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet);
    EXPECT_EQ(next.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangingFile, ::testing::Combine(::testing::ValuesIn(change_cases), programs),
    [](const auto& info) {
        return test_names::joined({std::get<0>(info.param).name, std::get<1>(info.param).name});
    });

#endif  // MX40SIM_PATH

// ---- response files

struct ResponseCase {
    const char* name;
    std::string (*contents)();
    std::string out;  // after the ROM line
    ErrorText err;
    int status;
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

// Bytes that are no ASCII letter: a line of them holds no command.
std::string random_non_letters(std::size_t n, unsigned seed) {
    std::string s = random_bytes(n, seed);
    for (char& c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) c = static_cast<char>(b ^ 0x80);
    }
    return s;
}

const std::string bell = "\a" + quiet;

const std::vector<ResponseCase> response_cases = {
    // 27 MB of comments before the commands.
    {"huge",
     [] {
         std::string s;
         const std::string comment = "; a comment line that makes the file large ........................\n";
         s.reserve(comment.size() * 400000 + 8);
         for (int i = 0; i < 400000; ++i) s += comment;
         return s + "Z\nQ\n";
     },
     bell, no_error, 0},
    // A NUL ends the text of its line: the Q behind the first one is never seen.
    {"nul_bytes", [] { return std::string("\0Q\nZ\0Q\n\0\0\0\nQ\n", 12); }, bell, no_error, 0},
    {"random_bytes_without_letters", [] { return random_non_letters(65536, 11) + "\nZ\nQ\n"; }, bell,
     no_error, 0},
    // Only characters up to 20h come before the command letter; a byte above that is the letter.
    {"bytes_above_ascii_before_the_letter", [] { return std::string("\xff\xfeZ\nQ\n"); }, quiet, command, 1},
};

class BadResponseFile : public ::testing::TestWithParam<std::tuple<ResponseCase, Program>> {};

TEST_P(BadResponseFile, RunsAsItsLinesSay) {
    const auto& [c, program] = GetParam();
    Folder folder;
    folder.write("job.txt", c.contents());
    PtySession s;
    start(s, controller(program, folder, RunWith{}, {"@job.txt"}));
    ASSERT_TRUE(s.wait_exit(60000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + c.out);
    EXPECT_EQ(s.err(), error_line(program, c.err));
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), c.status);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, BadResponseFile, ::testing::Combine(::testing::ValuesIn(response_cases), programs),
    [](const auto& info) {
        return test_names::joined({std::get<0>(info.param).name, std::get<1>(info.param).name});
    });

class EndlessResponseFile : public ::testing::TestWithParam<Program> {};

// /dev/zero never ends and holds no command: the program reads on (Ctrl-C is ignored once it runs,
// as every break key is) until a signal ends it, with the terminal as it was.
TEST_P(EndlessResponseFile, DevZeroRunsUntilASignal) {
    Folder folder;
    PtySession s;
    PtySession::Options o = controller(GetParam(), folder, RunWith{}, {"@/dev/zero"});
    o.stdout_pipe = false;
    start(s, o);
    ASSERT_TRUE(s.wait_for("SYSTEM ROM ver1.00\r\n", 20000)) << s.screen();
    ASSERT_TRUE(ignores_interrupt(s.pid(), 20000));
    s.type("\x03");
    EXPECT_TRUE(runs_on(s, 1500)) << "the run ended by itself";
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit(20000));
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGTERM);
    EXPECT_EQ(s.screen().substr(s.screen().find("SYSTEM ROM")),
              "SYSTEM ROM ver1.00\r\n^C");  // the terminal echoes the key
    expect_terminal_restored(s);
}

// A pipe fed with commands for ever: each runs in turn until SIGTERM.
TEST_P(EndlessResponseFile, PipeFedForEverRunsUntilSigterm) {
    Folder folder;
    ASSERT_EQ(::mkfifo(folder.file("job").c_str(), 0600), 0);
    RunWith run;
    run.shell_before = "yes Z >job &";
    PtySession::Options o = controller(GetParam(), folder, run, {"@job"});
    o.stdout_pipe = false;
    PtySession s;
    start(s, o);
    const std::string rung = "\a     \r\r\n";
    ASSERT_TRUE(s.wait_for(rung + rung + rung, 20000)) << s.screen();
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit(20000));
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGTERM);
    expect_terminal_restored(s);
}

// A pipe that no program writes: the option's open waits for its writer, before the break keys are
// ignored, so Ctrl-C ends the program with the terminal as it was.
TEST_P(EndlessResponseFile, CtrlCEndsTheWaitForAPipesWriter) {
    Folder folder;
    ASSERT_EQ(::mkfifo(folder.file("job").c_str(), 0600), 0);
    PtySession::Options o = controller(GetParam(), folder, RunWith{}, {"@job"});
    o.stdout_pipe = false;
    PtySession s;
    start(s, o);
    if (!GetParam().ibm) {
        ASSERT_TRUE(s.wait_for("Marvix Controler", 20000)) << s.screen();
    }
    EXPECT_TRUE(runs_on(s, 500)) << "the open did not wait";
    s.type("\x03");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGINT);
    expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Programs, EndlessResponseFile, programs, program_name);

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
