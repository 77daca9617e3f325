// Where the data of a text load's records reach, for the line that says why the unit found no
// buffer RAM for them.
#include "mx40c/record_reach.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// When any is false the test does not compare lowest and highest, so the zeros in those cases
// carry no expectation.
struct ReachCase {
    const char* name;
    TransferForm form;
    std::vector<std::string> lines;
    bool any;
    std::uint32_t lowest;
    std::uint32_t highest;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const ReachCase& c, std::ostream* os) {
    *os << c.name;
}

class Reach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(Reach, IsTheLowestAndHighestDataAddress) {
    const ReachCase& c = GetParam();
    // One RecordReach takes all lines of a case in order, because a base address record changes
    // where the records after it lie.
    RecordReach reach;
    for (const std::string& line : c.lines) reach_take(reach, c.form, line.c_str());
    EXPECT_EQ(reach.any, c.any);
    if (c.any) {
        EXPECT_EQ(reach.lowest, c.lowest);
        EXPECT_EQ(reach.highest, c.highest);
    }
}

constexpr TransferForm hex = TransferForm::intel_hex;
constexpr TransferForm srec = TransferForm::motorola_s;

// Linear base 0008 puts offset 0 at 0x80000. Segment 1000 starts at 0x10000, so four bytes from
// offset FFFE land on 0x1FFFE, 0x1FFFF, 0x10000 and 0x10001, and the reach spans the whole
// segment. An S record's length also counts its address and checksum: S105 at 0010 leaves 5 - 2 -
// 1 = 2 data bytes, 0x10 to 0x11. That record's checksum of 00 does not match its bytes, yet its
// reach is expected all the same.
INSTANTIATE_TEST_SUITE_P(
    Records, Reach,
    ::testing::Values(
        ReachCase{"hex_data", hex, {":10010000000102030405060708090A0B0C0D0E0F77\n"}, true, 0x100, 0x10F},
        ReachCase{"hex_linear_base",
                  hex,
                  {":020000040008F2", ":10000000000102030405060708090A0B0C0D0E0F78"},
                  true,
                  0x80000,
                  0x8000F},
        // Under a segment base the address wraps within its 64 KiB.
        ReachCase{
            "hex_segment_wraps", hex, {":020000021000EC", ":04FFFE00010203040000"}, true, 0x10000, 0x1FFFF},
        ReachCase{"hex_end_and_start_records", hex, {":00000001FF", ":0400000300000000F9"}, false, 0, 0},
        ReachCase{"hex_not_hexadecimal", hex, {":1G010000000102", ":10"}, false, 0, 0},
        ReachCase{"s1_s2_s3",
                  srec,
                  {"S1130000000102030405060708090A0B0C0D0E0F74", "S2080100000102030400",
                   "S30900020000010203040000"},
                  true,
                  0,
                  0x20003},
        ReachCase{
            "s_header_count_and_end", srec, {"S00600004844521B", "S5030001FB", "S9030000FC"}, false, 0, 0},
        ReachCase{"s_lower_case_after_blanks", srec, {"  s1050010AABB00"}, true, 0x10, 0x11}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
