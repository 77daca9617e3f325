// Upload: the load request, the lines and bytes on the link exactly as they go out, the progress,
// clearing and success lines, and every way a load ends, against a scripted unit.
#include "mx40c/lfilec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "host/clock.h"
#include "mx40c/serial.h"
#include "transfer_fixture.h"

namespace {

using namespace transfer_test;
using Lines = std::vector<std::string>;

// Data bytes 00 to 0F at address 0000. The Intel HEX checksum is the two's complement of the byte
// sum: 10 + 78 = 88 gives 78. data_b continues at address 0010, where 10 + 10 + 178 = 198, and the
// low byte 98 gives 68. A changed digit needs a new checksum if the record is to stay well formed.
const std::string data_a = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string data_b = ":10001000101112131415161718191A1B1C1D1E1F68";
const std::string eof_record = ":00000001FF";
// Motorola checksums are the ones' complement of the sum of count, address and data. Here 06 + 48
// + 44 + 52 = E4 gives 1B; s_data has 13 + 78 = 8B and so 74; s_end has just its count, 03, and so
// FC.
const std::string s_head = "S00600004844521B";
const std::string s_data = "S1130000000102030405060708090A0B0C0D0E0F74";
const std::string s_end = "S9030000FC";

// The Intel HEX counter has no padding, and each line ends in a carriage return alone so that the
// next one overwrites it. Zero lines give an empty string, which the tests of streams without a
// line rely on.
std::string hex_progress(int lines) {
    std::string s;
    for (int i = 1; i <= lines; ++i) s += "Load = " + std::to_string(i) + " line\r";
    return s;
}

// Unlike the hex counter, the Motorola one is right-aligned in ten columns, so the two helpers
// cannot stand in for each other. A line takes 7 + 10 + 6 = 23 characters and the terminator,
// which fits the 32 of the buffer.
std::string s_progress(int lines) {
    std::string s;
    char text[32];
    for (int i = 1; i <= lines; ++i) {
        std::snprintf(text, sizeof text, "Load = %10d line\r", i);
        s += text;
    }
    return s;
}

// What the console shows of a stream: the cursor off, the progress, the cursor on, the clearing line.
std::string stream_console(const std::string& progress) {
    // The order is part of what is tested: comparing the whole console with this string also
    // proves that the cursor came back on after a failure and that nothing else was printed in
    // between.
    return cursor_off() + progress + cursor_on() + upload_clearing + "\r";
}

// Since 7 is odd, any 256 bytes in a row hold every byte value once, so a lost, doubled or swapped
// byte shows in a comparison. The control codes are among them: byte 40 is 283 mod 256 = 1B, an
// ESC that has to pass as data, and byte 113 is 1A, the Ctrl-Z that ends a text file.
std::string counting_bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 + 3);
    return s;
}

// The parameterized suites below derive from this class and from WithParamInterface. TestWithParam
// would not do there, because it brings a second ::testing::Test base besides the one TEST_F
// already needs from the fixture.
class Upload : public TransferFixture {};

// ---- text forms: what goes out

TEST_F(Upload, IntelHexLinesGoOutWithTheLineEndsTextModeReads) {
    // The file has CR LF, yet the unit must get LF alone: the hex form reads as text mode does,
    // dropping the CR. The offset 0x8000 appears in the request as plain hex digits, and the end
    // record counts as one of the three lines reported.
    std::FILE* fp = input(data_a + "\r\n" + data_b + "\r\n" + eof_record + "\r\n");
    EXPECT_EQ(comu_load(TransferForm::intel_hex, fp, 0x8000), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"LH8000\r\n"});
    EXPECT_EQ(unit->lines, (Lines{data_a + "\n", data_b + "\n", eof_record + "\n"}));
    EXPECT_EQ(console.out(), "OK: Load = 3 line\n");
    EXPECT_EQ(console.console(), stream_console(hex_progress(3)));
    EXPECT_EQ(console.err(), "");
}

TEST_F(Upload, MotorolaLinesGoOutWithCrLf) {
    // The reverse of the hex case: the file has bare LF and the unit gets CR LF, so the line ends
    // sent do not depend on those in the file. An offset of zero is still written, as a single
    // digit.
    std::FILE* fp = input(s_head + "\n" + s_data + "\n" + s_end + "\n");
    EXPECT_EQ(comu_load(TransferForm::motorola_s, fp, 0), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"LS0\r\n"});
    EXPECT_EQ(unit->lines, (Lines{s_head + "\r\n", s_data + "\r\n", s_end + "\r\n"}));
    EXPECT_EQ(console.out(), "OK: Load =          3 line\n");
    EXPECT_EQ(console.console(), stream_console(s_progress(3)));
}

struct TextCase {
    const char* name;
    const char* cmd;
    std::string file;
    Lines sent;  // the data lines as the unit got them
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// The expected lines are compared with their line ends, so a case fails on a missing or extra CR
// as well as on wrong text.
class TextLines : public Upload, public ::testing::WithParamInterface<TextCase> {};

// The result is checked along with the lines, so a case passes only when the unit also gave its
// final reply. A file whose end record went missing on the way would not get there.
TEST_P(TextLines, GoOutAsTheFormWantsThem) {
    const TextCase& c = GetParam();
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), 0), 0xFD);
    EXPECT_EQ(unit->lines, c.sent);
}

// The hex cases show that a CR is dropped even inside a line, that Ctrl-Z ends the file wherever
// it stands, and that an end record without a line end goes out without one. The Motorola cases
// show CR LF put after a record even when the file lacks it, while an empty line becomes a lone LF
// whether the file had LF or CR LF.
INSTANTIATE_TEST_SUITE_P(
    Files, TextLines,
    ::testing::Values(
        TextCase{"hex_lf", "LH", data_a + "\n" + eof_record + "\n", {data_a + "\n", eof_record + "\n"}},
        TextCase{"hex_every_cr_dropped",
                 "LH",
                 ":1000\r\r0000\r\n" + eof_record + "\r\r\n",
                 {":10000000\n", eof_record + "\n"}},
        TextCase{"hex_last_line_without_line_end",
                 "LH",
                 data_a + "\r\n" + eof_record,
                 {data_a + "\n", eof_record}},
        TextCase{"hex_ctrl_z_ends_the_file",
                 "LH",
                 data_a + "\n" + eof_record + "\n\x1A" + ":0400\n",
                 {data_a + "\n", eof_record + "\n"}},
        TextCase{"hex_ctrl_z_right_after_the_last_record",
                 "LH",
                 data_a + "\n" + eof_record + "\x1A\n",
                 {data_a + "\n", eof_record}},
        TextCase{"s_crlf", "LS", s_data + "\r\n" + s_end + "\r\n", {s_data + "\r\n", s_end + "\r\n"}},
        TextCase{"s_empty_line_is_a_lone_line_feed",
                 "LS",
                 s_data + "\n\n" + s_end + "\n",
                 {s_data + "\r\n", "\n", s_end + "\r\n"}},
        TextCase{"s_empty_crlf_line_is_a_lone_line_feed",
                 "LS",
                 s_data + "\r\n\r\n" + s_end + "\r\n",
                 {s_data + "\r\n", "\n", s_end + "\r\n"}},
        TextCase{
            "s_last_line_without_line_end", "LS", s_data + "\n" + s_end, {s_data + "\r\n", s_end + "\r\n"}},
        TextCase{"s_ctrl_z_ends_the_file",
                 "LS",
                 s_data + "\n" + s_end + "\n\x1A" + "S1\n",
                 {s_data + "\r\n", s_end + "\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, HexLineOfTheLongestLengthGoesOutWhole) {
    // 1 + 537 = 538 characters is the most that one read takes besides the line end. This pins the
    // boundary from below; the next two tests go beyond it.
    const std::string longest = ":" + std::string(537, 'A');  // 538 characters before the line end
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(longest + "\n" + eof_record + "\n"), 0), 0xFD);
    EXPECT_EQ(unit->lines, (Lines{longest + "\n", eof_record + "\n"}));
    EXPECT_EQ(console.out(), "OK: Load = 2 line\n");
}

TEST_F(Upload, LongerHexLineGoesOutInPartsAndItsSecondPartIsNoRecord) {
    // 1200 characters do not fit one read of 538. The first part starts with a colon and goes out;
    // the second starts with B, so it is refused as no record and ends the load with 0xA000.
    const std::string line = ":" + std::string(1199, 'B');
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(line + "\r\n" + eof_record + "\r\n"), 0), 0xA000);
    // The first part, without a line end; then the cancel, as the unit waits for the rest.
    EXPECT_EQ(unit->sent, "LH0\r\n" + line.substr(0, 538) + "\x1B");
    // Two lines are shown though one part was sent, because a line is counted and shown before it
    // is checked for being a record.
    EXPECT_EQ(console.console(), stream_console(hex_progress(2)));
    EXPECT_EQ(console.out(), "");
}

TEST_F(Upload, LongerMotorolaLineGoesOutInPartsEachWithCrLf) {
    // 602 characters are read as 538 and 64. The second part does not start with S and is sent all
    // the same, since the Motorola form does not check how a line begins. The success line counts
    // what was read, so this two-line file reports three lines.
    const std::string line = "S1" + std::string(600, '0');
    EXPECT_EQ(comu_load(TransferForm::motorola_s, input(line + "\n" + s_end + "\n"), 0), 0xFD);
    EXPECT_EQ(unit->lines, (Lines{line.substr(0, 538) + "\r\n", line.substr(538) + "\r\n", s_end + "\r\n"}));
    EXPECT_EQ(console.out(), "OK: Load =          3 line\n");
}

struct NotARecordCase {
    const char* name;
    std::string file;
    std::size_t sent;   // data lines that went out
    int progress;       // lines shown
    const char* fault;  // Load_fault afterwards: which line, and why it is no record
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const NotARecordCase& c, std::ostream* os) {
    *os << c.name;
}

class NotARecord : public Upload, public ::testing::WithParamInterface<NotARecordCase> {};

TEST_P(NotARecord, EndsTheHexUploadAsCodeNotFound) {
    const NotARecordCase& c = GetParam();
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(c.file), 0), 0xA000);
    EXPECT_EQ(unit->lines.size(), c.sent);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.console(), stream_console(hex_progress(c.progress)));
    EXPECT_STREQ(Load_fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotARecord,
    ::testing::Values(
        NotARecordCase{"blank_line_after_the_end_record", data_a + "\r\n" + eof_record + "\r\n\r\n", 2, 3,
                       "line 3 is blank, after the end record: an Intel HEX file ends with its end record, "
                       "nothing may follow it (its records are loaded)"},
        NotARecordCase{"text_before_the_records", "; made by hand\n" + data_a + "\n", 0, 1,
                       "line 1, \"; made by hand\", is no record: an Intel HEX record begins with ':'"},
        NotARecordCase{"blank_line_between_records", data_a + "\n\n" + eof_record + "\n", 1, 2,
                       "line 2 is blank: every line of an Intel HEX file is a record beginning with ':'"},
        NotARecordCase{"record_after_a_blank", data_a + "\n " + data_b + "\n", 1, 2,
                       "line 2, \" :1000100010111213141516\"..., is no record: an Intel HEX record begins "
                       "with ':'"},
        NotARecordCase{"nul_bytes", data_a + "\n" + std::string(3, '\0') + "\n", 1, 2,
                       "line 2, \"\\x00\\x00\\x00\", is no record: an Intel HEX record begins with ':'"},
        NotARecordCase{"second_part_of_a_long_line", data_a + "\n:" + std::string(540, '0') + "\n", 1, 3,
                       "line 2 is longer than 538 characters: its part after them is no record"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three inputs that hold no line at all: no bytes, a Ctrl-Z in front of an end record that is
// therefore never read, and carriage returns alone, which are dropped.
class EmptyTextFile : public Upload, public ::testing::WithParamInterface<const char*> {};

// With no line read there is nothing an added end record could close, so none is sent. The load
// goes straight to waiting for the final reply, which the unit has no reason to give.
TEST_P(EmptyTextFile, SendsNoLineAndWaitsForTheFinalReply) {
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(GetParam()), 0), 0x2000);
    // Exactly one line wait passes on the test's clock, so the cancel that follows must not add a
    // wait of its own here.
    EXPECT_EQ(clock.slept_ms(), driver.line_wait);
    EXPECT_EQ(unit->requests, Lines{"LH0\r\n"});
    EXPECT_EQ(unit->sent, "LH0\r\n\x1B");  // the cancel: the unit still waits for records
    EXPECT_EQ(console.console(), stream_console(""));
    EXPECT_EQ(console.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, EmptyTextFile, ::testing::Values("", "\x1A:00000001FF\n", "\r\r"), [](const auto& info) {
        // The parameters are no use as test names, so the names go by position. Reordering or
        // adding values above means changing this line as well.
        return std::string(info.index == 0 ? "empty" : info.index == 1 ? "ctrl_z" : "only_crs");
    });

// ---- where the data end

const std::string s2_data = "S2140100000001020304050607080900010203040506CC";
const std::string s3_data = "S3150001000000010203040506070809000102030405CE";
// The count 0001 stands for one data record, and 03 + 01 = 04 gives the checksum FB. The record
// carries no address, so it must have no say in which end record is added.
const std::string s_count = "S5030001FB";

// success holds the count of the file's own lines, so it is one less than the number of lines in
// sent, which includes the added end record.
struct EndCase {
    const char* name;
    const char* cmd;
    std::string file;
    Lines sent;  // the data lines as the unit got them
    const char* success;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class FileWithoutEndRecord : public Upload, public ::testing::WithParamInterface<EndCase> {};

// A Motorola file whose last record counts its data records shows that they are all there: it gets
// the end record they call for.
TEST_P(FileWithoutEndRecord, ThatCountsItsDataGetsTheEndRecordTheyCallFor) {
    const EndCase& c = GetParam();
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), 0), 0xFD);
    EXPECT_EQ(unit->lines, c.sent);
    EXPECT_EQ(unit->requests.size(), 1u);
    EXPECT_EQ(console.out(), c.success);            // the file's lines, not the added record
    EXPECT_LT(clock.slept_ms(), driver.line_wait);  // the final reply came, no wait ran out
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_STREQ(Load_fault, "");
}

const std::string s6_count = "S604000001FA";

INSTANTIATE_TEST_SUITE_P(
    Files, FileWithoutEndRecord,
    ::testing::Values(
        // What srec_cat writes by default: a header, S1 records, a count, and no end record.
        EndCase{"s1_with_header_and_count",
                "LS",
                s_head + "\n" + s_data + "\n" + s_count + "\n",
                {s_head + "\r\n", s_data + "\r\n", s_count + "\r\n", "S9030000FC\r\n"},
                "OK: Load =          3 line\n"},
        EndCase{"s2",
                "LS",
                s2_data + "\n" + s_count + "\n",
                {s2_data + "\r\n", s_count + "\r\n", "S804000000FB\r\n"},
                "OK: Load =          2 line\n"},
        EndCase{"s3_with_a_24_bit_count",
                "LS",
                s3_data + "\n" + s6_count + "\n",
                {s3_data + "\r\n", s6_count + "\r\n", "S70500000000FA\r\n"},
                "OK: Load =          2 line\n"},
        EndCase{"the_widest_record_decides",
                "LS",
                s_data + "\n" + s3_data + "\n" + s2_data + "\n" + s_data + "\ns5030004f8\n",
                {s_data + "\r\n", s3_data + "\r\n", s2_data + "\r\n", s_data + "\r\n", "s5030004f8\r\n",
                 "S70500000000FA\r\n"},
                "OK: Load =          5 line\n"},
        EndCase{"header_and_a_count_of_none",
                "LS",
                s_head + "\nS5030000FC\n",
                {s_head + "\r\n", "S5030000FC\r\n", "S9030000FC\r\n"},
                "OK: Load =          2 line\n"},
        EndCase{"blank_lines_after_the_count",
                "LS",
                s2_data + "\r\n" + s_count + " \r\n\r\n",
                {s2_data + "\r\n", s_count + " \r\n", "\n", "S804000000FB\r\n"},
                "OK: Load =          3 line\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class FileWithItsEndRecord : public Upload,
                             public ::testing::WithParamInterface<std::tuple<EndCase, bool>> {};

// Each end record ends the data where it stands: nothing is added after it, and the unit's word
// after it (at once, or a moment later) is the final reply, not a problem mid-stream.
TEST_P(FileWithItsEndRecord, EndsTheDataThere) {
    const auto& [c, prompt] = GetParam();
    unit->prompt_final = prompt;
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), 0), 0xFD);
    EXPECT_EQ(unit->lines, c.sent);
    EXPECT_EQ(unit->requests, Lines{std::string(c.cmd) + "0\r\n"});
    EXPECT_EQ(console.out(), c.success);
    EXPECT_LT(clock.slept_ms(), driver.line_wait);
    EXPECT_EQ(unit->escapes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileWithItsEndRecord,
    ::testing::Combine(
        ::testing::Values(EndCase{"s7_after_s3",
                                  "LS",
                                  s_head + "\n" + s3_data + "\nS70500000000FA\n",
                                  {s_head + "\r\n", s3_data + "\r\n", "S70500000000FA\r\n"},
                                  "OK: Load =          3 line\n"},
                          EndCase{"s8_after_s2",
                                  "LS",
                                  s2_data + "\r\nS804000000FB\r\n",
                                  {s2_data + "\r\n", "S804000000FB\r\n"},
                                  "OK: Load =          2 line\n"},
                          EndCase{"s9_after_s1",
                                  "LS",
                                  s_data + "\n" + s_end + "\n",
                                  {s_data + "\r\n", s_end + "\r\n"},
                                  "OK: Load =          2 line\n"},
                          // The record type alone decides: an S7 after S1 records still ends the data.
                          EndCase{"s7_after_s1",
                                  "LS",
                                  s_data + "\nS70500000000FA\n",
                                  {s_data + "\r\n", "S70500000000FA\r\n"},
                                  "OK: Load =          2 line\n"},
                          EndCase{"hex_end_of_file",
                                  "LH",
                                  data_a + "\n" + eof_record + "\n",
                                  {data_a + "\n", eof_record + "\n"},
                                  "OK: Load = 2 line\n"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_reply_at_once" : "");
    });
struct CutCase {
    const char* name;
    const char* cmd;
    std::string file;
    std::string fault;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class FileCutShort : public Upload, public ::testing::WithParamInterface<CutCase> {};

// Any other file without its end record may have been cut anywhere, a line's end included: nothing
// of it passes for loaded. No end record goes out, the unit is cancelled at once instead of waited
// for, and the cause is named.
TEST_P(FileCutShort, EndsTheLoadAsAFileThatCannotGiveItsData) {
    const CutCase& c = GetParam();
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), 0), 0x8000);
    EXPECT_EQ(Load_fault, c.fault);
    for (const std::string& line : unit->lines) {
        EXPECT_NE(line, eof_record + "\n");
        EXPECT_NE(line.substr(0, 2), "S9");
    }
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_EQ(unit->sent.back(), '\x1B');
    EXPECT_LT(clock.slept_ms(), driver.line_wait);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(Handerr_f, 0);
}

std::string hex_cut(int line) {
    return "the file ends after line " + std::to_string(line) +
           " without its end record :00000001FF: it may be cut short";
}

std::string s_cut(int line, int data_records) {
    return "the file ends after line " + std::to_string(line) +
           " without an end record (S7, S8 or S9) or a count (S5 or S6) matching its data records (" +
           std::to_string(data_records) + " sent): it may be cut short";
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileCutShort,
    ::testing::Values(CutCase{"hex_at_a_line_end", "LH", data_a + "\r\n" + data_b + "\r\n", hex_cut(2)},
                      CutCase{"hex_inside_a_line", "LH", data_a + "\n" + data_b.substr(0, 20), hex_cut(2)},
                      CutCase{"s_without_a_count", "LS", s_head + "\n" + s2_data + "\n", s_cut(2, 1)},
                      CutCase{"s_header_only", "LS", s_head + "\n", s_cut(1, 0)},
                      CutCase{"s_count_that_does_not_match", "LS",
                              s_data + "\n" + s_data + "\n" + s_count + "\n", s_cut(3, 2)},
                      CutCase{"s_count_not_last", "LS", s_data + "\n" + s_count + "\n" + s_data + "\n",
                              s_cut(3, 2)},
                      CutCase{"s_count_with_a_bad_check_sum", "LS", s_data + "\nS5030001FC\n", s_cut(2, 1)},
                      CutCase{"s_count_cut_in_two", "LS", s_data + "\nS50300", s_cut(2, 1)},
                      CutCase{"s_blank_line_last", "LS", s2_data + "\r\n\r\n", s_cut(2, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
    const char* line;
    bool whole;
    std::uint32_t count;
};

TEST(MotorolaCount, IsReadOnlyFromAWholeCountRecord) {
    const CountCase cases[] = {
        {"S5030001FB", true, 1},          {"S5030001FB\n", true, 1},
        {"  s5030001fb \t\n", true, 1},   {"S503FFFFFE", true, 0xFFFF},
        {"S604000001FA", true, 1},        {"S6040100000A\n", false, 0},  // a wrong check sum
        {"S6040100FFFB", true, 0x0100FF}, {"S5030001FC", false, 0},      // a wrong check sum
        {"S5040001FB00", false, 0},  // a length that is not that of a count
        {"S5030001", false, 0},      // cut before its check sum
        {"S5030001FB00", false, 0},  // more after it
        {"S50300G1FB", false, 0},         {"S9030000FC", false, 0},
        {s_data.c_str(), false, 0},       {"", false, 0},
    };
    for (const CountCase& c : cases) {
        std::uint32_t count = 0;
        EXPECT_EQ(motorola_count(c.line, &count), c.whole) << c.line;
        if (c.whole) {
            EXPECT_EQ(count, c.count) << c.line;
        }
    }
}

// final_reply is what the unit answers to the end record. The result depends on that reply first
// and on the rest of the file second, so a case needs both.
struct AfterEndCase {
    const char* name;
    const char* cmd;
    std::string file;
    std::string final_reply;
    std::uint16_t result;
    Lines sent;         // the data lines as the unit got them
    const char* fault;  // Load_fault afterwards
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const AfterEndCase& c, std::ostream* os) {
    *os << c.name;
}

class AfterTheEndRecord : public Upload, public ::testing::WithParamInterface<AfterEndCase> {};

// Once the end record is taken the unit is back at its requests, and a further line such as CL
// would be carried out as a command. The rest of the file must therefore be examined without being
// sent, and the checks on lines and requests together prove that it was not.
TEST_P(AfterTheEndRecord, NothingReachesTheUnit) {
    const AfterEndCase& c = GetParam();
    unit->final_reply = c.final_reply;
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), 0), c.result);
    EXPECT_EQ(unit->lines, c.sent);
    EXPECT_EQ(unit->requests, Lines{std::string(c.cmd) + "0\r\n"});  // the unit heard no request after it
    EXPECT_STREQ(Load_fault, c.fault);
    // A missing final reply is left out because there the load still has to send its cancel.
    if (c.result != 0x2000) {
        EXPECT_EQ(unit->escapes, 0);  // the unit's final reply ended the upload on its side
    }
    if (c.result != 0xFD) {
        EXPECT_EQ(console.out(), "");
    }
}

// AfterEndCase keeps a bare pointer to this text, so the string has to live as long as the cases
// do. At namespace scope it does; a temporary in the list would leave the pointer dangling.
const std::string follows_line_3 = "line 3 follows the end record; nothing after the end record is loaded";

INSTANTIATE_TEST_SUITE_P(
    Files, AfterTheEndRecord,
    ::testing::Values(
        AfterEndCase{"s_command",
                     "LS",
                     s_data + "\r\n" + s_end + "\r\nCL\r\n",
                     "00\r\n",
                     0xA000,
                     {s_data + "\r\n", s_end + "\r\n"},
                     follows_line_3.c_str()},
        AfterEndCase{"s7_then_a_command",
                     "LS",
                     s3_data + "\r\nS70500000000FA\r\nCL\r\n",
                     "00\r\n",
                     0xA000,
                     {s3_data + "\r\n", "S70500000000FA\r\n"},
                     follows_line_3.c_str()},
        AfterEndCase{"s8_then_a_record",
                     "LS",
                     s2_data + "\nS804000000FB\n" + s_data + "\n",
                     "00\r\n",
                     0xA000,
                     {s2_data + "\r\n", "S804000000FB\r\n"},
                     follows_line_3.c_str()},
        AfterEndCase{"two_hex_files_run_together",
                     "LH",
                     data_a + "\r\n" + eof_record + "\r\n" + data_b + "\r\n" + eof_record + "\r\n",
                     "00\r\n",
                     0xA000,
                     {data_a + "\n", eof_record + "\n"},
                     follows_line_3.c_str()},
        AfterEndCase{"two_s_files_run_together",
                     "LS",
                     s_head + "\n" + s_end + "\n" + s_head + "\n" + s_data + "\n" + s_end + "\n",
                     "00\r\n",
                     0xA000,
                     {s_head + "\r\n", s_end + "\r\n"},
                     follows_line_3.c_str()},
        AfterEndCase{"s_command_after_blank_lines",
                     "LS",
                     s_end + "\n\n \t\nER\n",
                     "00\r\n",
                     0xA000,
                     {s_end + "\r\n"},
                     "line 4 follows the end record; nothing after the end record is loaded"},
        // The line named is the file's own: a line longer than a read counts once.
        AfterEndCase{"s_line_number_after_a_long_line",
                     "LS",
                     "S1" + std::string(600, '0') + "\n" + s_end + "\nCL\n",
                     "00\r\n",
                     0xA000,
                     {"S1" + std::string(536, '0') + "\r\n", std::string(64, '0') + "\r\n", s_end + "\r\n"},
                     follows_line_3.c_str()},
        AfterEndCase{"s_blank_lines_are_fine",
                     "LS",
                     s_data + "\n" + s_end + "\n\n  \n\t\n",
                     "00\r\n",
                     0xFD,
                     {s_data + "\r\n", s_end + "\r\n"},
                     ""},
        // A blank line is no Intel HEX record: the load's long-standing code-not-found, the line named.
        AfterEndCase{
            "hex_blank_line",
            "LH",
            data_a + "\n" + eof_record + "\n\n",
            "00\r\n",
            0xA000,
            {data_a + "\n", eof_record + "\n"},
            "line 3 is blank, after the end record: an Intel HEX file ends with its end record, nothing "
            "may follow it (its records are loaded)"},
        // The unit's word on the records came first, and is the result.
        AfterEndCase{
            "s_command_after_a_refused_end",
            "LS",
            s_data + "\n" + s_end + "\nCL\n",
            "30\r\n",
            0x30,
            {s_data + "\r\n", s_end + "\r\n"},
            "the unit answered 30 (a record it cannot take: its type, length, characters or check sum) "
            "after line 2, the last line sent: line 1 \"S11300000001020304050607\"..., line 2 "
            "\"S9030000FC\""},
        AfterEndCase{"hex_record_after_no_final_reply",
                     "LH",
                     eof_record + "\n" + data_a + "\n",
                     "",
                     0x2000,
                     {eof_record + "\n"},
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two records and two blank lines make four, in the progress and in the success line alike,
// although the unit received just two. The figure is what was read from the file, not what was
// sent.
TEST_F(Upload, BlankLinesAfterTheEndRecordCountInTheSuccessLine) {
    EXPECT_EQ(comu_load(TransferForm::motorola_s, input(s_data + "\n" + s_end + "\n\n\n"), 0), 0xFD);
    EXPECT_EQ(console.out(), "OK: Load =          4 line\n");
    EXPECT_EQ(console.console(), stream_console(s_progress(4)));
}

// ---- the unit speaks

struct SpeakCase {
    const char* name;
    const char* cmd;
    std::string reply;
    std::uint16_t result;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const SpeakCase& c, std::ostream* os) {
    *os << c.name;
}

// This suite covers a reply that comes while there is still data to send. FinalReply below covers
// the same statuses after the last line or byte, where some of them mean something else.
class UnitSpeaks : public Upload, public ::testing::WithParamInterface<SpeakCase> {};

TEST_P(UnitSpeaks, WhileDataRemainEndsTheStream) {
    const SpeakCase& c = GetParam();
    const bool binary = c.cmd[1] == 'B';
    unit->speak_after[binary ? 500 : 1] = c.reply;
    std::FILE* fp =
        binary ? input(counting_bytes(2500)) : input(data_a + "\n" + data_b + "\n" + eof_record + "\n");
    EXPECT_EQ(comu_load(form_of(c.cmd), fp, 0), c.result);
    // The reply came during the byte that provoked it: not one more byte of data may follow it, only
    // the cancel of a reply that never came whole.
    ASSERT_NE(unit->spoke_at, std::string::npos);
    EXPECT_EQ(unit->sent.substr(unit->spoke_at), c.result == 0x2000 ? "\x1B" : "");
    if (binary) {
        EXPECT_EQ(unit->bytes.size(), 500u);  // the reply is noticed after the byte during which it came
        EXPECT_EQ(console.console(), stream_console(""));
    } else {
        EXPECT_EQ(unit->lines.size(), 1u);
        EXPECT_EQ(console.console(), stream_console(c.cmd[1] == 'H' ? hex_progress(1) : s_progress(1)));
    }
    EXPECT_EQ(console.out(), "");
}

// In the text forms 30 and 13 keep their own codes, while any other status is added to 0x3000. So
// 34 becomes 0x3034 here, since no ESC was sent that it could acknowledge, and 00 becomes 0x3000,
// because success before the end of the data is none. The binary form adds 0x3000 to 30 and 13 as
// well. What follows the two digits, as in 13:7FFFF, does not change the result, and a single
// digit counts as no reply.
INSTANTIATE_TEST_SUITE_P(Replies, UnitSpeaks,
                         ::testing::Values(SpeakCase{"text_checksum_error", "LH", "30\r\n", 0x30},
                                           SpeakCase{"text_no_buffer_access", "LS", "13\r\n", 0x13},
                                           SpeakCase{"text_other_status", "LH", "20\r\n", 0x3020},
                                           SpeakCase{"text_success_is_a_problem_mid_file", "LH", "00\r\n",
                                                     0x3000},
                                           SpeakCase{"text_user_break_is_a_refusal", "LH", "34\r\n", 0x3034},
                                           SpeakCase{"text_reply_cut_short", "LH", "3", 0x2000},
                                           SpeakCase{"binary_checksum_error", "LB", "30\r\n", 0x3030},
                                           SpeakCase{"binary_no_buffer_access", "LB", "13:7FFFF\r\n", 0x3013},
                                           SpeakCase{"binary_success_mid_file", "LB", "00\r\n", 0x3000},
                                           SpeakCase{"binary_reply_cut_short", "LB", "1", 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FinalCase {
    const char* name;
    const char* cmd;
    bool prompt;  // the reply is already waiting right after the last line or byte
    std::string reply;
    std::uint16_t result;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const FinalCase& c, std::ostream* os) {
    *os << c.name;
}

class FinalReply : public Upload, public ::testing::WithParamInterface<FinalCase> {};

// Each form has its own layout of the success line, so the expected text is chosen along with the
// file. It must appear for 0xFD and for no other result.
TEST_P(FinalReply, DecidesTheResult) {
    const FinalCase& c = GetParam();
    // With the reply already waiting, the check for an early reply could mistake it for an
    // interruption and turn 00 into 0x3000. The cases with prompt set guard against that.
    unit->prompt_final = c.prompt;
    unit->final_reply = c.reply;
    std::FILE* fp = nullptr;
    std::string success;
    if (c.cmd[1] == 'B') {
        fp = input(counting_bytes(1234));
        success = "OK: Load =    1234 byte\n";
    } else if (c.cmd[1] == 'S') {
        fp = input(s_head + "\n" + s_data + "\n" + s_end + "\n");
        success = "OK: Load =          3 line\n";
    } else {
        fp = input(data_a + "\n" + eof_record + "\n");
        success = "OK: Load = 2 line\n";
    }
    EXPECT_EQ(comu_load(form_of(c.cmd), fp, 0), c.result);
    EXPECT_EQ(console.out(), c.result == 0xFD ? success : "");
    // A final reply that never came leaves the unit inside the upload, as far as the program knows.
    EXPECT_EQ(unit->escapes, c.result == 0x2000 ? 1 : 0);
}

// Compared with a reply in mid-stream, 00 now means success and 34 is passed on as 0x34. The
// statuses 13 and 30 still differ by form: a text load returns 0x13 or 0x30, a binary load 0x3013
// or 0x3030.
INSTANTIATE_TEST_SUITE_P(
    Replies, FinalReply,
    ::testing::Values(FinalCase{"hex_success", "LH", false, "00\r\n", 0xFD},
                      FinalCase{"hex_success_already_waiting", "LH", true, "00\r\n", 0xFD},
                      FinalCase{"s_success_already_waiting", "LS", true, "00\r\n", 0xFD},
                      FinalCase{"binary_success_already_waiting", "LB", true, "00\r\n", 0xFD},
                      FinalCase{"binary_success", "LB", false, "00\r\n", 0xFD},
                      FinalCase{"hex_checksum_error_at_the_end", "LH", false, "30\r\n", 0x30},
                      FinalCase{"hex_checksum_error_already_waiting", "LH", true, "30\r\n", 0x30},
                      FinalCase{"s_no_buffer_access", "LS", true, "13\r\n", 0x13},
                      FinalCase{"s_user_break", "LS", false, "34\r\n", 0x34},
                      FinalCase{"hex_other_status", "LH", false, "20\r\n", 0x3020},
                      FinalCase{"binary_user_break", "LB", false, "34\r\n", 0x34},
                      FinalCase{"binary_no_buffer_access_is_a_refusal", "LB", true, "13\r\n", 0x3013},
                      FinalCase{"binary_checksum_error_is_a_refusal", "LB", false, "30\r\n", 0x3030},
                      FinalCase{"hex_no_final_reply", "LH", false, "", 0x2000},
                      FinalCase{"binary_no_final_reply", "LB", false, "", 0x2000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the unit refused, said with the file's name before the error

struct RefusalCase {
    const char* name;
    const char* cmd;
    std::string file;
    std::size_t speak_after;  // the unit speaks after this line or byte; 0: in its final reply
    std::string reply;
    std::uint32_t offset;
    std::uint16_t result;
    const char* fault;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusal : public Upload, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, NamesTheLastLinesSentAndWhereTheDataReach) {
    const RefusalCase& c = GetParam();
    if (c.speak_after != 0) {
        unit->speak_after[c.speak_after] = c.reply;
    } else {
        unit->final_reply = c.reply;
    }
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), c.offset), c.result);
    EXPECT_STREQ(Load_fault, c.fault);
}

const std::string type_06 = ":0400000601020304EC";
const std::string above_ram = ":020000040008F2";  // the data that follow go to 80000H on

INSTANTIATE_TEST_SUITE_P(
    Replies, Refusal,
    ::testing::Values(
        RefusalCase{
            "hex_record_mid_file", "LH", data_a + "\n" + type_06 + "\n" + data_b + "\n" + eof_record + "\n",
            2, "30\r\n", 0, 0x30,
            "the unit answered 30 (a record it cannot take: its type, length, characters or check sum) "
            "after line 2, the last line sent: line 1 \":10000000000102030405060\"..., line 2 "
            "\":0400000601020304EC\""},
        RefusalCase{
            "hex_first_line", "LH", type_06 + "\n" + eof_record + "\n", 1, "30\r\n", 0, 0x30,
            "the unit answered 30 (a record it cannot take: its type, length, characters or check sum) "
            "after line 1, the last line sent: line 1 \":0400000601020304EC\""},
        RefusalCase{
            "hex_end_record", "LH", data_a + "\r\n:00000001FE\r\n", 0, "30\r\n", 0, 0x30,
            "the unit answered 30 (a record it cannot take: its type, length, characters or check sum) "
            "after line 2, the last line sent: line 1 \":10000000000102030405060\"..., line 2 "
            "\":00000001FE\""},
        RefusalCase{
            "hex_beyond_buffer_ram", "LH", above_ram + "\n" + data_a + "\n" + eof_record + "\n", 0, "13\r\n",
            0, 0x13,
            "the unit answered 13 (no buffer RAM for the data) after line 3, the last line sent: line 2 "
            "\":10000000000102030405060\"..., line 3 \":00000001FF\"; the data sent reach address "
            "8000FH, buffer address 8000FH once the unit takes off the offset 0H"},
        RefusalCase{
            "hex_beyond_buffer_ram_under_an_offset", "LH", above_ram + "\n" + data_a + "\n", 2, "13\r\n",
            0x10000, 0x13,
            "the unit answered 13 (no buffer RAM for the data) after line 2, the last line sent: line 1 "
            "\":020000040008F2\", line 2 \":10000000000102030405060\"...; the data sent reach address "
            "8000FH, buffer address 7000FH once the unit takes off the offset 10000H"},
        RefusalCase{
            "s_below_the_offset", "LS", s_data + "\n" + s_end + "\n", 0, "13\r\n", 0x100, 0x13,
            "the unit answered 13 (no buffer RAM for the data) after line 2, the last line sent: line 1 "
            "\"S11300000001020304050607\"..., line 2 \"S9030000FC\"; the data sent begin at address "
            "0H, below the offset 100H that the unit takes off every address"},
        RefusalCase{
            "s_added_end_record", "LS", s_data + "\n" + s_count + "\n", 0, "30\r\n", 0, 0x30,
            "the unit answered 30 (a record it cannot take: its type, length, characters or check sum) "
            "after the end record added, the last line sent: line 2 \"S5030001FB\", the end record "
            "added \"S9030000FC\""},
        RefusalCase{"s_unknown_status", "LS", s_head + "\n" + s_data + "\n" + s_end + "\n", 1, "41\r\n", 0,
                    0x3041,
                    "the unit answered 41 (a status a text load does not expect) after line 1, the last line "
                    "sent: line 1 \"S00600004844521B\""},
        RefusalCase{
            "s_part_of_a_long_line", "LS", "S1" + std::string(600, '0') + "\n" + s_end + "\n", 2, "30\r\n", 0,
            0x30,
            "the unit answered 30 (a record it cannot take: its type, length, characters or check sum) "
            "after part of line 1, the last line sent: line 1 \"S10000000000000000000000\"..., part "
            "of line 1 \"000000000000000000000000\"..."},
        RefusalCase{
            "binary_beyond_buffer_ram", "LB", counting_bytes(3000), 0, "13\r\n", 0x10, 0x3013,
            "the unit answered 13 (no buffer RAM for the data); the file's last byte, at BB7H, goes to "
            "buffer address BA7H once the unit leaves out the offset's 10H bytes"},
        RefusalCase{"binary_mid_file", "LB", counting_bytes(3000), 500, "30\r\n", 0, 0x3030,
                    "the unit answered 30 (a status a binary load does not expect)"},
        // ESC, and the unit's acknowledgement of it, name nothing: the operator knows.
        RefusalCase{"text_user_break_at_the_end", "LH", data_a + "\n" + eof_record + "\n", 0, "34\r\n", 0,
                    0x34, ""},
        RefusalCase{"binary_user_break_at_the_end", "LB", counting_bytes(30), 0, "34\r\n", 0, 0x34, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A binary file that gives no bytes, and an offset that leaves out all it gives, are refused before
// anything goes out, with the cause.
TEST_F(Upload, EmptyBinaryFileAndAnOffsetPastTheFileSayWhy) {
    EXPECT_EQ(comu_load(TransferForm::binary, input(""), 0), 0x8000);
    EXPECT_STREQ(Load_fault, "the file is empty: a binary load needs at least one byte");
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(512)), 0x200), 0x13);
    EXPECT_STREQ(
        Load_fault,
        "the offset 200H leaves out the whole file of 512 bytes (200H): a binary load leaves out the "
        "bytes before its offset");
    EXPECT_TRUE(unit->requests.empty());
}

// ---- the request

TEST_F(Upload, RequestsCarryTheOffsetAndForBinaryTheSize) {
    // Offsets go out in upper-case hex without leading zeros, the binary size in decimal: 32768
    // stays 32768 while 0x100 becomes 100. A text load accepts the largest offset there is. Three
    // loads in a row also show that each one leaves the unit ready for the next request.
    EXPECT_EQ(comu_load(TransferForm::motorola_s, input(s_end + "\n"), 0xFFFFFFFF), 0xFD);
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(eof_record + "\n"), 0x1F), 0xFD);
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(32768)), 0x100), 0xFD);
    EXPECT_EQ(unit->requests, (Lines{"LSFFFFFFFF\r\n", "LH1F\r\n", "LB32768,100\r\n"}));
}

struct ReadyCase {
    const char* name;
    std::string ready;
    std::uint16_t result;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ReadyCase& c, std::ostream* os) {
    *os << c.name;
}

class Readiness : public Upload, public ::testing::WithParamInterface<ReadyCase> {};

// Both forms must treat the answer to the request alike. Here even 13 becomes 0x3013 for a text
// load, unlike the 0x13 it gives once records are flowing, and 00 is a refusal because the unit
// has to say 01 before data may follow.
TEST_P(Readiness, OtherThanReadyEndsTheLoadBeforeAnyData) {
    const ReadyCase& c = GetParam();
    unit->ready = c.ready;
    for (const char* cmd : {"LH", "LB"}) {
        // The console is emptied for each form so that output from the first load cannot hide in
        // the check of the second. The unit is not reset, which is why the requests of both are
        // compared after the loop.
        console.clear();
        EXPECT_EQ(comu_load(form_of(cmd), input(cmd[1] == 'B' ? counting_bytes(10) : eof_record + "\n"), 0),
                  c.result);
        EXPECT_EQ(console.console(), "");  // the stream never began
        EXPECT_EQ(console.out(), "");
    }
    EXPECT_TRUE(unit->lines.empty());
    EXPECT_TRUE(unit->bytes.empty());
    EXPECT_EQ(unit->requests, (Lines{"LH0\r\n", "LB10,0\r\n"}));
}

INSTANTIATE_TEST_SUITE_P(Replies, Readiness,
                         ::testing::Values(ReadyCase{"no_buffer_access", "13\r\n", 0x3013},
                                           ReadyCase{"success_is_not_ready", "00\r\n", 0x3000},
                                           ReadyCase{"not_understood", "20\r\n", 0x3020},
                                           ReadyCase{"silent", "", 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, RequestThatCannotBeSent) {
    // Two bytes are accepted and the third fails, in the middle of the request. The stream has not
    // begun, so neither the cursor nor the progress may be touched.
    unit->fail_after = 2;
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(eof_record + "\n"), 0), 0x1000);
    EXPECT_EQ(console.console(), "");
    EXPECT_EQ(unit->sent, "LH");
}

TEST_F(Upload, LineThatCannotBeSent) {
    const std::string file = data_a + "\n" + data_b + "\n" + eof_record + "\n";
    unit->fail_after = static_cast<long>(std::string("LH0\r\n").size() + data_a.size() + 5);
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(file), 0), 0x1000);
    EXPECT_EQ(console.console(), stream_console(hex_progress(2)));
    EXPECT_EQ(console.out(), "");
}

TEST_F(Upload, ByteThatCannotBeSent) {
    // The request takes 10 bytes, so the link fails after 1500 data bytes, past the first thousand
    // and short of the second: one progress line.
    unit->fail_after = static_cast<long>(std::string("LB2500,0\r\n").size() + 1500);
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(2500)), 0), 0x1000);
    EXPECT_EQ(unit->bytes.size(), 1500u);
    EXPECT_EQ(console.console(), stream_console("Load =    1 KByte\r"));
    EXPECT_EQ(console.out(), "");
}

// ---- a failed upload: the unit is not left inside it

struct LeftInsideCase {
    const char* name;
    const char* cmd;
    std::string file;
    // A plain function pointer, so the lambdas in the cases must not capture. They can still use
    // data_a and s_head, which live at namespace scope.
    void (*fault)(ScriptedUnit&);
    std::uint16_t result;
    int escapes;  // 1: the cancel went out after the failure
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LeftInsideCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedUpload : public Upload, public ::testing::WithParamInterface<LeftInsideCase> {};

// A failure after the unit said it was ready, and before a whole word of its own ended the upload,
// leaves it taking data: the cancel goes out, and the result is still that of the failure. The unit
// is at its requests again: the next load is a load.
TEST_P(FailedUpload, CancelsWhileTheUnitStillTakesData) {
    const LeftInsideCase& c = GetParam();
    c.fault(*unit);
    EXPECT_EQ(comu_load(form_of(c.cmd), input(c.file), 0), c.result);
    EXPECT_EQ(unit->escapes, c.escapes);
    if (c.escapes == 1) {
        EXPECT_EQ(unit->sent.back(), '\x1B');  // the last byte that went out
    }
    EXPECT_EQ(rs_len(), 0u);  // nothing of the answer is left for the next command
    EXPECT_EQ(console.out(), "");
    if (c.escapes == 0 && unit->spoke_at != std::string::npos) {
        EXPECT_EQ(unit->sent.size(), unit->spoke_at);  // nothing went after the unit's own word
    }
    // The same unit, working again, takes the next load as a load, after the dispatcher's pause.
    host::delay_ms(200);
    unit->fail_after = -1;
    unit->ready = "01\r\n";
    unit->final_reply = "00\r\n";
    unit->speak_after.clear();
    unit->requests.clear();
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(data_a + "\n" + eof_record + "\n"), 0), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"LH0\r\n"});
}

const std::string two_records = data_a + "\n" + data_b + "\n" + eof_record + "\n";

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedUpload,
    ::testing::Values(LeftInsideCase{"line_that_cannot_be_sent", "LH", two_records,
                                     [](ScriptedUnit& u) {
                                         // 5 + 43 + 10 = 58 bytes go through: the request, the
                                         // first line with its LF and 9 characters of the second.
                                         // Just one byte fails, so the link works again when the
                                         // cancel follows; with a lasting failure the ESC could
                                         // not reach the unit.
                                         u.fail_after = static_cast<long>(5 + data_a.size() + 10);
                                         u.fail_bytes = 1;
                                     },
                                     0x1000, 1},
                      LeftInsideCase{"byte_that_cannot_be_sent", "LB", counting_bytes(2500),
                                     [](ScriptedUnit& u) {
                                         u.fail_after = 10 + 1500;
                                         u.fail_bytes = 1;
                                     },
                                     0x1000, 1},
                      LeftInsideCase{"motorola_line_that_cannot_be_sent", "LS",
                                     s_head + "\n" + s_data + "\n" + s_end + "\n",
                                     [](ScriptedUnit& u) {
                                         // 5 for the request, 16 + 2 for the header with its CR
                                         // LF, and 3 characters of the data record, so the failure
                                         // again lies inside a line.
                                         u.fail_after = static_cast<long>(5 + s_head.size() + 2 + 3);
                                         u.fail_bytes = 1;
                                     },
                                     0x1000, 1},
                      LeftInsideCase{"readiness_that_does_not_come", "LH", two_records,
                                     [](ScriptedUnit& u) { u.ready = ""; }, 0x2000, 1},
                      LeftInsideCase{"reply_cut_short", "LH", two_records,
                                     [](ScriptedUnit& u) { u.speak_after[1] = "3"; }, 0x2000, 1},
                      LeftInsideCase{"binary_reply_cut_short", "LB", counting_bytes(2500),
                                     [](ScriptedUnit& u) { u.speak_after[700] = "1"; }, 0x2000, 1},
                      LeftInsideCase{"final_reply_that_does_not_come", "LS", s_head + "\n" + s_end + "\n",
                                     [](ScriptedUnit& u) { u.final_reply = ""; }, 0x2000, 1},
                      LeftInsideCase{"line_that_is_no_record", "LH",
                                     data_a + "\n; made by hand\n" + eof_record + "\n", [](ScriptedUnit&) {},
                                     0xA000, 1},
                      // The unit's own word ends the upload on its side: nothing to cancel.
                      LeftInsideCase{"unit_reports_a_problem", "LH", two_records,
                                     [](ScriptedUnit& u) { u.speak_after[1] = "30\r\n"; }, 0x30, 0},
                      LeftInsideCase{"binary_unit_reports_a_problem", "LB", counting_bytes(2500),
                                     [](ScriptedUnit& u) { u.speak_after[700] = "13:7FFFF\r\n"; }, 0x3013, 0},
                      LeftInsideCase{"final_refusal", "LH", two_records,
                                     [](ScriptedUnit& u) { u.final_reply = "20\r\n"; }, 0x3020, 0},
                      LeftInsideCase{"refused_request", "LH", two_records,
                                     [](ScriptedUnit& u) { u.ready = "13\r\n"; }, 0x3013, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit that does not answer the cancel either costs the line's quiet time after the ESC: about a
// second in mxc_ibm, one driver's wait in mxc_nec, not ten of the driver's line waits.
TEST_F(Upload, CancelOfAFailedUploadEndsWhenTheLineIsQuiet) {
    // The unit is silent twice: after the last byte and after the ESC. The first silence costs the
    // usual wait for a final reply, which must stay out of the measurement.
    unit->final_reply = "";
    unit->escape_answer = "";
    std::uint64_t escaped_at = 0;
    // The time is taken from the test's clock at the moment the unit sees the ESC, so the
    // difference below covers the cancel alone. The tolerance of 2 ms leaves room for the steps in
    // which the load polls.
    unit->on_escape = [&] { escaped_at = clock.now_ms(); };
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(100)), 0), 0x2000);
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_NEAR(static_cast<double>(clock.now_ms() - escaped_at), static_cast<double>(driver.byte_wait), 2);
}

// ---- binary

TEST_F(Upload, BinaryLoadOfAnEmptyFileIsFileNotFound) {
    // The size is known before the request is made, so an empty file is refused without a byte on
    // the link. An empty text file does get its request and fails later, with 0x2000.
    EXPECT_EQ(comu_load(TransferForm::binary, input(""), 0), 0x8000);
    EXPECT_EQ(unit->sent, "");
}

TEST_F(Upload, BinaryOffsetMustLieInsideTheFile) {
    // Valid offsets run from 0 to size - 1: for 10 bytes, 10 is refused and 9 is accepted. The
    // code 0x13 comes from the program here and not from the unit, which the empty sent proves;
    // that check has to stand before the third load.
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(10)), 10), 0x13);
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(10)), 0xFFFFFFFF), 0x13);
    EXPECT_EQ(unit->sent, "");
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(10)), 9), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"LB10,9\r\n"});
    EXPECT_EQ(unit->bytes, counting_bytes(10));  // the whole file goes out; the unit skips the offset
}

TEST_F(Upload, BinaryBytesGoOutUnchanged) {
    // Built byte by byte so that the zero byte gets in too. The bytes added at the end are those a
    // text path would alter or act on: two ESC, CR LF and Ctrl-Z. All 261 have to arrive, and none
    // of the three ESC values may be taken as a cancel.
    std::string every;
    for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
    every += "\x1B\x1B\r\n\x1A";
    EXPECT_EQ(comu_load(TransferForm::binary, input(every), 0), 0xFD);
    EXPECT_EQ(unit->bytes, every);
    EXPECT_EQ(unit->escapes, 0);
}

struct BinaryCase {
    const char* name;
    std::size_t size;
    int thousands;  // progress lines
    const char* success;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << c.name;
}

class BinaryProgress : public Upload, public ::testing::WithParamInterface<BinaryCase> {};

// A KByte is 1000 bytes here, not 1024: 999 bytes show no progress line, 1000 show one and 12345
// show twelve. A size that is an exact multiple gets its line along with its last byte.
TEST_P(BinaryProgress, CountsThousandsAndShowsTheByteCount) {
    const BinaryCase& c = GetParam();
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(c.size)), 0), 0xFD);
    std::string progress;
    char text[32];
    for (int kb = 1; kb <= c.thousands; ++kb) {
        std::snprintf(text, sizeof text, "Load = %4d KByte\r", kb);
        progress += text;
    }
    EXPECT_EQ(console.console(), stream_console(progress));
    EXPECT_EQ(console.out(), c.success);
}

// The byte count has at least four digits, filled with zeros, and is right-aligned: 1 is shown as
// 0001, and 12345 takes up one of the blanks in front.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BinaryProgress,
    ::testing::Values(BinaryCase{"one", 1, 0, "OK: Load =    0001 byte\n"},
                      BinaryCase{"five_hundred", 500, 0, "OK: Load =    0500 byte\n"},
                      BinaryCase{"just_under_a_thousand", 999, 0, "OK: Load =    0999 byte\n"},
                      BinaryCase{"a_thousand", 1000, 1, "OK: Load =    1000 byte\n"},
                      BinaryCase{"twenty_five_hundred", 2500, 2, "OK: Load =    2500 byte\n"},
                      BinaryCase{"twelve_thousand", 12345, 12, "OK: Load =   12345 byte\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ESC

struct EscapeCase {
    const char* name;
    std::string answer;
    std::uint16_t result;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeDuringUpload : public Upload, public ::testing::WithParamInterface<EscapeCase> {};

// The unit presses the key itself as it takes the second of four lines, so the moment is the same
// in every run. The ESC must follow that line whole, with no part of the third before it.
TEST_P(EscapeDuringUpload, GoesOutAfterTheLineJustSent) {
    const EscapeCase& c = GetParam();
    unit->escape_answer = c.answer;
    unit->on_data = [this](std::size_t n) {
        if (n == 2) keyboard.push(27);
    };
    EXPECT_EQ(comu_load(TransferForm::intel_hex,
                        input(data_a + "\n" + data_b + "\n" + data_a + "\n" + eof_record + "\n"), 0),
              c.result);
    EXPECT_EQ(unit->sent, "LH0\r\n" + data_a + "\n" + data_b + "\n\x1B");
    // One ESC even when it goes unanswered. That case ends with 0x2000 like other timeouts, yet
    // the cancel must not be sent a second time.
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_EQ(console.console(), stream_console(hex_progress(2)));
    EXPECT_EQ(console.out(), "");
    if (c.answer.empty()) {
        EXPECT_EQ(clock.slept_ms(), driver.line_wait);
    }
}

TEST_P(EscapeDuringUpload, GoesOutAfterTheByteJustSent) {
    const EscapeCase& c = GetParam();
    unit->escape_answer = c.answer;
    unit->on_data = [this](std::size_t n) {
        if (n == 1500) keyboard.push(27);
    };
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(2500)), 0), c.result);
    // The last byte sent before the ESC is number 1500, the one during which the key came: the
    // keyboard is looked at between bytes and not just at each thousand.
    EXPECT_EQ(unit->sent, "LB2500,0\r\n" + counting_bytes(1500) + "\x1B");
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_EQ(console.console(), stream_console("Load =    1 KByte\r"));
    EXPECT_EQ(console.out(), "");
}

// Only 34 acknowledges the cancel and gives 0x34. Any other status is reported as a refusal, so 00
// becomes 0x3000 and is not taken for a completed load.
INSTANTIATE_TEST_SUITE_P(Answers, EscapeDuringUpload,
                         ::testing::Values(EscapeCase{"acknowledged", "34\r\n", 0x34},
                                           EscapeCase{"other_answer", "00\r\n", 0x3000},
                                           EscapeCase{"unanswered", "", 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the reply after a moment, and already waiting right after the last line or byte.
class EscapeWithTheEnd : public Upload, public ::testing::WithParamInterface<bool> {};

// The key comes with the last line, when nothing remains to be cancelled. An ESC sent now would
// reach a unit that has finished the upload, so the keyboard is not read again and the load
// succeeds.
TEST_P(EscapeWithTheEnd, OfATextFileLeavesTheFinalReplyToDecide) {
    unit->prompt_final = GetParam();
    unit->on_data = [this](std::size_t n) {
        if (n == 2) keyboard.push(27);
    };
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(data_a + "\n" + eof_record + "\n"), 0), 0xFD);
    EXPECT_EQ(console.out(), "OK: Load = 2 line\n");
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(keyboard.pending(), 1u);  // left for the command loop, which empties the keyboard
}

TEST_P(EscapeWithTheEnd, OfABinaryFileLeavesTheFinalReplyToDecide) {
    unit->prompt_final = GetParam();
    unit->on_data = [this](std::size_t n) {
        if (n == 10) keyboard.push(27);
    };
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(10)), 0), 0xFD);
    EXPECT_EQ(console.out(), "OK: Load =    0010 byte\n");
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(keyboard.pending(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, EscapeWithTheEnd, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "already_waiting" : "after_a_moment");
});

// After 9 of 10 bytes the unit still expects one, and an ESC would fill that place and complete
// the upload with a wrong byte. With the next test this fixes the limit: at two bytes left the
// keyboard is still read, at one it is not.
TEST_F(Upload, EscapeWithOneByteLeftWouldBeDataAndIsNotLookedAt) {
    unit->on_data = [this](std::size_t n) {
        if (n == 9) keyboard.push(27);
    };
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(10)), 0), 0xFD);
    EXPECT_EQ(unit->bytes, counting_bytes(10));
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(keyboard.pending(), 1u);
}

TEST_F(Upload, EscapeWithTwoBytesLeftStillCancels) {
    unit->on_data = [this](std::size_t n) {
        if (n == 8) keyboard.push(27);
    };
    EXPECT_EQ(comu_load(TransferForm::binary, input(counting_bytes(10)), 0), 0x34);
    EXPECT_EQ(unit->bytes, counting_bytes(8));
    EXPECT_EQ(unit->escapes, 1);
}

// Both keys must be gone at the end while all three lines went out: the load empties the keyboard
// as it looks for ESC, so typed-ahead text does not turn up later as a command.
TEST_F(Upload, OtherKeysDuringTheStreamAreThrownAway) {
    unit->on_data = [this](std::size_t n) {
        if (n == 1) keyboard.push_text("ab");
    };
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(data_a + "\n" + data_b + "\n" + eof_record + "\n"), 0),
              0xFD);
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(keyboard.pending(), 0u);
    EXPECT_EQ(unit->lines.size(), 3u);
}

// ---- the file

// A file whose reads fail with EIO once its `good` bytes have been read; it claims `size` bytes.
struct FailingFile {
    // size may be larger than good, so the file can announce more than it will deliver. pos is
    // shared by the read and seek functions below.
    std::string good;
    std::size_t size;
    std::size_t pos = 0;
};

std::FILE* failing_reader(FailingFile* file) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
        auto* f = static_cast<FailingFile*>(cookie);
        // A read that starts before the end of good is served, short if need be; the next one
        // fails. Returning 0 instead of -1 would mean a normal end of file and test something
        // else.
        if (f->pos >= f->good.size()) {
            errno = EIO;
            return -1;
        }
        const std::size_t n = f->good.copy(buf, size, f->pos);
        f->pos += n;
        return static_cast<ssize_t>(n);
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto* f = static_cast<FailingFile*>(cookie);
        // SEEK_END counts from the claimed size and not from the readable bytes, so a caller that
        // measures the file by seeking gets, for example, 2500 when just 1500 can be read.
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(f->pos)
                                                  : static_cast<off64_t>(f->size);
        // fopencookie expects the new position back through offset, and the stream takes its own
        // idea of the position from it.
        f->pos = static_cast<std::size_t>(base + *offset);
        *offset = static_cast<off64_t>(f->pos);
        return 0;
    };
    return fopencookie(file, "r", io);
}

TEST_F(Upload, TextReadErrorEndsTheLoadWithoutAnEndRecordAndIsACriticalError) {
    // Two whole lines and 9 characters of a third are readable before the error. The third has no
    // line end, so it would look like a last line if the error were mistaken for the end of the
    // file.
    FailingFile file{data_a + "\n" + data_b + "\n" + data_a.substr(0, 9), 1000};
    std::FILE* fp = keep(failing_reader(&file));
    EXPECT_EQ(comu_load(TransferForm::intel_hex, fp, 0), 0x8000);
    // Neither the part of the line before the error nor an end record (nothing may pass for loaded);
    // at most the cancel, for the unit still waits for records.
    const std::string whole_lines = "LH0\r\n" + data_a + "\n" + data_b + "\n";
    EXPECT_EQ(unit->sent.substr(0, whole_lines.size()), whole_lines);
    // Everything after the whole lines has to be ESC. The search also gives npos when nothing
    // follows them, so the test holds with or without a cancel.
    EXPECT_EQ(unit->sent.find_first_not_of('\x1B', whole_lines.size()), std::string::npos) << unit->sent;
    EXPECT_STREQ(Load_fault, "the file could not be read after line 2: Input/output error");
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(Handerr_f, 1);
    EXPECT_STREQ(harderr_buf, "ディスクが読み込めません\n");
}

TEST_F(Upload, BinaryReadErrorEndsTheLoadAndIsACriticalError) {
    // The request announces 2500 bytes and 1500 arrive. The unit is still owed 1000, so the load
    // can neither finish nor report success.
    FailingFile file{counting_bytes(1500), 2500};
    std::FILE* fp = keep(failing_reader(&file));
    EXPECT_EQ(comu_load(TransferForm::binary, fp, 0), 0x8000);
    EXPECT_EQ(unit->requests, Lines{"LB2500,0\r\n"});
    EXPECT_EQ(unit->bytes, counting_bytes(1500));
    EXPECT_STREQ(Load_fault,
                 "the file could not be read after 1500 of the 2500 bytes announced: Input/output error");
    EXPECT_EQ(console.console(), stream_console("Load =    1 KByte\r"));
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(Handerr_f, 1);
}

// ---- a file that changes during its load

class ChangingFile : public Upload {
  protected:
    void TearDown() override {
        Load_name[0] = '\0';
        Upload::TearDown();
    }

  public:
    using Upload::make_file;
    // The file, open for reading without a buffer of the stream's own: every byte is read from the
    // file when the load takes it, so that a change made after byte n shows at byte n + 1. Its times
    // are set an hour back, so that a write in the same tick of the system's clock still shows.
    std::FILE* unbuffered(const std::string& bytes) {
        path = make_file("changing", bytes);
        const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), hour_ago, 0), 0);
        std::FILE* fp = keep(std::fopen(path.c_str(), "rb"));
        if (fp != nullptr) std::setvbuf(fp, nullptr, _IONBF, 0);
        return fp;
    }
    // Runs `change` once the unit has taken data item n (a line, a byte) of the upload.
    void after_item(std::size_t n, std::function<void()> change) {
        unit->on_data = [n, change = std::move(change)](std::size_t taken) {
            if (taken == n) change();
        };
    }
    // The file's bytes from `at` on overwritten with as many others, its size as it was.
    void overwrite(std::size_t at, const std::string& bytes) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f << bytes;
    }
    std::string path;
};

const std::string changed = "the file changed during the load: ";

struct ChangeCase {
    const char* name;
    void (*change)(ChangingFile& test);
    std::string fault;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangingBinaryFile : public ChangingFile, public ::testing::WithParamInterface<ChangeCase> {};

// Whatever the change, the unit never gets the announced count: the last two bytes wait until the
// file has been read to its end and is still the one the load began with; the cancel stops the
// unit instead, and the next command finds it at its requests.
TEST_P(ChangingBinaryFile, EndsTheLoadBeforeTheUnitHasItsLastBytes) {
    const ChangeCase& c = GetParam();
    const std::string bytes = counting_bytes(3000);
    std::FILE* fp = unbuffered(bytes);
    std::strcpy(Load_name, path.c_str());
    after_item(100, [this, &c] { c.change(*this); });
    EXPECT_EQ(comu_load(TransferForm::binary, fp, 0), 0x8000);
    EXPECT_EQ(Load_fault, c.fault);
    EXPECT_EQ(unit->requests, Lines{"LB3000,0\r\n"});
    EXPECT_TRUE(unit->bytes.substr(0, 100) == bytes.substr(0, 100));
    EXPECT_GE(unit->bytes.size(), 100u);
    EXPECT_LE(unit->bytes.size(), 2998u);
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(Handerr_f, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangingBinaryFile,
    ::testing::Values(
        // What it grew by would reach the unit as a command that clears buffer RAM.
        ChangeCase{
            "grows",
            [](ChangingFile& t) { std::ofstream(t.path, std::ios::binary | std::ios::app) << "\r\nCL\r\n"; },
            changed + "its size went from 3000 to 3006 bytes"},
        ChangeCase{"shrinks", [](ChangingFile& t) { ASSERT_EQ(::truncate(t.path.c_str(), 1500), 0); },
                   "the file ended after 1500 of the 3000 bytes announced (it shrank during the load)"},
        ChangeCase{"rewritten_in_place",
                   [](ChangingFile& t) { t.overwrite(0, counting_bytes(3000).substr(1)); },
                   changed + "it was written to"},
        ChangeCase{"last_byte_rewritten", [](ChangingFile& t) { t.overwrite(2999, "!"); },
                   changed + "it was written to"},
        ChangeCase{"replaced_under_its_name",
                   [](ChangingFile& t) {
                       const std::string other = t.make_file("other", counting_bytes(3000));
                       ASSERT_EQ(std::rename(other.c_str(), t.path.c_str()), 0);
                   },
                   changed + "its name now stands for another file"},
        ChangeCase{"removed", [](ChangingFile& t) { ASSERT_EQ(::unlink(t.path.c_str()), 0); },
                   changed + "its name was removed"},
        ChangeCase{"made_read_only", [](ChangingFile& t) { ASSERT_EQ(::chmod(t.path.c_str(), 0400), 0); },
                   changed + "its attributes changed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of one byte has no second-to-last: the look comes before its one byte.
TEST_F(ChangingFile, OfOneByteThatStaysLoads) {
    std::FILE* fp = unbuffered("A");
    EXPECT_EQ(comu_load(TransferForm::binary, fp, 0), 0xFD);
    EXPECT_EQ(unit->bytes, "A");
    EXPECT_EQ(console.out(), "OK: Load =    0001 byte\n");
}

TEST_F(ChangingFile, ThatStaysAsItWasLoadsWhole) {
    const std::string bytes = counting_bytes(3000);
    std::FILE* fp = unbuffered(bytes);
    std::strcpy(Load_name, path.c_str());
    EXPECT_EQ(comu_load(TransferForm::binary, fp, 0), 0xFD);
    EXPECT_EQ(unit->bytes, bytes);
    EXPECT_EQ(console.out(), "OK: Load =    3000 byte\n");
    EXPECT_STREQ(Load_fault, "");
}

// Nine data records between the first line and the end record, each line with CR LF.
std::string text_file(bool hex) {
    std::string s = (hex ? data_b : s_head) + "\r\n";
    for (int i = 0; i < 9; ++i) s += (hex ? data_a : s_data) + "\r\n";
    return s + (hex ? eof_record : s_end) + "\r\n";
}

// Where line n of a text file ends, its line end included.
std::size_t end_of_line(const std::string& text, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return at;
}

struct TextChangeCase {
    const char* name;
    void (*change)(ChangingFile& test, const std::string& text);
    std::string (*fault)(const std::string& text);
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const TextChangeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string size_change(std::size_t from, std::size_t to) {
    return changed + "its size went from " + std::to_string(from) + " to " + std::to_string(to) + " bytes";
}

class ChangingTextFile : public ChangingFile,
                         public ::testing::WithParamInterface<std::tuple<TextChangeCase, const char*>> {};

// The unit gets no end record from a text file that changed before it was read to its end record:
// the load ends at once, cancelled.
TEST_P(ChangingTextFile, EndsTheLoadWithoutItsEndRecord) {
    const auto& [c, cmd] = GetParam();
    const bool hex = cmd[1] == 'H';
    const std::string text = text_file(hex);
    std::FILE* fp = unbuffered(text);
    std::strcpy(Load_name, path.c_str());
    after_item(3, [this, &c, &text] { c.change(*this, text); });
    EXPECT_EQ(comu_load(form_of(cmd), fp, 0), 0x8000);
    EXPECT_EQ(Load_fault, c.fault(text));
    ASSERT_FALSE(unit->lines.empty());
    EXPECT_LE(unit->lines.size(), 10u);
    for (const std::string& line : unit->lines) {
        EXPECT_NE(line, eof_record + "\n");
        EXPECT_NE(line.substr(0, 2), "S9");
    }
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_LT(clock.slept_ms(), driver.line_wait);
    EXPECT_EQ(console.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangingTextFile,
    ::testing::Combine(
        ::testing::Values(
            // Cut at a line's end: what is left would pass for a whole file with an end record added.
            TextChangeCase{
                "cut_at_a_line_end",
                [](ChangingFile& t, const std::string& text) {
                    ASSERT_EQ(::truncate(t.path.c_str(), static_cast<off_t>(end_of_line(text, 6))), 0);
                },
                [](const std::string& text) { return size_change(text.size(), end_of_line(text, 6)); }},
            TextChangeCase{"rewritten_in_place",
                           [](ChangingFile& t, const std::string& text) {
                               t.overwrite(end_of_line(text, 6) + 9, std::string(10, 'F'));
                           },
                           [](const std::string&) { return changed + "it was written to"; }},
            TextChangeCase{
                "grows",
                [](ChangingFile& t, const std::string&) {
                    std::ofstream(t.path, std::ios::binary | std::ios::app) << "\r\n";
                },
                [](const std::string& text) { return size_change(text.size(), text.size() + 2); }}),
        ::testing::Values("LH", "LS")),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// Once the unit has answered the end record, the file is read on to its end: a change found there
// leaves no success line (the unit has ended the load itself, and takes no cancel).
TEST_F(ChangingFile, OfTextAfterItsEndRecordIsNoSuccess) {
    std::FILE* fp = unbuffered(data_a + "\n" + eof_record + "\n");
    std::strcpy(Load_name, path.c_str());
    after_item(2, [this] { overwrite(0, ";"); });
    EXPECT_EQ(comu_load(TransferForm::intel_hex, fp, 0), 0x8000);
    EXPECT_EQ(Load_fault, changed + "it was written to");
    EXPECT_EQ(unit->lines, (Lines{data_a + "\n", eof_record + "\n"}));
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(console.out(), "");
}

}  // namespace
