// JSON texts and event lines, and the report in CSV and JSON read back by Python's csv and json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "gang/json.h"
#include "gang/report.h"

namespace gang {
namespace {

using namespace std::chrono;

TEST(Json, StringsAreEscaped) {
    EXPECT_EQ(json_string("plain"), "\"plain\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("\n\r\t\x01\x1f\x7f"), "\"\\n\\r\\t\\u0001\\u001f\\u007f\"");
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // the case would test only "a".
    EXPECT_EQ(json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");
    EXPECT_EQ(json_string("ｺｰﾄﾞ é"), "\"ｺｰﾄﾞ é\"");  // UTF-8 as it is
}

// A byte that cannot be part of valid UTF-8 is replaced by itself and reading goes on at the next
// one, so the overlong pair gives two replacement characters and the surrogate three. In the
// Shift-JIS case only 0x83 is replaced; 0x65 is a plain "e" and stays.
TEST(Json, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    EXPECT_EQ(json_string("\xff"), "\"\\ufffd\"");
    EXPECT_EQ(json_string("a\xc3"), "\"a\\ufffd\"");                      // cut short
    EXPECT_EQ(json_string("\xc0\xaf"), "\"\\ufffd\\ufffd\"");             // overlong
    EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a surrogate
    EXPECT_EQ(json_string("\x83\x65"), "\"\\ufffde\"");                   // Shift-JIS
}

TEST(Json, TimesAreUtcToTheMillisecond) {
    // WallTime{} is the Unix epoch, as the second check shows, so the time is built from Unix
    // seconds, and the 125 ms must appear as .125.
    const WallTime time = WallTime{} + seconds(1714555800) + milliseconds(125);
    EXPECT_EQ(iso_time(time), "2024-05-01T09:30:00.125Z");
    EXPECT_EQ(iso_time(WallTime{}), "1970-01-01T00:00:00.000Z");
}

TEST(Json, EventLinesBeginWithVersionTimeAndEvent) {
    const WallTime time = WallTime{} + seconds(1714555800);
    // The object's own fields follow the three fixed ones in the order they were added. The
    // newline belongs to the result, so that lines can be written one after another; with an empty
    // object no comma is left behind the event.
    EXPECT_EQ(
        event_line("unit_begin", time, JsonObject().text("unit", "bay1").number("round", 2)),
        "{\"v\": 1, \"t\": \"2024-05-01T09:30:00.000Z\", \"event\": \"unit_begin\", \"unit\": \"bay1\", "
        "\"round\": 2}\n");
    EXPECT_EQ(event_line("job_end", time, JsonObject()),
              "{\"v\": 1, \"t\": \"2024-05-01T09:30:00.000Z\", \"event\": \"job_end\"}\n");
}

// Three rows for both report forms: a pass with everything filled in, a failure, and a busy unit
// with hardly anything set. The failed row starts as a copy of the passed one, so its file sum,
// start and duration are the same unless changed here. The busy row shows the defaults: round 1,
// no serial number, a duration of 0.
std::vector<ReportRow> sample_rows() {
    ReportRow passed;
    passed.label = "bay1";
    passed.setting = "sim:optime=0";
    passed.serial = 1000;
    passed.serial_written = true;
    passed.sums = {{"W0,7FFF", 0x1A2B}, {"V0,7FFF", 0x1A2B}};
    // The comma and the quotes in the name make the CSV writer quote the field and double the
    // quotes, and make the JSON writer escape them.
    passed.files = {{"rom,\"1\".bin", 0xCBF43926, 32768}};
    passed.start = WallTime{} + seconds(1714555800);
    passed.duration_s = 12.5;
    ReportRow failed = passed;
    failed.label = "bay2";
    failed.setting = "/dev/ttyUSB0";
    failed.round = 2;
    failed.serial = 1001;
    failed.serial_written = false;
    failed.result = UnitResult::failed;
    failed.failed_command = "V0,7FFF";
    failed.result_code = 0x12;
    failed.result_text = "verify error";
    failed.sums = {};
    ReportRow busy;
    busy.label = "bay3";
    busy.setting = "rfc2217://host:2000";
    busy.result = UnitResult::busy;
    busy.start = passed.start;
    return {passed, failed, busy};
}

// Runs a Python script on the file and gives what it printed.
std::string python(const std::string& script, const std::string& path) {
    // The script stands between single quotes for the shell, so it must not contain one itself;
    // the path is not quoted and must have no blanks.
    const std::string command = "python3 -c '" + script + "' " + path;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A script that raises an exception makes python3 exit with a status other than 0, which fails
    // the test here even if some output was read.
    EXPECT_EQ(::pclose(pipe), 0) << out;
    return out;
}

// Each test writes at most one of the two report names; TearDown unlinks both, and the call for a
// file that was not written has no effect.
class Report : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/gang_report_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        ::unlink((dir_ + "/r.csv").c_str());
        ::unlink((dir_ + "/r.json").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(Report, CsvReadsBackInPythonsCsvModule) {
    const std::string path = dir_ + "/r.csv";
    std::string error;
    // No form is passed to write_report: the ending of the path chooses CSV here and JSON in the
    // next test.
    ASSERT_TRUE(write_report(path, sample_rows(), &error)) << error;
    const std::string out = python(
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1],newline=\"\")))\n"
        "for r in rows: print(\"|\".join(r[k] for k in (\"label\",\"round\",\"serial\",\"serial_written\","
        "\"result\",\"failed_command\",\"result_code\",\"result_text\",\"checksums\",\"file_crc32\","
        "\"start\","
        "\"duration_s\")))",
        path);
    // Values that are not set read back as empty cells, such as the busy unit's serial number and
    // serial_written. Result codes have four digits, so 0x12 is 0012, and several checksums share
    // one cell, parted by "; ".
    EXPECT_EQ(out,
              "bay1|1|1000|yes|passed||||W0,7FFF=1A2B; V0,7FFF=1A2B|rom,\"1\".bin=CBF43926/32768|"
              "2024-05-01T09:30:00.000Z|12.500\n"
              "bay2|2|1001|no|failed|V0,7FFF|0012|verify error||rom,\"1\".bin=CBF43926/32768|"
              "2024-05-01T09:30:00.000Z|12.500\n"
              "bay3|1|||busy||||||2024-05-01T09:30:00.000Z|0.000\n");
}

TEST_F(Report, JsonReadsBackInPythonsJsonModule) {
    const std::string path = dir_ + "/r.json";
    std::string error;
    ASSERT_TRUE(write_report(path, sample_rows(), &error)) << error;
    const std::string out = python(
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "print(d[\"v\"])\n"
        "for r in d[\"rows\"]: print(r[\"label\"], r[\"round\"], r[\"serial\"], r[\"serial_written\"], "
        "r[\"result\"], "
        "r[\"failed_command\"], r[\"result_code\"], r[\"result_text\"], r[\"checksums\"], r[\"file_crc32\"], "
        "r[\"duration_s\"])",
        path);
    // What is an empty cell in CSV is null here (None in Python), but checksums and files without
    // entries are empty lists. Serial numbers and sizes come back as numbers, while sums and
    // result codes stay hexadecimal strings with their leading zeros.
    EXPECT_EQ(
        out,
        "1\n"
        "bay1 1 1000 True passed None None None [{'command': 'W0,7FFF', 'sum': '1A2B'}, {'command': "
        "'V0,7FFF', 'sum': '1A2B'}] [{'file': 'rom,\"1\".bin', 'crc32': 'CBF43926', 'size': 32768}] 12.5\n"
        "bay2 2 1001 False failed V0,7FFF 0012 verify error [] [{'file': 'rom,\"1\".bin', 'crc32': "
        "'CBF43926', 'size': 32768}] 12.5\n"
        "bay3 1 None None busy None None None [] [] 0.0\n");
}

TEST_F(Report, AReportThatCannotBeWrittenLeavesNoFile) {
    std::string error;
    // The directories no/such do not exist, and write_report is expected to fail rather than make
    // them; TearDown would not remove them.
    EXPECT_FALSE(write_report(dir_ + "/no/such/r.csv", sample_rows(), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace gang
