// Bad parameters for every command that takes them, as an operator meets them: mxc_ibm and mxc_nec in
// a pseudo-terminal against the built-in simulator, each command from the command line and followed by
// one that would print, so that a refusal must end the run. Fields that are not hexadecimal, have too
// many digits, are empty, lie out of range, come in excess or stand in an over-long line. Standard
// output and standard error are compared byte for byte, and a refused save leaves no file behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/param_names.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH)

using testing_host::PtySession;
using namespace e2e;
using namespace screen;

// The error classes only these cases meet, as each program shows them: mxc_ibm in English (LANG=C),
// mxc_nec in Japanese.
const ErrorText address{"Address Error.", "アドレスの指定が誤り\n"};
const ErrorText count{"Number of Parameter is Error.", "パラメ－タの数が違います"};
const ErrorText eprom{"This device is EPROM. Can not erase.", "ＥＰＲＯＭはデ－タ消去できません"};

struct ParamCase {
    const char* name;
    const char* sim;  // simulator options besides optime=0
    std::vector<std::string> commands;
    std::string out;  // after the ROM line
    ErrorText err;
    int status = 1;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.name;
}

// A command of more characters than a command line holds (129): only its first 129 are read.
std::string over_long(const std::string& head, char filler) {
    return head + std::string(200, filler);
}

const std::vector<ParamCase> cases = {
    // T: a device code of at most two hexadecimal digits, one field
    {"select_three_digits", "", {"T123", after_failure}, device_select + quiet, parameter},
    {"select_with_a_prefix", "", {"T0x1", after_failure}, device_select + quiet, parameter},
    {"select_with_a_sign", "", {"T-1", after_failure}, device_select + quiet, parameter},
    {"select_extra_field", "", {"T27,", after_failure}, device_select + quiet, count},
    {"select_over_long_line", "", {over_long("T", '2'), after_failure}, device_select + quiet, parameter},
    // B: two addresses of at most five digits
    {"blank_extra_field", "device=27", {"B0,1,2", after_failure}, blank_check + quiet, count},
    {"blank_end_not_hex", "device=27", {"B0,G", after_failure}, blank_check + quiet, address},
    {"blank_six_digits", "device=27", {"B123456", after_failure}, blank_check + quiet, address},
    // W, R, P, V: start, end, mode
    {"write_extra_field", "device=27", {"W0,1,A,X", after_failure}, write_device + quiet, count},
    {"write_four_empty_fields", "device=27", {"W,,,", after_failure}, write_device + quiet, count},
    {"write_over_long_end",
     "device=27",
     {over_long("W0,", 'F'), after_failure},
     write_device + quiet,
     address},
    {"read_six_digit_end", "device=27", {"R0,100000", after_failure}, read_device + quiet, address},
    {"program_start_not_hex", "device=27", {"PX", after_failure}, program_device + quiet, address},
    {"verify_mode_digit", "device=27", {"V,,1", after_failure}, compare_device + quiet, parameter},
    {"verify_start_above_end", "device=27", {"V10,F", after_failure}, compare_device + quiet, address},
    // E: an EEPROM takes a range, an EPROM nothing at all
    {"erase_eeprom_extra_field", "device=51", {"E1,2,3", after_failure}, erase_device + quiet, count},
    {"erase_eeprom_start_not_hex", "device=51", {"EX", after_failure}, erase_device + quiet, address},
    {"erase_eeprom_start_above_end", "device=51", {"E5,4", after_failure}, erase_device + quiet, address},
    {"erase_eprom_with_fields", "device=27", {"E1,2,3", after_failure}, erase_device + quiet, eprom},
    // BS, BT: one field each; an address BS cannot use is passed over
    {"buffer_start_extra_field", "", {"BS1,2", after_failure}, buffer_start + quiet, count},
    {"buffer_start_six_digits",
     "",
     {"BS123456", "Q"},
     buffer_start + "OK: start address = 00000\n" + quiet,
     no_error,
     0},
    {"buffer_type_extra_field", "", {"BTL,H", after_failure}, buffer_type + quiet, count},
    {"buffer_type_digit", "", {"BT1", after_failure}, buffer_type + quiet, parameter},
    // D: start and end within 0 to 7FFFF
    {"dump_extra_field", "", {"D1,2,3", after_failure}, dump_buffer + quiet, count},
    {"dump_start_beyond_the_buffer", "", {"D80000", after_failure}, dump_buffer + quiet, address},
    {"dump_end_beyond_the_buffer", "", {"D0,80000", after_failure}, dump_buffer + quiet, address},
    {"dump_end_not_hex", "", {"D0,G", after_failure}, dump_buffer + quiet, address},
    {"dump_six_digits", "", {"D000000", after_failure}, dump_buffer + quiet, address},
};

// M, in mxc_ibm only (to mxc_nec it is a letter that names no command): exactly three fields, the end
// and the destination required.
const std::vector<ParamCase> move_cases = {
    {"move_no_fields", "", {"M", after_failure}, move_data + quiet, count},
    {"move_four_fields", "", {"M0,1,2,3", after_failure}, move_data + quiet, count},
    {"move_empty_end", "", {"M0,,5", after_failure}, move_data + quiet, count},
    {"move_empty_destination", "", {"M0,5,", after_failure}, move_data + quiet, count},
    {"move_start_not_hex", "", {"MG,1,2", after_failure}, move_data + quiet, address},
    {"move_end_not_hex", "", {"M0,G,2", after_failure}, move_data + quiet, address},
    {"move_start_above_end", "", {"M5,4,0", after_failure}, move_data + quiet, address},
};

const std::vector<ParamCase> file_cases = {
    // L: a format letter right after the L, a name, an offset of at most eight digits
    {"load_format_letter", "", {"LX", after_failure}, quiet, command},
    {"load_blank_before_the_format", "", {"L Ha.hex", after_failure}, quiet, command},
    {"load_no_fields", "", {"LH", after_failure}, load_hex + quiet, count},
    {"load_empty_name", "", {"LH,100", after_failure}, load_hex + quiet, not_found},
    {"load_three_fields", "", {"LH/dev/null,1,2", after_failure}, load_hex + quiet, count},
    {"load_nine_digit_offset", "", {"LH/dev/null,123456789", after_failure}, load_hex + quiet, parameter},
    {"load_offset_not_hex", "", {"LH/dev/null,G", after_failure}, load_hex + quiet, parameter},
    // S: a name, start, end and (not for B) an offset
    {"save_format_letter", "", {"SQo.hex,0,F", after_failure}, quiet, command},
    {"save_one_field", "", {"SHo.hex", after_failure}, save_hex + quiet, count},
    {"save_empty_name", "", {"SH,0,F", after_failure}, save_hex + quiet, parameter},
    {"save_no_end", "", {"SHo.hex,0", after_failure}, save_hex + quiet, address},
    {"save_bad_start_before_the_missing_end",
     "",
     {"SHo.hex,XYZ", after_failure},
     save_hex + quiet,
     parameter},
    {"save_six_digit_end", "", {"SHo.hex,0,123456", after_failure}, save_hex + quiet, parameter},
    {"save_start_above_end", "", {"SHo.hex,100,FF", after_failure}, save_hex + quiet, address},
    {"save_nine_digit_offset", "", {"SHo.hex,0,F,123456789", after_failure}, save_hex + quiet, parameter},
    {"save_five_fields", "", {"SHo.hex,0,F,0,0", after_failure}, save_hex + quiet, count},
    {"save_binary_with_an_offset", "", {"SBo.bin,0,FF,10", after_failure}, save_bin + quiet, count},
    {"save_over_long_end", "", {over_long("SBo.bin,0,", '1'), after_failure}, save_bin + quiet, parameter},
};

class BadParameters : public ::testing::TestWithParam<std::tuple<ParamCase, Program>> {};

TEST_P(BadParameters, AreRefusedBeforeAnythingHappens) {
    const auto& [c, p] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string com1 = std::string("sim:optime=0") + (*c.sim ? "," : "") + c.sim;
    PtySession::Options o = with_commands(controller(p, com1, folder), c.commands);
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit(30000)) << s.out();
    EXPECT_EQ(s.out(), title + rom_line + c.out);
    EXPECT_EQ(s.err(), error_line(p, c.err));
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), c.status);
    // Nothing was asked of the unit, nor written to the disk.
    EXPECT_EQ(s.screen(), "WAIT\r");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<ParamCase, Program>>& info) {
    return test_names::joined({std::get<0>(info.param).name, std::get<1>(info.param).name});
}

INSTANTIATE_TEST_SUITE_P(Commands, BadParameters,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(ibm, nec)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Move, BadParameters,
                         ::testing::Combine(::testing::ValuesIn(move_cases), ::testing::Values(ibm)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Files, BadParameters,
                         ::testing::Combine(::testing::ValuesIn(file_cases), ::testing::Values(ibm, nec)),
                         case_name);

#endif  // MXC_IBM_PATH && MXC_NEC_PATH

}  // namespace
