// A unit or a line that goes wrong, as an operator meets it: mxc_ibm and mxc_nec in a
// pseudo-terminal against the built-in simulator with a fault injected, or against mx40sim --pty
// that is killed, swapped or restarted under them. Every fault must end in its own message, byte for
// byte on its stream, with the exit status an unattended run gives, and leave a program that works
// on once the fault is gone; a port that vanishes must end in a clear failure without a spin.
//
// mxc_ibm waits about 33 s for a reply byte and for CTS, mxc_nec 2 s: the cases where mxc_ibm has to
// sit out its wait are few, and their bounds generous.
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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/memory.h"
#include "sim/state_file.h"
#include "support/e2e_programs.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/sim_process.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::PtySession;
using testing_host::wait_count;
using namespace e2e;
using namespace screen;

// ---- the programs and their texts

const ErrorText no_device{"Please select a device. ", "デバイスセレクトされていません"};
const ErrorText disk_full{"Current Disk Full.", "ディスクがいっぱいです"};

// ---- faults of the built-in unit, from the command line

enum class Which { both, ibm_only, nec_only };

struct FaultCase {
    const char* name;
    std::string sim;  // simulator options, optime=0 added
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> commands;
    std::string out;  // standard output after the title
    ErrorText err;
    int status;
    std::optional<std::pair<std::string, std::string>> saved;  // a file and what it must hold
    Which which = Which::both;
    std::vector<std::string> absent = {};  // files that must not be there at the end
    std::string cause = {};                // the line before the error that names the file and the cause
    std::string com_cause = {};            // a line before the error about the port, after "MXC_COM1=VALUE: "
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

using FaultParam = std::tuple<FaultCase, Program>;

class BuiltInUnitFault : public ::testing::TestWithParam<FaultParam> {};

// Commands on the command line, standard output and error on pipes. The bound covers mxc_ibm's
// waits of 32768 pauses of 1 ms on a loaded machine.
TEST_P(BuiltInUnitFault, EndsWithItsMessageAndStatus) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
    const std::string options = c.sim.empty() ? "optime=0" : c.sim + ",optime=0";
    PtySession::Options o = with_commands(controller(program, "sim:" + options, folder), c.commands);
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(150000)) << s.out();
    ASSERT_TRUE(s.exited());
    ASSERT_EQ(s.out().substr(0, title.size()), title) << s.out();
    EXPECT_EQ(s.out().substr(title.size()), c.out);
    const std::string com_cause =
        c.com_cause.empty() ? "" : "MXC_COM1=sim:" + options + ": " + c.com_cause + "\n";
    EXPECT_EQ(s.err(), c.cause + com_cause + error_line(program, c.err));
    EXPECT_EQ(s.exit_status(), c.status);
    if (c.saved) {
        EXPECT_TRUE(folder.read(c.saved->first) == c.saved->second) << folder.read(c.saved->first);
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(std::filesystem::exists(folder.file(name))) << name;
    EXPECT_EQ(save_leftovers(folder), std::vector<std::string>{});
}

// The load of a one-line Intel HEX file with `status` in place of the unit's answer to the request:
// the load ends with the refusal of `shown`, after `cause` where the unit refused the records.
FaultCase refused_intel_load(const char* name, const char* status, const char* shown,
                             const char* cause = "") {
    FaultCase c{name,
                std::string("fault=status=LH:") + status,
                {{"a.hex", ":00000001FF\r\n"}},
                {"LHa.hex", after_failure},
                rom_line + load_lines(load_hex, "A.HEX") + quiet,
                refused(shown),
                1,
                {}};
    c.cause = cause;
    return c;
}

const std::vector<FaultCase> status_cases = {
    // The connect sequence: a refused ON ends the start-up; VR and US do not look at their status.
    {"on_refused", "fault=status=ON:85", {}, {"Q"}, quiet, refused("85"), 1, {}},
    {"vr_without_a_version", "fault=status=VR:85", {}, {"Q"}, "SYSTEM ROM ver\n", no_error, 0, {}},
    {"us_without_the_device_state",
     "device=27,fault=status=US:85",
     {},
     {"T", after_failure},
     rom_line + device_select + quiet,
     no_device,
     1,
     {}},
    // The short requests.
    {"ts_refused",
     "fault=status=TS:85",
     {},
     {"T29", after_failure},
     rom_line + device_select + quiet,
     refused("85"),
     1,
     {}},
    {"ts_success_without_the_address",
     "device=27,fault=status=TS:00",
     {},
     {"T29", "Q"},
     rom_line + device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet,
     no_error,
     0,
     {}},
    {"tw_refused",
     "fault=status=TW:85",
     {},
     {"BTH", after_failure},
     rom_line + buffer_type + quiet,
     refused("85"),
     1,
     {}},
    {"bs_refused",
     "fault=status=BS:85",
     {},
     {"BS100", after_failure},
     rom_line + buffer_start + quiet,
     refused("85"),
     1,
     {}},
    // The device operations: a status they take as their own answer, without its details, keeps
    // the old (zero) details; any other is a refusal.
    {"wt_blank_error_without_details",
     "device=27,fault=status=WT:10",
     {},
     {"W0,F", after_failure},
     rom_line + range_lines(write_device, "00000", "0000F", "ALL") + blank_error("00000", "00"),
     no_error,
     1,
     {}},
    {"rd_refused",
     "device=27,fault=status=RD:85",
     {},
     {"R0,F", after_failure},
     rom_line + range_lines(read_device, "00000", "0000F", "ALL") + quiet,
     refused("85"),
     1,
     {}},
    {"pg_write_error_without_details",
     "device=27,fault=status=PG:11",
     {},
     {"P0,F", after_failure},
     rom_line + range_lines(program_device, "00000", "0000F", "ALL") +
         data_error("write error   ", "00000", "00", "00"),
     no_error,
     1,
     {}},
    {"pg_user_break_unasked",
     "device=27,fault=status=PG:34",
     {},
     {"P0,F", after_failure},
     rom_line + range_lines(program_device, "00000", "0000F", "ALL") + quiet,
     refused("34"),
     1,
     {}},
    {"cp_verify_error_without_details",
     "device=27,fault=status=CP:12",
     {},
     {"V0,F", after_failure},
     rom_line + range_lines(compare_device, "00000", "0000F", "ALL") +
         data_error("verify error  ", "00000", "00", "00"),
     no_error,
     1,
     {}},
    {"cp_success_without_the_sum",
     "device=27,fault=status=CP:00",
     {},
     {"V0,F", "Q"},
     rom_line + range_lines(compare_device, "00000", "0000F", "ALL") + "OK: SUM = 0000H\n" + quiet,
     no_error,
     0,
     {}},
    {"er_erase_error",
     "device=51,fault=status=ER:16",
     {},
     {"E0,F", after_failure},
     rom_line + range_lines(erase_device, "00000", "0000F") + wait_cover + "WARNING: erase error\n\n",
     no_error,
     1,
     {}},
    {"er_refused",
     "device=60,fault=status=ER:85",
     {},
     {"E", after_failure},
     rom_line + erase_device + quiet,
     refused("85"),
     1,
     {}},
    {"bm_erase_error",
     "fault=status=BM:16",
     {},
     {"M0,F,100", after_failure},
     rom_line + move_data +
         "  転送元開始アドレス= 00000H\n  転送元終了アドレス= 0000FH\n  転送先開始アドレス= 00100H\n" +
         wait_cover + "WARNING: erase error\n\n",
     no_error,
     1,
     {},
     Which::ibm_only},
    {"cl_refused",
     "fault=status=CL:85",
     {},
     {"C", after_failure},
     rom_line + buffer_clear + quiet,
     refused("85"),
     1,
     {}},
    {"bl_blank_error_without_details",
     "device=27,fault=status=BL:10",
     {},
     {"B0,F", after_failure},
     rom_line + blank_check + blank_error("00000", "00"),
     no_error,
     1,
     {}},
    {"bl_refused",
     "device=27,fault=status=BL:85",
     {},
     {"B0,F", after_failure},
     rom_line + blank_check + quiet,
     refused("85"),
     1,
     {}},
    // The dump and the binary save take a status line for data bytes, and then miss the rest.
    {"sb_status_in_place_of_the_dump",
     "fault=status=SB:85",
     {},
     {"D0,F", after_failure},
     rom_line + dump_head + "00000 " + quiet,
     communication,
     1,
     {}},
    {"sb_status_in_place_of_the_binary_save",
     "fault=status=SB:85",
     {},
     {"SBo.bin,0,F", after_failure},
     rom_line + save_lines(save_bin, "O.BIN", 0, 0xF) + quiet,
     communication,
     1,
     {},
     Which::both,
     {"o.bin"}},
    // The loads: anything but 01 to the request is a refusal; 01 from a unit that then takes no
    // records leaves it answering the records as requests.
    refused_intel_load("lh_refused", "85", "85"),
    refused_intel_load("lh_success_in_place_of_ready", "00", "00"),
    refused_intel_load("lh_ready_but_deaf", "01", "20",
                       "a.hex: the unit answered 20 (a status a text load does not expect) after line 1, the "
                       "last line sent: line 1 \":00000001FF\"\n"),
    {"ls_no_buffer_access_unasked",
     "fault=status=LS:13",
     {{"a.s", "S9030000FC\r\n"}},
     {"LSa.s", after_failure},
     rom_line + load_lines(load_s, "A.S") + quiet,
     refused("13"),
     1,
     {}},
    {"lb_refused",
     "fault=status=LB:85",
     {{"a.bin", "abc"}},
     {"LBa.bin", after_failure},
     rom_line + load_lines(load_bin, "A.BIN") + quiet,
     refused("85"),
     1,
     {}},
    // The text saves: a status line in place of the first record.
    {"sh_check_sum_error",
     "fault=status=SH:30",
     {},
     {"SHo.hex,0,F", after_failure},
     rom_line + save_lines(save_hex, "O.HEX", 0, 0xF, 0) + wait_cover + "WARNING: check sum error\n\n",
     no_error,
     1,
     {},
     Which::both,
     {"o.hex"}},
    {"sh_refused",
     "fault=status=SH:85",
     {},
     {"SHo.hex,0,F", after_failure},
     rom_line + save_lines(save_hex, "O.HEX", 0, 0xF, 0) + quiet,
     refused("85"),
     1,
     {},
     Which::both,
     {"o.hex"}},
    {"ss_user_break_unasked",
     "fault=status=SS:34",
     {},
     {"SSo.s,0,F", after_failure},
     rom_line + save_lines(save_s, "O.S", 0, 0xF, 0) + quiet,
     refused("34"),
     1,
     {},
     Which::both,
     {"o.s"}},
};

const std::vector<FaultCase> stream_cases = {
    {"binary_save_that_never_begins",
     "fault=stop-after=0",
     {},
     {"SBo.bin,0,FF", after_failure},
     rom_line + save_lines(save_bin, "O.BIN", 0, 0xFF) + quiet,
     communication,
     1,
     {},
     Which::both,
     {"o.bin"}},
    // A save cut short leaves no file where there was none, and the old file where there was one.
    {"intel_save_stops_in_its_second_record",
     "fault=stop-after=60",
     {},
     {"SHo.hex,0,3F", after_failure},
     rom_line + save_lines(save_hex, "O.HEX", 0, 0x3F, 0) + quiet,
     communication,
     1,
     {},
     Which::both,
     {"o.hex"}},
    {"motorola_save_stops_in_its_first_data_record",
     "fault=stop-after=60",
     {{"o.s", "S9030000FC\r\n"}},
     {"SSo.s,0,3F", after_failure},
     rom_line + save_lines(save_s, "O.S", 0, 0x3F, 0) + quiet,
     communication,
     1,
     {{"o.s", "S9030000FC\r\n"}}},
};

// A save that the unit refuses in a batch run leaves the file it was aimed at byte for byte: an
// Intel HEX save out of buffer RAM is answered 13 in place of its first record; a binary one gets
// the 13 as data and then nothing. A full disk whose cancel the unit acknowledges late (1.5 s, within
// both programs' reply waits) is a full disk.
const std::string kept_hex = ff_records(0, 8192) + ":00000001FF\r\n";
const std::string kept_bin = random_bytes(131072, 26);

const std::vector<FaultCase> kept_cases = {
    {"refused_intel_save",
     "",
     {{"keep.hex", kept_hex}},
     {"SHkeep.hex,0,80000", after_failure},
     rom_line + save_lines(save_hex, "KEEP.HEX", 0, 0x80000, 0) + quiet,
     refused("13"),
     1,
     {{"keep.hex", kept_hex}}},
    {"refused_binary_save",
     "",
     {{"keep.bin", kept_bin}},
     {"SBkeep.bin,0,80000", after_failure},
     rom_line + save_lines(save_bin, "KEEP.BIN", 0, 0x80000) + quiet,
     communication,
     1,
     {{"keep.bin", kept_bin}}},
    {"full_disk_acknowledged_late",
     "fault=late-esc=1500",
     {},
     {"SH/dev/full,0,FFFF", after_failure},
     rom_line + save_lines(save_hex, "/DEV/FULL", 0, 0xFFFF, 0) + quiet,
     disk_full,
     1,
     {}},
    {"full_binary_disk_acknowledged_late",
     "fault=late-esc=1500",
     {},
     {"SB/dev/full,0,FFFF", after_failure},
     rom_line + save_lines(save_bin, "/DEV/FULL", 0, 0xFFFF) + quiet,
     disk_full,
     1,
     {}},
};

// A save whose disk fails once the unit has sent it all: the unit has finished, and this one does not
// answer an ESC when idle. The full disk at once, no cancel.
const std::vector<FaultCase> idle_cases = {
    {"text_save_whose_commit_fails",
     "fault=ignore-idle-esc",
     {},
     {"SH/dev/full,0,FF", after_failure},
     rom_line + save_lines(save_hex, "/DEV/FULL", 0, 0xFF, 0) + quiet,
     disk_full,
     1,
     {}},
    {"binary_save_whose_only_chunk_fails",
     "fault=ignore-idle-esc",
     {},
     {"SB/dev/full,0,FF", after_failure},
     rom_line + save_lines(save_bin, "/DEV/FULL", 0, 0xFF) + quiet,
     disk_full,
     1,
     {}},
    // While it still sends, the unit answers the cancel of a disk that fills up.
    {"text_save_whose_disk_fills_up_midway",
     "fault=ignore-idle-esc",
     {},
     {"SH/dev/full,0,FFFF", after_failure},
     rom_line + save_lines(save_hex, "/DEV/FULL", 0, 0xFFFF, 0) + quiet,
     disk_full,
     1,
     {}},
};

const std::vector<FaultCase> line_cases = {
    // Late replies within the waits: every kind of exchange still ends as it should.
    {"late_replies_within_the_waits",
     "device=27,fault=late=300",
     {{"a.hex", ":00000001FF\r\n"}},
     {"W0,F", "LHa.hex", "Q"},
     rom_line + range_lines(write_device, "00000", "0000F", "ALL") + "OK: SUM = 0FF0H\n" + quiet +
         load_lines(load_hex, "A.HEX") + "OK: Load = 1 line\n" + quiet,
     no_error,
     0,
     {}},
    {"late_replies_just_within_the_shorter_wait", "fault=late=1500", {}, {"Q"}, rom_line, no_error, 0, {}},
    // Beyond the wait for a byte: the start-up gives up with the communication error.
    {"late_replies_beyond_the_wait_of_mxc_nec",
     "fault=late=2500",
     {},
     {"Q"},
     quiet,
     communication,
     1,
     {},
     Which::nec_only},
    {"late_replies_beyond_the_wait_of_mxc_ibm",
     "fault=late=34000",
     {},
     {"Q"},
     quiet,
     communication,
     1,
     {},
     Which::ibm_only},
    // CTS that never comes: the first request is not sent, and the error says why.
    {"cts_held_off",
     "fault=cts-off",
     {},
     {"Q"},
     quiet,
     communication,
     1,
     {},
     Which::both,
     {},
     {},
     "nothing could be sent: CTS is off (the unit holds it off, or the cable or a server in front of the "
     "unit "
     "does not carry it)"},
    // A unit that ignores RTS loses nothing while the program's receive buffer has room.
    {"ignored_rts_within_the_receive_buffer",
     "fault=ignore-rts",
     {},
     {"SHo.hex,0,FF", "D0,F", "Q"},
     rom_line + save_lines(save_hex, "O.HEX", 0, 0xFF, 0) + "OK: Save =         17 line\n" + quiet +
         dump_head + "00000 " + ff_row + ok,
     no_error,
     0,
     {{"o.hex", ff_records(0, 16) + ":00000001FF\r\n"}}},
};

std::vector<FaultParam> for_each_program(const std::vector<FaultCase>& cases) {
    std::vector<FaultParam> params;
    for (const FaultCase& c : cases) {
        if (c.which != Which::nec_only) params.emplace_back(c, ibm);
        if (c.which != Which::ibm_only) params.emplace_back(c, nec);
    }
    return params;
}

std::string fault_name(const ::testing::TestParamInfo<FaultParam>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Status, BuiltInUnitFault, ::testing::ValuesIn(for_each_program(status_cases)),
                         fault_name);
INSTANTIATE_TEST_SUITE_P(Streams, BuiltInUnitFault, ::testing::ValuesIn(for_each_program(stream_cases)),
                         fault_name);
INSTANTIATE_TEST_SUITE_P(Line, BuiltInUnitFault, ::testing::ValuesIn(for_each_program(line_cases)),
                         fault_name);
INSTANTIATE_TEST_SUITE_P(IdleUnit, BuiltInUnitFault, ::testing::ValuesIn(for_each_program(idle_cases)),
                         fault_name);
INSTANTIATE_TEST_SUITE_P(KeptFile, BuiltInUnitFault, ::testing::ValuesIn(for_each_program(kept_cases)),
                         fault_name);

// ---- a unit that ignores RTS and overruns the receive buffer

struct SaveRun {
    std::string out, err, saved;
    int status = -1;
};

// One save from the command line against the built-in unit with `options`, its buffer RAM kept in
// `folder`/unit, and then `next`. Into a named pipe when `stall_ms` is not 0: the test reads it only
// after that time, so that the program, blocked on the full pipe, takes nothing from the line
// meanwhile.
SaveRun run_save(const Program& program, const std::string& options, const Folder& folder,
                 const char* command, const char* file, const char* next, int stall_ms) {
    const std::string path = folder.file(file);
    std::filesystem::remove(path);
    int fifo = -1;
    if (stall_ms > 0) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fifo, 0);
    }
    PtySession::Options o = with_commands(
        controller(program, "sim:optime=0,state=" + folder.file("unit") + options, folder), {command, next});
    PtySession s;
    std::string error;
    SaveRun r;
    EXPECT_TRUE(s.start(o, &error)) << error;
    if (fifo >= 0) {
        auto drain_fifo = [&] {
            char buf[65536];
            for (ssize_t n; (n = ::read(fifo, buf, sizeof buf)) > 0;)
                r.saved.append(buf, static_cast<std::size_t>(n));
        };
        const auto begun = std::chrono::steady_clock::now();
        while (!s.exited() && !s.signaled() &&
               std::chrono::steady_clock::now() - begun < std::chrono::seconds(150)) {
            s.wait_for("\x01", 20);  // only reads what the program writes meanwhile
            if (std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(stall_ms)) drain_fifo();
        }
        drain_fifo();
        ::close(fifo);
    }
    EXPECT_TRUE(s.wait_exit(150000)) << s.out();
    r.out = s.out();
    r.err = s.err();
    r.status = s.exited() ? s.exit_status() : -1;
    if (fifo < 0) r.saved = folder.read(file);
    return r;
}

struct OverrunCase {
    const char* name;
    const char* command;
    const char* file;
    std::string lines;  // the parameter lines
    std::string success;
};

void PrintTo(const OverrunCase& c, std::ostream* os) {
    *os << c.name;
}

class IgnoredRts : public ::testing::TestWithParam<std::tuple<OverrunCase, Program>> {};

// The whole buffer RAM (bytes that tell every position apart) from the unpaced unit that keeps
// sending while RTS is off, into a file that takes nothing for half a second: far more comes
// meanwhile than the receive buffer holds. Bytes are lost, and the save must say so: never a success
// line but the communication error, and in the file only what came whole, as the same save without
// the fault writes it.
TEST_P(IgnoredRts, OverrunIsNeverASuccess) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    sim::UnitState state;
    for (std::size_t i = 0; i < state.buffer.size(); ++i)
        state.buffer[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    std::filesystem::create_directories(folder.file("unit"));
    std::string error;
    ASSERT_TRUE(sim::save_state(folder.file("unit"), state, &error)) << error;

    const SaveRun clean = run_save(program, "", folder, c.command, c.file, "Q", 0);
    ASSERT_EQ(clean.out, title + rom_line + c.lines + c.success + quiet);
    ASSERT_EQ(clean.status, 0);
    const SaveRun r = run_save(program, ",fault=ignore-rts", folder, c.command, c.file, after_failure, 500);
    EXPECT_EQ(r.out, title + rom_line + c.lines + quiet);
    EXPECT_EQ(r.err, error_line(program, communication));
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.saved.size(), clean.saved.size());
    EXPECT_TRUE(clean.saved.compare(0, r.saved.size(), r.saved) == 0)
        << "what was saved differs from the buffer";
}

const std::vector<OverrunCase> overrun_cases = {
    {"binary", "SBo.bin,0,7FFFF", "o.bin", save_lines(save_bin, "O.BIN", 0, 0x7FFFF),
     "OK: Save = 524288 byte\n"},
    {"intel", "SHo.hex,0,7FFFF", "o.hex", save_lines(save_hex, "O.HEX", 0, 0x7FFFF, 0),
     "OK: Save =      32776 line\n"},
    {"motorola", "SSo.s,0,7FFFF", "o.s", save_lines(save_s, "O.S", 0, 0x7FFFF, 0),
     "OK: Save =      32770 line\n"},
};

INSTANTIATE_TEST_SUITE_P(Saves, IgnoredRts,
                         ::testing::Combine(::testing::ValuesIn(overrun_cases), ::testing::Values(ibm, nec)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

#ifdef MX40SIM_PATH

// ---- mx40sim behind a cable of the test's own

// The controller's port is a pty of the test's; a thread carries the bytes between it and whichever
// mx40sim is plugged in, so that a unit can be killed, swapped for one with a fault or restarted
// while the controller keeps its port, as a unit that is reset or power-cycled at the end of a
// cable. While no unit is plugged in, what the controller sends is lost, as it is to a unit that is
// off.
class UnitCable {
  public:
    UnitCable() : thread_([this] { carry(); }) {}
    ~UnitCable() {
        stop_ = true;
        thread_.join();
        if (unit_ >= 0) ::close(unit_);
        if (next_ >= 0) ::close(next_);
    }
    UnitCable(const UnitCable&) = delete;
    UnitCable& operator=(const UnitCable&) = delete;

    const std::string& port() const { return port_.path; }

    // Plugs in the unit on the pty at `path` (mx40sim's), raw at 9600 bit/s.
    bool plug(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
        std::lock_guard<std::mutex> hold(lock_);
        if (next_ >= 0) ::close(next_);
        next_ = fd;
        return true;
    }
    // Unplugs the unit (it is plugged out by itself when it ends).
    void unplug() {
        std::lock_guard<std::mutex> hold(lock_);
        unplug_ = true;
    }

  private:
    void take_requests() {
        std::lock_guard<std::mutex> hold(lock_);
        if (unplug_ && unit_ >= 0) drop_unit();
        unplug_ = false;
        if (next_ >= 0) {
            if (unit_ >= 0) drop_unit();
            unit_ = next_;
            next_ = -1;
        }
    }
    void drop_unit() {
        ::close(unit_);
        unit_ = -1;
        to_unit_.clear();
    }
    // Moves what `from` has into `into`; false when `from` has ended.
    static bool take(int from, std::string& into) {
        char buf[4096];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n > 0) into.append(buf, static_cast<std::size_t>(n));
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }
    static void give(int to, std::string& from) {
        const ssize_t n = ::write(to, from.data(), from.size());
        if (n > 0) from.erase(0, static_cast<std::size_t>(n));
    }
    void carry() {
        fcntl(port_.master, F_SETFL, fcntl(port_.master, F_GETFL) | O_NONBLOCK);
        while (!stop_) {
            take_requests();
            pollfd fds[2] = {{port_.master, 0, 0}, {unit_, 0, 0}};
            if (to_unit_.empty()) fds[0].events |= POLLIN;
            if (!to_port_.empty()) fds[0].events |= POLLOUT;
            if (unit_ >= 0)
                fds[1].events =
                    static_cast<short>((to_port_.empty() ? POLLIN : 0) | (to_unit_.empty() ? 0 : POLLOUT));
            if (::poll(fds, unit_ >= 0 ? 2 : 1, 10) <= 0) continue;
            if (fds[0].revents & POLLIN) take(port_.master, to_unit_);
            if (fds[0].revents & POLLOUT) give(port_.master, to_port_);
            if (unit_ < 0) {
                to_unit_.clear();
                continue;
            }
            if (fds[1].revents & POLLOUT) give(unit_, to_unit_);
            const bool ended = (fds[1].revents & POLLIN)
                                   ? !take(unit_, to_port_)
                                   : (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if (ended) {
                std::lock_guard<std::mutex> hold(lock_);
                drop_unit();
            }
        }
    }

    testing_host::PtyPair port_;
    std::mutex lock_;
    int unit_ = -1;  // the carrying thread's, as are the two buffers
    int next_ = -1;
    bool unplug_ = false;
    std::string to_unit_, to_port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Lets the program run for `ms`, reading what it writes.
void run_for(PtySession& s, int ms) {
    s.wait_for("\x01", ms);
}

// The processor time the process has used, in clock ticks; -1 when it cannot be read.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

PtySession::Options at_the_prompt(const Program& program, const std::string& port, const Folder& folder) {
    PtySession::Options o = controller(program, port, folder);
    o.stderr_pipe = true;
    return o;
}

const char* const prompt = "MXC>";
const char* const confirm = "(Y/N)-->";

class UnitOnACable : public ::testing::TestWithParam<Program> {};

// The unit goes mute after the start-up: a buffer command, a save and a load each end with the
// communication error (mxc_nec already at the connect sequence it runs before each), the prompt
// comes back each time, and once a working unit is plugged in again the next command works.
TEST_P(UnitOnACable, MuteUnitThenAWorkingOneAgain) {
    const Program& program = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("a.bin", std::string(100, 'a'));
    UnitCable cable;
    testing_host::SimProcess working;
    ASSERT_TRUE(working.start(MX40SIM_PATH, {"--optime=0"}));
    ASSERT_TRUE(cable.plug(working.path()));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(at_the_prompt(program, cable.port(), folder), &error)) << error;
    ASSERT_TRUE(wait_count(s, prompt, 1, 20000)) << s.screen() << s.err();

    working.stop();
    testing_host::SimProcess mute;
    ASSERT_TRUE(mute.start(MX40SIM_PATH, {"--optime=0", "--fault=mute"}));
    ASSERT_TRUE(cable.plug(mute.path()));
    // mxc_nec finds the unit silent in the connect sequence it runs first, before any question.
    const std::vector<std::pair<const char*, bool>> commands = {
        {"D0,F", false}, {"SBm.bin,0,F", program.ibm}, {"LBa.bin", program.ibm}};
    std::size_t failures = 0, questions = 0;
    for (const auto& [command, asks] : commands) {
        s.type(std::string(command) + "\r");
        if (asks) {
            ASSERT_TRUE(wait_count(s, confirm, ++questions, 20000)) << s.screen();
            s.type("Y\r");
        }
        ++failures;
        ASSERT_TRUE(wait_count(s, error_line(program, communication), failures, 150000, true))
            << command << s.err();
        ASSERT_TRUE(wait_count(s, prompt, 1 + failures, 20000)) << command << s.screen();
    }
    EXPECT_EQ(s.err(), error_line(program, communication) + error_line(program, communication) +
                           error_line(program, communication));

    mute.stop();
    testing_host::SimProcess again;
    ASSERT_TRUE(again.start(MX40SIM_PATH, {"--optime=0"}));
    ASSERT_TRUE(cable.plug(again.path()));
    const std::size_t shown = s.screen().size();
    s.type("BS100\r");
    ASSERT_TRUE(wait_count(s, prompt, 2 + failures, 20000)) << s.screen();
    EXPECT_EQ(
        s.screen().substr(shown),
        "BS100\r\n*Set Buffer start address\r\nOK: start address = 00100\r\n" + wait_cover + "\r\n" + prompt);
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.err(), error_line(program, communication) + error_line(program, communication) +
                           error_line(program, communication));
}

struct ResetCase {
    const char* name;
    std::string command;
    std::string progress;  // the unit is reset once this shows
    ErrorText err;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

class UnitReset : public ::testing::TestWithParam<std::tuple<ResetCase, Program>> {};

// The unit is killed in the middle of a transfer and comes back on the same cable with the same
// state: the transfer ends in the communication error (the rest of the load goes nowhere and its
// final reply never comes; the rest of the save never comes), and the next command against the
// restarted unit works.
TEST_P(UnitReset, MidTransferFailsAndTheNextCommandWorks) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("big.bin", std::string(16384, 'b'));
    const std::string state = "--state=" + folder.file("unit");
    UnitCable cable;
    auto first = std::make_unique<testing_host::SimProcess>();
    ASSERT_TRUE(first->start(MX40SIM_PATH, {"--optime=0", "--pace", state}));
    ASSERT_TRUE(cable.plug(first->path()));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(at_the_prompt(program, cable.port(), folder), &error)) << error;
    ASSERT_TRUE(wait_count(s, prompt, 1, 20000)) << s.screen() << s.err();
    s.type(c.command + "\r");
    ASSERT_TRUE(wait_count(s, confirm, 1, 20000)) << s.screen();
    s.type("Y\r");
    ASSERT_TRUE(wait_count(s, c.progress, 1, 60000)) << s.screen();

    first->stop(SIGKILL);
    first.reset();
    ASSERT_TRUE(wait_count(s, prompt, 2, 150000)) << s.screen() << s.err();
    EXPECT_EQ(s.err(), error_line(program, c.err));
    EXPECT_EQ(s.screen().find("OK: "), std::string::npos) << s.screen();

    testing_host::SimProcess second;
    ASSERT_TRUE(second.start(MX40SIM_PATH, {"--optime=0", state}));
    ASSERT_TRUE(cable.plug(second.path()));
    const std::size_t shown = s.screen().size();
    s.type("BS100\r");
    ASSERT_TRUE(wait_count(s, prompt, 3, 20000)) << s.screen();
    EXPECT_EQ(
        s.screen().substr(shown),
        "BS100\r\n*Set Buffer start address\r\nOK: start address = 00100\r\n" + wait_cover + "\r\n" + prompt);
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.err(), error_line(program, c.err));
}

const std::vector<ResetCase> reset_cases = {
    {"binary_load", "LBbig.bin", "Load =    2 KByte\r", communication},
    {"binary_save", "SBout.bin,0,FFFF", "Save = 2048 byte\r", communication},
};

INSTANTIATE_TEST_SUITE_P(Programs, UnitOnACable, ::testing::Values(ibm, nec),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Transfers, UnitReset,
                         ::testing::Combine(::testing::ValuesIn(reset_cases), ::testing::Values(ibm, nec)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- a load that fails leaves the unit at its requests

// T27 at the prompt after a failed load: the program's own requests must reach the unit as requests,
// not as data of the load it was left in. What the terminal shows of it, from the command line on.
void expect_t27_works(PtySession& s, std::size_t prompts_before) {
    const std::size_t shown = s.screen().size();
    const std::string err = s.err();
    s.type("T27\r");
    ASSERT_TRUE(wait_count(s, prompt, prompts_before + 1, 20000)) << s.screen();
    EXPECT_EQ(s.screen().substr(shown),
              "T27\r\n*Device select\r\nOK: code = 27  128KBYTE EPROM\r\n" + wait_cover + "\r\n" + prompt);
    EXPECT_EQ(s.err(), err);
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
}

// Types a load at the prompt and says yes to it.
void start_load(PtySession& s, const std::string& command) {
    ASSERT_TRUE(wait_count(s, prompt, 1, 20000)) << s.screen() << s.err();
    s.type(command + "\r");
    ASSERT_TRUE(wait_count(s, confirm, 1, 20000)) << s.screen();
    s.type("Y\r");
}

class FailedLoad : public ::testing::TestWithParam<Program> {};

// An Intel HEX load stops at a line that is no record, with the unit still waiting for records; over
// a termios line, mx40sim on a pty.
TEST_P(FailedLoad, LineThatIsNoRecordThenT27) {
    const Program& program = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("mid.hex",
                 ff_records(0, 2) + "; made by hand\r\n" + ff_records(0x20, 2) + ":00000001FF\r\n");
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(at_the_prompt(program, sim.path(), folder), &error)) << error;
    start_load(s, "LHmid.hex");
    ASSERT_TRUE(wait_count(s, prompt, 2, 20000)) << s.screen() << s.err();
    EXPECT_EQ(s.err(),
              "mid.hex: line 3, \"; made by hand\", is no record: an Intel HEX record begins with ':'\n" +
                  error_line(program, code_not_found));
    expect_t27_works(s, 2);
}

// A binary load whose file shrinks under it: what the file still gives goes out, and the load fails
// with the unit still counting bytes. The built-in unit paces the line, so that the file can be cut
// while the load runs.
TEST_P(FailedLoad, BinaryFileThatShrinksThenT27) {
    const Program& program = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("big.bin", random_bytes(0x4000, 11));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(at_the_prompt(program, "sim:optime=0,pace", folder), &error)) << error;
    start_load(s, "LBbig.bin");
    ASSERT_TRUE(wait_count(s, "Load =    1 KByte\r", 1, 60000)) << s.screen();
    std::filesystem::resize_file(folder.file("big.bin"), 1000);
    ASSERT_TRUE(wait_count(s, prompt, 2, 150000)) << s.screen() << s.err();
    EXPECT_EQ(s.screen().find("OK: "), std::string::npos) << s.screen();
    EXPECT_NE(s.err(), "");  // the load's own failure
    expect_t27_works(s, 2);
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedLoad, ::testing::Values(ibm, nec),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a port that vanishes under the controller

struct VanishCase {
    const char* name;
    std::vector<std::string> sim;  // mx40sim's options
    std::string command;
    std::string under_way;  // the unit is killed once this shows
};

void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

class PortVanishes : public ::testing::TestWithParam<std::tuple<VanishCase, Program>> {};

// mx40sim killed outright (its pty goes with it) in the middle of a long request, a load and a save:
// the program says that the port has gone and gives the communication error, at once; it does not
// spin once the port is gone; and it ends with the terminal as it found it.
TEST_P(PortVanishes, ClearFailureNoSpinTerminalRestored) {
    const auto& [c, program] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("big.bin", std::string(65536, 'b'));
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, c.sim));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(at_the_prompt(program, sim.path(), folder), &error)) << error;
    ASSERT_TRUE(wait_count(s, prompt, 1, 20000)) << s.screen() << s.err();
    s.type(c.command + "\r");
    ASSERT_TRUE(wait_count(s, confirm, 1, 20000)) << s.screen();
    s.type("Y\r");
    ASSERT_TRUE(wait_count(s, c.under_way, 1, 60000)) << s.screen();

    const auto killed = std::chrono::steady_clock::now();
    sim.stop(SIGKILL);
    const std::string gone = "MXC_COM1=" + sim.path() + ": the port has gone (";
    ASSERT_TRUE(wait_count(s, error_line(program, communication), 1, 60000, true)) << s.err();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10)) << "the failure came late";
    const bool seen_waiting = s.err() == gone + "hang-up)\n" + error_line(program, communication);
    const bool seen_sending =
        s.err() == gone + "write: Input/output error)\n" + error_line(program, communication);
    EXPECT_TRUE(seen_waiting || seen_sending) << s.err();

    const long before = cpu_ticks(s.pid());
    run_for(s, 300);
    const long after = cpu_ticks(s.pid());
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 10) << "the program spins once the port has gone";

    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_TRUE(s.exited()) << s.screen();
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()))
        << testing_host::describe_mode(s.settings());
}

const std::vector<VanishCase> vanish_cases = {
    // A whole 27C040 takes the unit about 26 s to write.
    {"long_request", {"--device-code=29"}, "W", "WAIT\r"},
    {"load", {"--optime=0", "--pace"}, "LBbig.bin", "Load =    2 KByte\r"},
    {"save", {"--optime=0", "--pace"}, "SBout.bin,0,FFFF", "Save = 2048 byte\r"},
};

INSTANTIATE_TEST_SUITE_P(Midway, PortVanishes,
                         ::testing::Combine(::testing::ValuesIn(vanish_cases), ::testing::Values(ibm, nec)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

#endif  // MX40SIM_PATH

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
