// Download: the save request, records and bytes on the disk exactly as they end up there, the
// progress, clearing and success lines, and every way a save ends (status lines, silence, ESC, a
// full disk), against a scripted unit.
#include "mx40c/chkfil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "mx40c/lfilec.h"
#include "mx40c/serial.h"
#include "support/disk_double.h"
#include "transfer_fixture.h"

namespace {

using namespace transfer_test;
using Lines = std::vector<std::string>;

// Valid Intel HEX, with checksums that fit: the bytes of `rec_a` add up to 88h, and 100h - 88h is
// 78h. `rec_a` and `rec_b` have 43 characters, 45 with CR LF, which is the burst size many tests
// use to hand over one record at a time.
const std::string rec_a = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string rec_b = ":10001000101112131415161718191A1B1C1D1E1F68";
const std::string rec_ext = ":020000040001F9";
const std::string rec_eof = ":00000001FF";
// S-records use the ones' complement instead: 06 + 48 + 44 + 52 is E4h, and FFh - E4h gives the 1B
// at the end.
const std::string s_head = "S00600004844521B";
const std::string s_data = "S1130000000102030405060708090A0B0C0D0E0F74";
const std::string s_count = "S5030001FB";
const std::string s_end = "S9030000FC";

// Blanks over the progress line, then CR to bring the cursor back. The text form "Save = %10d
// line" has 22 characters, so 28 blanks cover it.
const std::string text_clearing = std::string(28, ' ') + "\r";
const std::string binary_clearing = std::string(23, ' ') + "\r";

// Lines as the unit sends them (CR LF) and as the disk holds them (CR LF).
std::string crlf(const Lines& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + "\r\n";
    return s;
}

// The whole progress output of a save that reads `lines` lines, counted from 1. The CR at the end
// of each makes the next one overwrite it on the screen.
std::string save_progress(int lines) {
    std::string s;
    char text[32];
    for (int i = 1; i <= lines; ++i) {
        std::snprintf(text, sizeof text, "Save = %10d line\r", i);
        s += text;
    }
    return s;
}

// The step of 13 is odd, so the first 256 bytes are all different (5, 18, 31 and so on) and a lost
// or doubled byte shows. A shorter result is the beginning of a longer one, which lets the tests
// compare a partly saved file with `counting_bytes` of its length.
std::string counting_bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 13 + 5);
    return s;
}

class Download : public TransferFixture {
  protected:
    // Notes the time of every pause at which the unit handed download bytes over.
    void watch_deliveries() {
        // `left` lives inside the lambda, hence `mutable`. It starts at the largest value, so the
        // first tick counts as a change.
        after_tick = [this, left = static_cast<std::size_t>(-1)](std::uint64_t now) mutable {
            // An unchanged remainder means nothing was handed over at this pause, and the noted
            // time stays.
            if (unit->download_left() == left) return;
            left = unit->download_left();
            last_delivery_ = now;
        };
    }
    // Subtracted from the clock's time at the end of a save, this gives how long the driver waited
    // in silence.
    std::uint64_t last_delivery_ = 0;
    int looks_ = 0;  // the keyboard's looks (the hook is copied for every look)

    // ESC is typed right before the keyboard's n-th look during the stream.
    void escape_at_look(int n) {
        looks_ = 0;
        keyboard.on_empty([this, n] {
            // The equality makes it a single key press: later looks count on but add no further
            // ESC. Keys already waiting do not count, as the hook runs on an empty keyboard.
            if (++looks_ == n) keyboard.push(27);
        });
    }
};

// ---- text forms

TEST_F(Download, IntelHexRecordsAreWrittenOneALineWithCrLf) {
    unit->download = crlf({rec_ext, rec_a, rec_b, rec_eof});
    // 0xFD is the result of a save that worked, in the text forms and in binary.
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0x10000, 0x1001F, 0), 0xFD);
    // The addresses go out in hex without leading zeros, the offset as the third field.
    EXPECT_EQ(unit->requests, Lines{"SH10000,1001F,0\r\n"});
    EXPECT_EQ(output_bytes(), crlf({rec_ext, rec_a, rec_b, rec_eof}));
    EXPECT_EQ(console.out(), "OK: Save =          4 line\n");
    // On success the last progress line is left standing; the blanks that clear it come with
    // failures and breaks.
    EXPECT_EQ(console.console(), cursor_off() + save_progress(4) + cursor_on());
    EXPECT_EQ(console.err(), "");
}

TEST_F(Download, RecordsWithLfAloneAreWrittenWithCrLfToo) {
    // The unit's line end does not decide the file's: LF alone is accepted, and the disk still
    // gets CR LF.
    unit->download = s_head + "\n" + s_data + "\n" + s_end + "\n";
    EXPECT_EQ(comu_save(TransferForm::motorola_s, output(), 0, 0xF, 0x8000), 0xFD);
    EXPECT_EQ(unit->requests, Lines{"SS0,F,8000\r\n"});
    EXPECT_EQ(output_bytes(), crlf({s_head, s_data, s_end}));
    EXPECT_EQ(console.out(), "OK: Save =          3 line\n");
}

TEST_F(Download, EveryRecordOfALongSaveIsCountedAndWritten) {
    Lines records;
    char text[64];
    for (unsigned i = 0; i < 16; ++i) {
        // The address adds i * 16 to the record's sum, so the checksum falls by as much: 68 for
        // the second record, and F8 for i = 8, where the mask takes care of the borrow.
        std::snprintf(text, sizeof text, ":10%04X00000102030405060708090A0B0C0D0E0F%02X", i * 16,
                      (0x78 - i * 16) & 0xFF);
        records.emplace_back(text);
    }
    records.push_back(rec_eof);
    unit->download = crlf(records);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), 0xFD);
    EXPECT_EQ(output_bytes(), crlf(records));
    // Sixteen data records and the end record, which is counted too.
    EXPECT_EQ(console.out(), "OK: Save =         17 line\n");
}

// A stream with the number of records that must reach the disk. Most streams go on after the last
// record, so a save that read too far would write more.
struct EndCase {
    const char* name;
    const char* cmd;
    Lines stream;
    std::size_t written;  // records up to and with the last one
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class LastRecord : public Download, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LastRecord, EndsTheTransferAfterItIsWritten) {
    const EndCase& c = GetParam();
    unit->download = crlf(c.stream);
    EXPECT_EQ(comu_save(form_of(c.cmd), output(), 0, 0xF, 0), 0xFD);
    // Cuts the expected file from the stream itself, with the last record included.
    const Lines written(c.stream.begin(), c.stream.begin() + static_cast<long>(c.written));
    EXPECT_EQ(output_bytes(), crlf(written));
    char success[40];
    std::snprintf(success, sizeof success, "OK: Save = %10zu line\n", c.written);
    EXPECT_EQ(console.out(), success);
}

// The record type alone decides. In Intel HEX that is type 01, even where the record claims ten
// hex bytes of data as in ":1000000100"; type 04 does not end the save. S7, S8 and S9 end a
// Motorola save, while the S5 count is written like data and reading goes on.
INSTANTIATE_TEST_SUITE_P(
    Streams, LastRecord,
    ::testing::Values(EndCase{"hex_end_record", "SH", {rec_a, rec_eof, rec_b}, 2},
                      EndCase{"hex_extended_address_is_no_end", "SH", {rec_ext, rec_a, rec_eof}, 3},
                      EndCase{"hex_type_01_with_data_ends", "SH", {":1000000100", rec_a}, 1},
                      EndCase{"s9", "SS", {s_head, s_data, s_end, s_data}, 3},
                      EndCase{"s8", "SS", {s_head, "S804000000FB", s_data}, 2},
                      EndCase{"s7", "SS", {"S70500000000FA", s_data}, 1},
                      EndCase{"s5_is_no_end", "SS", {s_head, s_data, s_count, s_end}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream breaks off with a line that is no record of the form asked for. `written` counts just
// the records before it.
struct StatusCase {
    const char* name;
    const char* cmd;
    std::string stream;
    std::uint16_t result;
    std::size_t written;  // records on the disk
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusLine : public Download, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLine, InPlaceOfARecordEndsTheTransfer) {
    const StatusCase& c = GetParam();
    unit->download = c.stream;
    EXPECT_EQ(comu_save(form_of(c.cmd), output(), 0, 0xFF, 0), c.result);
    const std::string disk = output_bytes();
    // Each record on the disk ends with one LF, so counting these counts the records.
    EXPECT_EQ(std::count(disk.begin(), disk.end(), '\n'), static_cast<long>(c.written));
    EXPECT_EQ(console.out(), "");
    // The progress is one ahead of the disk, because a line is counted before it is recognized as
    // a status: two records and then "30" give two lines in the file and a progress up to 3.
    EXPECT_EQ(console.console(),
              cursor_off() + save_progress(static_cast<int>(c.written) + 1) + text_clearing + cursor_on());
}

// The status is normally added to 0x3000, so 13 gives 0x3013; 30, the checksum error, is returned
// as plain 0x30. Fields after a colon do not matter, and an empty line counts as status 0. A
// record of the other format is not written but taken for a status as well, giving 0x3010 and
// 0x3001. A 34 that the unit sends of its own accord is 0x3034, unlike the 0x34 of a break made at
// the keyboard.
INSTANTIATE_TEST_SUITE_P(
    Streams, StatusLine,
    ::testing::Values(StatusCase{"no_buffer_access", "SH", "13\r\n", 0x3013, 0},
                      StatusCase{"checksum_error", "SS", "30\r\n", 0x30, 0},
                      StatusCase{"checksum_error_after_records", "SH", crlf({rec_a, rec_b}) + "30\r\n", 0x30,
                                 2},
                      StatusCase{"other_status_with_fields", "SH", crlf({rec_a}) + "20:1,2\r\n", 0x3020, 1},
                      StatusCase{"user_break", "SS", crlf({s_head}) + "34\r\n", 0x3034, 1},
                      StatusCase{"empty_line", "SH", "\r\n" + crlf({rec_a}), 0x3000, 0},
                      StatusCase{"hex_record_in_a_motorola_save", "SS", crlf({rec_a}), 0x3010, 0},
                      StatusCase{"motorola_record_in_a_hex_save", "SH", crlf({s_data}), 0x3001, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, SilenceEndsTheTransferAfterTheDriversWait) {
    // The second record stops after ten characters with no line end, so it is neither counted nor
    // written.
    unit->download = crlf({rec_a}) + rec_b.substr(0, 10);
    watch_deliveries();
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), 0x2000);
    EXPECT_EQ(output_bytes(), crlf({rec_a}));
    EXPECT_EQ(console.console(), cursor_off() + save_progress(1) + text_clearing + cursor_on());
    // Measured from the last bytes handed over and not from the start of the save: the wait begins
    // anew while data comes. Two milliseconds of tolerance allow for the clock's steps.
    EXPECT_NEAR(static_cast<double>(clock.now_ms() - last_delivery_), static_cast<double>(driver.line_wait),
                2);
}

TEST_F(Download, RecordLongerThanTheBufferDoesNotOverflowIt) {
    // 600 characters with the colon, more than either driver takes as one line.
    const std::string line = ":" + std::string(599, 'A');
    unit->download = line + "\r\n" + crlf({rec_eof});
    // Large enough to hand the whole line over in one pause, so the limit is reached by length and
    // not by waiting.
    unit->burst = 1000;
    const std::uint16_t r = comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0);
    if (std::string(driver.name) == "ibm") {
        EXPECT_EQ(r, 0x2000);  // the IBM PC driver's line read fails at its limit
        EXPECT_EQ(output_bytes(), "");
    } else {
        // The PC-9801 driver hands out the first 539 characters as a line, the rest as the next.
        EXPECT_EQ(r, 0x30AA);
        EXPECT_EQ(output_bytes(), line.substr(0, 539) + "\r\n");
    }
}

// ---- ESC and the text cancel

TEST_F(Download, EscapeStopsTheUnitAfterTheRecordJustWritten) {
    unit->download = crlf({rec_a, rec_b, rec_a, rec_b, rec_eof});
    unit->burst = 45;  // a record a pause
    // The first look finds nothing; at the second, two records are on the disk and the save stops
    // there.
    escape_at_look(2);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), 0x34);
    EXPECT_EQ(output_bytes(), crlf({rec_a, rec_b}));
    EXPECT_EQ(unit->escapes, 1);
    // The request and a single ESC; a binary save sends two.
    EXPECT_EQ(unit->sent, "SH0,FF,0\r\n\x1B");
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.console(), cursor_off() + save_progress(2) + text_clearing + cursor_on());
    EXPECT_EQ(rs_len(), 0u);  // nothing of the handshake is left for the next command
}

// An answer to the ESC and the result it must lead to. The answers try out how the search for 34
// treats lines of other kinds.
struct CancelCase {
    const char* name;
    std::string answer;  // everything the unit sends after the ESC
    std::uint16_t result;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeated(const std::string& s, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += s;
    return all;
}

class TextCancel : public Download, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(TextCancel, TakesRecordsInFlightAsDataAndLooksForTheAcknowledgement) {
    const CancelCase& c = GetParam();
    unit->download = crlf({rec_a, rec_b, rec_eof});
    unit->burst = 45;
    // Takes the place of the unit's usual answer to an ESC.
    unit->escape_answer = c.answer;
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), c.result);
    // Records that arrive after the ESC are read past and not written, so the file ends with the
    // one that was complete before it.
    EXPECT_EQ(output_bytes(), crlf({rec_a}));
    EXPECT_EQ(rs_len(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TextCancel,
    ::testing::Values(
        CancelCase{"acknowledged", "34\r\n", 0x34},
        CancelCase{"after_a_record_in_flight", rec_b + "\r\n34\r\n", 0x34},
        CancelCase{"after_the_rest_of_a_record", "0000000102\r\n34\r\n", 0x34},
        CancelCase{"as_the_tenth_line", repeated("10\r\n", 9) + "34\r\n", 0x34},
        // Records still in flight, as many as the 4 KiB a pty holds, are no tries.
        CancelCase{"after_eighty_records_in_flight", repeated(rec_b + "\r\n", 80) + "34\r\n", 0x34},
        CancelCase{"after_motorola_records_in_flight", repeated(s_data + "\r\n", 30) + "34\r\n", 0x34},
        // A status other than 34 is one of the ten tries: the 34 may still follow it.
        CancelCase{"after_nine_other_statuses", repeated("13\r\n", 9) + "34\r\n", 0x34},
        CancelCase{"not_within_ten_other_statuses", repeated("13\r\n", 10) + "34\r\n", 0x13},
        // Ten lines that are neither end the looking; the last status read is the result.
        CancelCase{"not_within_ten_other_lines", "13\r\n" + repeated("?\r\n", 10) + "34\r\n", 0x13},
        CancelCase{"no_status_within_ten_other_lines", repeated("\r\n", 10) + "34\r\n", 0x2000},
        CancelCase{"status_line_longer_than_a_reply", "34                 \r\n", 0x2000},
        CancelCase{"last_line_success_is_no_success", repeated("00\r\n", 10), 0x3000},
        CancelCase{"last_line_quiet_end_is_no_success", "FD\r\n", 0x30FD},
        CancelCase{"unanswered", "", 0x2000}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit that does not answer costs one of the driver's reply waits after the ESC (32.8 s in mxc_ibm,
// the BIOS wait in mxc_nec), as the cancel of an operation does; not ten of them.
TEST_F(Download, UnansweredCancelEndsAfterOneReplyWait) {
    unit->download = crlf({rec_a, rec_eof});
    unit->burst = 15;
    unit->escape_answer = "";
    std::uint64_t escaped_at = 0;
    unit->on_escape = [&] { escaped_at = clock.now_ms(); };
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), 0x2000);
    EXPECT_NEAR(static_cast<double>(clock.now_ms() - escaped_at), static_cast<double>(driver.line_wait), 2);
}

// Records that go on coming after the ESC are thrown away however long they take (here a minute of
// them); the 34 after them is the acknowledgement. A unit that then falls silent has one reply wait
// after its last record.
struct FloodCase {
    const char* name;
    std::string after;  // what the unit says once the records stop
    std::uint16_t result;
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordsAfterTheEscape : public Download, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(RecordsAfterTheEscape, AreThrownAwayHoweverLongTheyTake) {
    const FloodCase& c = GetParam();
    unit->download = crlf({rec_a, rec_b, rec_eof});
    unit->burst = 45;
    unit->escape_answer = "";
    std::uint64_t escaped_at = 0;
    std::uint64_t last_record = 0;
    bool flooding = false;
    unit->on_escape = [&] {
        escaped_at = clock.now_ms();
        flooding = true;
    };
    after_tick = [&](std::uint64_t now) {
        if (!flooding) return;
        if (now - escaped_at < 60000) {
            if (now - last_record >= 5) {
                unit->deliver(rec_b + "\r\n");
                last_record = now;
            }
        } else {
            flooding = false;
            unit->deliver(c.after);
        }
    };
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), c.result);
    EXPECT_EQ(output_bytes(), crlf({rec_a}));
    EXPECT_GE(clock.now_ms() - escaped_at, 60000u);
    if (c.after.empty()) {
        EXPECT_NEAR(static_cast<double>(clock.now_ms() - last_record), static_cast<double>(driver.line_wait),
                    10);
    }
    EXPECT_EQ(rs_len(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, RecordsAfterTheEscape,
                         ::testing::Values(FloodCase{"then_the_acknowledgement", "34\r\n", 0x34},
                                           FloodCase{"then_silence", "", 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A unit that acknowledges the cancel late, once what was on its way has come: the 34 has one of the
// driver's reply waits. 1.5 s is within both programs' waits; 20 s only within mxc_ibm's 32.8 s (mxc_nec
// waits 2 s for a byte, as for every reply). For ESC (a user break) and for a full disk, text and
// binary.
struct LateCase {
    const char* name;
    TransferForm form;
    bool full_disk;  // the cancel of a write that failed, else the operator's ESC
    std::uint64_t late_ms;
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateAcknowledgement : public Download, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAcknowledgement, IsTakenWithinOneReplyWait) {
    const LateCase& c = GetParam();
    const bool binary = c.form == TransferForm::binary;
    unit->download = binary ? counting_bytes(0x2000) : crlf({rec_a, rec_b, rec_a, rec_b, rec_eof});
    unit->burst = binary ? 1024 : 45;
    unit->escape_answer = "";
    std::uint64_t escaped_at = 0;
    bool waiting = false;
    unit->on_escape = [&] {
        if (waiting) return;  // the first ESC counts; the unit answers it late
        escaped_at = clock.now_ms();
        waiting = true;
    };
    after_tick = [&](std::uint64_t now) {
        if (waiting && now - escaped_at >= c.late_ms) {
            waiting = false;
            unit->deliver("34\r\n");
        }
    };
    Disk disk;
    disk.capacity = binary ? 3000 : 100;
    std::FILE* fp = c.full_disk ? keep(disk.open("w")) : output();
    if (c.full_disk) std::setvbuf(fp, nullptr, _IONBF, 0);
    if (!c.full_disk) escape_at_look(1);
    const std::uint16_t acknowledged = c.full_disk ? 0xB000 : 0x34;
    const bool within = c.late_ms < driver.line_wait;
    EXPECT_EQ(comu_save(c.form, fp, 0, binary ? 0x1FFF : 0x4F, 0), within ? acknowledged : 0x2000);
    if (!within) {
        EXPECT_NEAR(static_cast<double>(clock.now_ms() - escaped_at), static_cast<double>(driver.line_wait),
                    150);
    }
    EXPECT_EQ(rs_len(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, LateAcknowledgement,
    ::testing::Values(LateCase{"text_escape_1500_ms", TransferForm::intel_hex, false, 1500},
                      LateCase{"text_full_disk_1500_ms", TransferForm::intel_hex, true, 1500},
                      LateCase{"binary_escape_1500_ms", TransferForm::binary, false, 1500},
                      LateCase{"binary_full_disk_1500_ms", TransferForm::binary, true, 1500},
                      LateCase{"text_escape_20_s", TransferForm::intel_hex, false, 20000},
                      LateCase{"text_full_disk_20_s", TransferForm::intel_hex, true, 20000},
                      LateCase{"binary_escape_20_s", TransferForm::binary, false, 20000},
                      LateCase{"binary_full_disk_20_s", TransferForm::binary, true, 20000}),
    [](const auto& info) { return std::string(info.param.name); });

// The cancel throws away what has come, which may end inside a record: the rest of that record is no
// status, even where it reads like one; the 34 itself still counts.
struct CutCase {
    const char* name;
    std::string answer;  // everything the unit sends after the ESC
    std::uint16_t result;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutRecord : public Download, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutRecord, ItsRestIsData) {
    const CutCase& c = GetParam();
    unit->download = crlf({rec_a, rec_b, rec_eof});
    // After two pauses 60 bytes have come: the 45 of the first record and 15 of the second, which
    // the cancel throws away.
    unit->burst = 30;  // the first record and a part of the second, a pause
    unit->escape_answer = c.answer;
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xFF, 0), c.result);
    EXPECT_EQ(output_bytes(), crlf({rec_a}));
    EXPECT_EQ(rs_len(), 0u);
}

// "1E1F68" is the end of `rec_b`. Read as a status it would give 1E, so the expected 0x2000 shows
// that it was passed over; with a 34 on the next line the result is 0x34 as usual.
INSTANTIATE_TEST_SUITE_P(Answers, CutRecord,
                         ::testing::Values(CutCase{"rest_that_reads_as_a_status", "1E1F68\r\n", 0x2000},
                                           CutCase{"rest_then_the_acknowledgement", "1E1F68\r\n34\r\n", 0x34},
                                           CutCase{"acknowledgement_at_once", "34\r\n", 0x34}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, EscapeWithTheLastRecordIsNoCancel) {
    unit->download = crlf({rec_a, rec_eof});
    unit->burst = 45;  // the end record comes at the second pause
    int ticks = 0;
    after_tick = [&](std::uint64_t) {
        // The key arrives in the same pause as the end record. That record finishes the save
        // before the keyboard is looked at again.
        if (++ticks == 2) keyboard.push(27);
    };
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xF, 0), 0xFD);
    EXPECT_EQ(output_bytes(), crlf({rec_a, rec_eof}));
    EXPECT_EQ(unit->escapes, 0);
    // The ESC is not swallowed: it stays in the keyboard for whoever reads next.
    EXPECT_EQ(keyboard.pending(), 1u);
}

// ---- the disk

TEST_F(Download, FullDiskDuringATextSaveIsDiskFull) {
    Lines records;
    // 400 records of 45 bytes are 18000, far more than the 5000 the disk takes.
    for (int i = 0; i < 400; ++i) records.push_back(i % 2 ? rec_a : rec_b);
    records.push_back(rec_eof);
    unit->download = crlf(records);
    Disk disk;
    disk.capacity = 5000;
    EXPECT_EQ(comu_save(TransferForm::intel_hex, keep(disk.open("w")), 0, 0x18FF, 0), 0xB000);
    // 111 whole records make 4995 bytes, and five characters of the next one still fit.
    EXPECT_EQ(disk.data, crlf(records).substr(0, 5000));  // as far as the disk took it
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_EQ(console.out(), "");
    // Looks at the end of the output alone. The file is buffered, so the full disk shows some
    // records late, and how many progress lines come before that is not what is tested.
    EXPECT_EQ(console.console().substr(console.console().size() - text_clearing.size() - cursor_on().size()),
              text_clearing + cursor_on());
    // A full disk is an ordinary result. The critical error flag is for other write faults,
    // although both return 0xB000.
    EXPECT_EQ(Handerr_f, 0);
}

// The unit has finished, and need not answer an ESC when idle: no cancel, and the full disk at once.
TEST_F(Download, FullDiskFoundWhenTheSaveIsCommittedIsDiskFullWithoutACancel) {
    unit->download = crlf({rec_a, rec_eof});
    // A cancel would go unanswered here and turn the result into 0x2000.
    unit->escape_answer = "";
    // Writes to /dev/full fail for lack of space. The 58 bytes of this save fit in the stream's
    // buffer, so the failure comes out when the buffer is written at the end.
    std::FILE* full = keep(std::fopen("/dev/full", "wb"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(comu_save(TransferForm::intel_hex, full, 0, 0xF, 0), 0xB000);
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(unit->sent, "SH0,F,0\r\n");
    // Hardly any time may pass, which rules out a wait for an acknowledgement.
    EXPECT_LT(clock.slept_ms(), 100u);
    EXPECT_EQ(console.out(), "");  // never a success line
    // Both records were counted before the failure was known, so the progress reaches 2 and is
    // then cleared.
    EXPECT_EQ(console.console(), cursor_off() + save_progress(2) + text_clearing + cursor_on());
}

TEST_F(Download, FullDiskWithoutAcknowledgementGivesTheHandshakesResult) {
    // Parentheses and not braces: 400 copies of one record.
    Lines records(400, rec_a);
    records.push_back(rec_eof);
    unit->download = crlf(records);
    unit->escape_answer = "";
    Disk disk;
    disk.capacity = 5000;
    // The unit still has records to send, so it is cancelled; as it does not answer, the failed
    // handshake outranks the full disk.
    EXPECT_EQ(comu_save(TransferForm::intel_hex, keep(disk.open("w")), 0, 0x18FF, 0), 0x2000);
    EXPECT_EQ(unit->escapes, 1);
    EXPECT_EQ(console.out(), "");
}

// The write of the last record that fails: the unit has sent everything, no cancel.
TEST_F(Download, FullDiskAtTheLastRecordIsDiskFullWithoutACancel) {
    unit->download = crlf({rec_a, rec_b, rec_eof});
    unit->burst = 45;
    Disk disk;
    // Room for two records of 45 bytes and five characters of the end record, so that the last
    // write is the one that fails.
    disk.capacity = 2 * 45 + 5;
    std::FILE* fp = keep(disk.open("w"));
    // Has to come before anything is written to the stream; `setvbuf` is not allowed later.
    std::setvbuf(fp, nullptr, _IONBF, 0);  // each record reaches the disk as it is written
    EXPECT_EQ(comu_save(TransferForm::intel_hex, fp, 0, 0x1F, 0), 0xB000);
    EXPECT_EQ(disk.data, crlf({rec_a, rec_b}) + rec_eof.substr(0, 5));
    EXPECT_EQ(unit->escapes, 0);
}

TEST_F(Download, WriteFaultIsACriticalError) {
    unit->download = crlf({rec_a, rec_eof});
    Disk disk;
    disk.capacity = 0;
    // An I/O error in place of "no space" on the very first byte that goes to the disk.
    disk.err = EIO;
    EXPECT_EQ(comu_save(TransferForm::intel_hex, keep(disk.open("w")), 0, 0xF, 0), 0xB000);
    EXPECT_EQ(Handerr_f, 1);
    // The message waits in the buffer along with the flag; the result alone, 0xB000, does not tell
    // this fault from a full disk.
    EXPECT_STREQ(harderr_buf, "ディスクに書き込めません\n");
}

TEST_F(Download, RequestThatCannotBeSent) {
    unit->fail_after = 0;
    EXPECT_EQ(comu_save(TransferForm::intel_hex, output(), 0, 0xF, 0), 0x1000);
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0xF, 0), 0x1000);
    EXPECT_EQ(output_bytes(), "");
    // The failure comes before the cursor is switched off, so there is nothing to clear or switch
    // back on.
    EXPECT_EQ(console.console(), "");
}

// ---- binary

struct ChunkCase {
    const char* name;
    // The range starts at 0, so the save has `eadd` + 1 bytes.
    std::uint32_t eadd;
    std::vector<int> progress;  // bytes written after each chunk
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class BinaryChunks : public Download, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(BinaryChunks, AreWrittenWholeWithTheCountSoFar) {
    const ChunkCase& c = GetParam();
    const std::string data = counting_bytes(c.eadd + 1);
    unit->download = data;
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, c.eadd, 0x1234), 0xFD);
    char request[32];
    // A binary request has no offset field: the 0x1234 passed above must not appear in it.
    std::snprintf(request, sizeof request, "SB0,%X\r\n", c.eadd);
    EXPECT_EQ(unit->requests, Lines{request});
    EXPECT_EQ(output_bytes(), data);
    std::string progress;
    // Binary counts are printed without padding, unlike the ten columns of the text forms.
    for (int n : c.progress) progress += "Save = " + std::to_string(n) + " byte\r";
    EXPECT_EQ(console.console(), cursor_off() + progress + cursor_on());
    EXPECT_EQ(console.out(), "OK: Save = " + std::to_string(c.eadd + 1) + " byte\n");
}

// A chunk is 2048 bytes. An end address of 7FF fills exactly one; 800 needs a second chunk for a
// single byte, and the count goes from 2048 to 2049.
INSTANTIATE_TEST_SUITE_P(Ranges, BinaryChunks,
                         ::testing::Values(ChunkCase{"one_byte", 0, {1}},
                                           ChunkCase{"one_chunk", 0x7FF, {2048}},
                                           ChunkCase{"a_byte_more", 0x800, {2048, 2049}},
                                           ChunkCase{"four_chunks", 0x1FFF, {2048, 4096, 6144, 8192}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, BinaryBytesAreWrittenUnchanged) {
    std::string every;
    for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
    // CR LF, 1A and 1B would be the first to suffer if the bytes passed through text handling or
    // were taken for control characters.
    every += "\r\n\x1A\x1B";
    unit->download = every;
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0x100,
                        0x100 + static_cast<std::uint32_t>(every.size()) - 1, 0),
              0xFD);
    EXPECT_EQ(output_bytes(), every);
}

TEST_F(Download, RtsIsDownWhileEachChunkIsWritten) {
    unit->download = counting_bytes(0x1000);
    const std::size_t before = unit->rts_log.size();
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0xFFF, 0), 0xFD);
    const std::vector<bool> after(unit->rts_log.begin() + static_cast<long>(before), unit->rts_log.end());
    // 0x1000 bytes are two chunks. RTS goes down and up again once for each, and is raised once
    // more at the end.
    EXPECT_EQ(after, (std::vector<bool>{false, true, false, true, true}));
    EXPECT_TRUE(unit->rts);
}

TEST_F(Download, StreamThatStopsKeepsTheWholeChunksAndEndsAfterTheByteWait) {
    unit->download = counting_bytes(3000);
    watch_deliveries();
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0xFFF, 0), 0x2000);
    // 3000 bytes are one chunk and 952 more; the incomplete chunk is dropped.
    EXPECT_EQ(output_bytes(), counting_bytes(2048));
    EXPECT_EQ(console.console(), cursor_off() + "Save = 2048 byte\r" + binary_clearing + cursor_on());
    EXPECT_EQ(console.out(), "");
    // A binary save gives up after the byte wait, where a text save uses the line wait.
    EXPECT_NEAR(static_cast<double>(clock.now_ms() - last_delivery_), static_cast<double>(driver.byte_wait),
                2);
    // RTS must be up after a failure as well, or the unit could not send to the next command.
    EXPECT_TRUE(unit->rts);
}

TEST_F(Download, RefusalOfABinarySaveIsTakenAsDataAndEndsInSilence) {
    // Raw data has no form that would set a status apart, so these four bytes count towards the
    // 256 expected, and the save ends when the rest does not come.
    unit->download = "13\r\n";
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0xFF, 0), 0x2000);
    EXPECT_EQ(output_bytes(), "");  // not a whole chunk
}

TEST_F(Download, FullDiskDuringABinarySaveIsDiskFull) {
    unit->download = counting_bytes(0x2000);
    std::vector<bool> rts_at_escape;
    std::vector<std::uint64_t> escape_times;
    // Notes at each ESC whether RTS was up, and the time: with RTS down the unit's answer would be
    // held back.
    unit->on_escape = [&] {
        rts_at_escape.push_back(unit->rts);
        escape_times.push_back(clock.now_ms());
    };
    Disk disk;
    // The first chunk fits; of the second, 952 bytes are taken before the disk is full.
    disk.capacity = 3000;
    EXPECT_EQ(comu_save(TransferForm::binary, keep(disk.open("w")), 0, 0x1FFF, 0), 0xB000);
    EXPECT_EQ(disk.data, counting_bytes(3000));  // as far as the disk took it
    // A binary save is cancelled with two ESC characters, at least 100 ms apart as checked below.
    EXPECT_EQ(unit->sent, "SB0,1FFF\r\n\x1B\x1B");
    EXPECT_EQ(rts_at_escape, (std::vector<bool>{true, true}));  // raised before the handshake
    ASSERT_EQ(escape_times.size(), 2u);
    EXPECT_GE(escape_times[1] - escape_times[0], 100u);
    // The second chunk was not written whole, so the count stays at 2048.
    EXPECT_EQ(console.console(), cursor_off() + "Save = 2048 byte\r" + binary_clearing + cursor_on());
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_TRUE(unit->rts);
}

TEST_F(Download, FullDiskOnTheFirstChunk) {
    unit->download = counting_bytes(0x1000);
    std::FILE* full = keep(std::fopen("/dev/full", "wb"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(comu_save(TransferForm::binary, full, 0, 0xFFF, 0), 0xB000);
    EXPECT_EQ(unit->escapes, 2);
    // No progress line at all: the count is shown after a chunk has been written.
    EXPECT_EQ(console.console(), cursor_off() + binary_clearing + cursor_on());
}

// The unit has sent every byte when the only chunk fails to go to the disk: no cancel.
TEST_F(Download, FullDiskOnTheLastChunkIsDiskFullWithoutACancel) {
    unit->download = counting_bytes(0x800);
    // If a cancel were tried, it would get no answer and the result would be 0x2000 instead of
    // 0xB000.
    unit->escape_answer = "";
    std::FILE* full = keep(std::fopen("/dev/full", "wb"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(comu_save(TransferForm::binary, full, 0, 0x7FF, 0), 0xB000);
    EXPECT_EQ(unit->escapes, 0);
    EXPECT_EQ(console.console(), cursor_off() + binary_clearing + cursor_on());
}

TEST_F(Download, EscapeDuringABinarySave) {
    unit->download = counting_bytes(0x2000);
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0x1FFF, 0), 0x34);
    // The first look comes after the first chunk is written but before its count is shown, which
    // is why the file has 2048 bytes and the console no progress line.
    EXPECT_EQ(output_bytes(), counting_bytes(2048));
    EXPECT_EQ(unit->escapes, 2);
    EXPECT_EQ(unit->sent, "SB0,1FFF\r\n\x1B\x1B");
    EXPECT_EQ(console.console(), cursor_off() + binary_clearing + cursor_on());
    EXPECT_EQ(rs_len(), 0u);
}

TEST_F(Download, EscapeAfterTheLastChunkIsStillAUserBreak) {
    unit->download = counting_bytes(0x800);
    escape_at_look(1);
    // Unlike the end record of a text save, the last chunk does not end the save before the key is
    // looked at: the file is complete and the result is still the break.
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0x7FF, 0), 0x34);
    EXPECT_EQ(output_bytes(), counting_bytes(0x800));
}

TEST_F(Download, BinaryCancelUnansweredIsAReplyFailure) {
    unit->download = counting_bytes(0x1000);
    unit->escape_answer = "";
    escape_at_look(1);
    // As with the text forms, a missing acknowledgement hides the user's break behind 0x2000.
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0xFFF, 0), 0x2000);
    EXPECT_TRUE(unit->rts);
}

// The raw bytes still on their way after the two ESCs (the 4 KiB an adapter holds take 4.3 s at
// 9600 bit/s; here 10 s of them, line ends among them) are data, not tries; the 34 after them counts.
// Once the line has been quiet, a line that is not the 34 is one of the ten tries again.
struct RawCase {
    const char* name;
    std::string after;  // what the unit says once the bytes stop, after a quiet second and a half
    std::uint16_t result;
};

void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class RawBytesAfterTheCancel : public Download, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawBytesAfterTheCancel, AreData) {
    const RawCase& c = GetParam();
    unit->download = counting_bytes(0x2000);
    unit->burst = 1024;
    unit->escape_answer = "";
    std::uint64_t escaped_at = 0;
    std::uint64_t last = 0;
    int escapes = 0;
    const std::string flood = counting_bytes(256);
    unit->on_escape = [&] {
        if (++escapes == 1) escaped_at = clock.now_ms();
    };
    after_tick = [&](std::uint64_t now) {
        if (escapes < 2) return;
        if (now - escaped_at < 10000) {
            if (now - last >= 20) {
                unit->deliver(flood);
                last = now;
            }
        } else if (now - last >= 1500 && !c.after.empty()) {
            unit->deliver(c.after);
            escapes = 0;
        }
    };
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0x1FFF, 0), c.result);
    EXPECT_EQ(output_bytes(), counting_bytes(2048));
    EXPECT_GE(clock.now_ms() - escaped_at, 10000u);
    EXPECT_EQ(rs_len(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, RawBytesAfterTheCancel,
                         ::testing::Values(RawCase{"then_the_acknowledgement", "34\r\n", 0x34},
                                           RawCase{"then_nine_other_lines_and_the_acknowledgement",
                                                   repeated("?\r\n", 9) + "34\r\n", 0x34},
                                           RawCase{"then_ten_other_lines", repeated("?\r\n", 10) + "34\r\n",
                                                   0x2000},
                                           RawCase{"then_silence", "", 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, CancelOfABinarySaveTakesTheSecondAnswer) {
    unit->download = counting_bytes(0x1000);
    unit->escape_answer = "34\r\n";
    int escapes = 0;
    // The answer is chosen anew at each ESC. If the first one were read, its 00 would keep the
    // result from being 0x34.
    unit->on_escape = [&] {
        // The first answer is thrown away; only one to the second ESC is read.
        unit->escape_answer = ++escapes == 1 ? "00\r\n" : "34\r\n";
    };
    escape_at_look(1);
    EXPECT_EQ(comu_save(TransferForm::binary, output(), 0, 0xFFF, 0), 0x34);
}

}  // namespace
