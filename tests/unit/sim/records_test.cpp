// Intel HEX and Motorola S records: single lines, extended addresses, files made by srec_cat, our
// output read back by srec_cat, and round trips through our own readers.
#include "sim/records.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using sim::IhexReader;
using sim::Record;
using sim::RecordFormat;
using sim::RecordStatus;
using sim::SaveStream;
using sim::SrecReader;
using sim::whole_record;
using Bytes = std::vector<std::uint8_t>;
using Kind = Record::Kind;
// Every byte stored, in the order of storing, with its address.
using Image = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

// Drives IhexReader, SrecReader, SaveStream and whole_record through a few shared helpers. load
// passes a text line by line to one reader and gathers the stored bytes as an Image, save drains a
// SaveStream into a text, and pattern and image_of supply the input and the expected Image. The
// save_cases table serves three tests, so a row added there runs in all of them. A reader carries
// the extended address from line to line, so one reader must see a whole text and the next text
// needs a fresh or reset one. The WithSrecord tests run srec_cat and srec_info through the shell.
const char* status_name(RecordStatus s) {
    switch (s) {
        case RecordStatus::ok:
            return "ok";
        case RecordStatus::bad_checksum:
            return "bad_checksum";
        case RecordStatus::not_a_record:
            return "not_a_record";
    }
    return "?";
}

// Splits at LF only, so a CR stays at the end of its line: "a\r\nb\r\n" gives "a\r" and "b\r",
// with no empty line after the last LF. Callers that want the bare record take the CR off
// themselves.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a load makes of a whole text: the bytes stored, and the first failing line (1-based, 0: none).
struct Load {
    Image image;
    std::size_t failed_line = 0;
    // Has a meaning only when failed_line is not 0; otherwise it stays ok.
    RecordStatus failure = RecordStatus::ok;
    // Set by an end record. A text that fails or runs out before one leaves it false, which is how
    // a cut-off file shows.
    bool ended = false;
};

// One reader sees all the lines, since an extended address set by one line applies to those after
// it. Reading stops at the end record or at the first line that is refused, and the bytes stored
// up to then are kept.
Load load(RecordFormat format, const std::string& text) {
    Load result;
    IhexReader intel;
    SrecReader motorola;
    const auto lines = split_lines(text);
    for (std::size_t n = 0; n < lines.size() && !result.ended; ++n) {
        Record record;
        const RecordStatus status =
            format == RecordFormat::intel ? intel.read(lines[n], record) : motorola.read(lines[n], record);
        if (status != RecordStatus::ok) {
            // n counts from 0 and failed_line from 1, which leaves 0 free to mean that no line
            // failed.
            result.failed_line = n + 1;
            result.failure = status;
            break;
        }
        if (record.kind == Kind::end) result.ended = true;
        // End and ignored records carry no data, as the single-line tests require, so this adds
        // nothing for them. The address comes from address_of and not from address + i, because
        // under a segment address the bytes wrap within 64 KiB.
        for (std::size_t i = 0; i < record.data.size(); ++i)
            result.image.emplace_back(record.address_of(i), record.data[i]);
    }
    return result;
}

// A fixed linear congruential sequence, so each run sees the same bytes and a shorter pattern is
// the beginning of a longer one. The unsigned product wraps modulo 2 to the 32nd, which is
// intended. The byte is taken from bit 16 up because the lowest bits of such a sequence repeat
// after a few steps.
Bytes pattern(std::size_t n) {
    Bytes bytes(n);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// The Image a faultless load gives: ascending addresses in the order of storing. The comparison is
// of the whole sequence, so the right bytes stored in another order would not match.
Image image_of(std::uint32_t first, const Bytes& bytes) {
    Image image;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        image.emplace_back(first + static_cast<std::uint32_t>(i), bytes[i]);
    return image;
}

// Announces the full size to the stream and lets next append record after record until it returns
// false. The range must end within 32 bits, which is not checked here; the callers' tables keep to
// it.
std::string save(RecordFormat format, std::uint32_t first, const Bytes& bytes) {
    SaveStream stream(format, first, bytes.size());
    std::string text;
    while (stream.next(bytes, text)) {
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Single lines

struct LineCase {
    const char* name;
    std::string line;
    RecordStatus status;
    // Refused lines are expected to leave Kind::ignore here, so that a caller who overlooks the
    // status still finds nothing to store.
    Kind kind;
    // Compared for data records alone; the other rows just hold 0.
    std::uint32_t address;
    Bytes data;
};

// Compares one reading with its row. The statuses go through status_name so that a failure prints
// a word and not a number, and the kinds are cast to int so that they print as plain numbers.
void check_line(const LineCase& c, RecordStatus status, const Record& r) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(status_name(status), status_name(c.status));
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind));
    if (c.kind == Kind::data) {
        EXPECT_EQ(r.address, c.address);
    }
    EXPECT_EQ(r.data, c.data);
}

TEST(IhexReader, SingleLines) {
    // The checksum brings the sum of all bytes to 0 modulo 256: 03+00+30+00+02+33+7A is E2, so 1E
    // follows. The rows with a wrong count, an unknown type or an address of the wrong size have a
    // correct checksum, so it is the form that must be refused. They must answer not_a_record, not
    // bad_checksum.
    const LineCase cases[] = {
        {"data", ":0300300002337A1E", RecordStatus::ok, Kind::data, 0x30, {0x02, 0x33, 0x7A}},
        {"lower case digits", ":0300300002337a1e", RecordStatus::ok, Kind::data, 0x30, {0x02, 0x33, 0x7A}},
        {"blanks and CR LF around",
         " \t:0300300002337A1E \r\n",
         RecordStatus::ok,
         Kind::data,
         0x30,
         {0x02, 0x33, 0x7A}},
        {"LF only", ":0300300002337A1E\n", RecordStatus::ok, Kind::data, 0x30, {0x02, 0x33, 0x7A}},
        {"no data bytes", ":00001000F0", RecordStatus::ok, Kind::data, 0x10, {}},
        {"end", ":00000001FF", RecordStatus::ok, Kind::end, 0, {}},
        {"end with an address", ":00123401B9", RecordStatus::ok, Kind::end, 0, {}},
        {"start segment address", ":0400000300001000E9", RecordStatus::ok, Kind::ignore, 0, {}},
        {"start linear address", ":040000050000CD002A", RecordStatus::ok, Kind::ignore, 0, {}},
        {"blank line", "  \r\n", RecordStatus::ok, Kind::ignore, 0, {}},
        {"empty line", "", RecordStatus::ok, Kind::ignore, 0, {}},
        {"bad checksum", ":0300300002337A1F", RecordStatus::bad_checksum, Kind::ignore, 0, {}},
        {"no colon", "0300300002337A1E", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"text", "hello", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"colon alone", ":", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"odd digit count", ":0300300002337A1", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"not a hex digit", ":03003000G2337A1E", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"blank inside", ":03003000 02337A1E", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"count above length", ":0400300002337A1D", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"count below length", ":0200300002337A1F", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"too short for a record", ":00000001", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"unknown type 06", ":00000006FA", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"segment address of one byte", ":0100000210ED", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"linear address of three bytes",
         ":03000004000100F8",
         RecordStatus::not_a_record,
         Kind::ignore,
         0,
         {}},
        {"a Motorola record", "S1060030AABBCC98", RecordStatus::not_a_record, Kind::ignore, 0, {}},
    };
    for (const auto& c : cases) {
        // A new reader for each row, so that no extended address can reach the next one.
        IhexReader reader;
        Record r;
        r.data = {0xEE};  // a failed read must not leave old data behind
        const RecordStatus status = reader.read(c.line, r);
        check_line(c, status, r);
    }
}

TEST(SrecReader, SingleLines) {
    // The count covers address, data and checksum, so S1 with three data bytes has 2+3+1 = 06. The
    // checksum is the ones' complement of the sum's low byte: 06+00+30+AA+BB+CC is 267, and 67
    // inverted is 98. S2 with a count of 03 has no room for its three address bytes and the
    // checksum, so it is refused though its digits are all there.
    const LineCase cases[] = {
        {"S1 data", "S1060030AABBCC98", RecordStatus::ok, Kind::data, 0x30, {0xAA, 0xBB, 0xCC}},
        {"S2 data", "S206012345AABB2B", RecordStatus::ok, Kind::data, 0x12345, {0xAA, 0xBB}},
        {"S3 data", "S3061234567801E4", RecordStatus::ok, Kind::data, 0x12345678, {0x01}},
        {"S1 without data", "S1030030CC", RecordStatus::ok, Kind::data, 0x30, {}},
        {"lower case", "s1060030aabbcc98", RecordStatus::ok, Kind::data, 0x30, {0xAA, 0xBB, 0xCC}},
        {"blanks and CR LF around",
         "  S1060030AABBCC98\t\r\n",
         RecordStatus::ok,
         Kind::data,
         0x30,
         {0xAA, 0xBB, 0xCC}},
        {"S0 header", "S00600004844521B", RecordStatus::ok, Kind::ignore, 0, {}},
        {"S5 count", "S5030003F9", RecordStatus::ok, Kind::ignore, 0, {}},
        {"S6 count", "S604000003F8", RecordStatus::ok, Kind::ignore, 0, {}},
        {"S7 end", "S70500000000FA", RecordStatus::ok, Kind::end, 0, {}},
        {"S8 end", "S804000000FB", RecordStatus::ok, Kind::end, 0, {}},
        {"S9 end", "S9030000FC", RecordStatus::ok, Kind::end, 0, {}},
        {"S9 end with an address", "S9031234B6", RecordStatus::ok, Kind::end, 0, {}},
        {"blank line", " \r\n", RecordStatus::ok, Kind::ignore, 0, {}},
        {"bad checksum", "S1060030AABBCC99", RecordStatus::bad_checksum, Kind::ignore, 0, {}},
        {"reserved S4", "S4030000FC", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"type not a digit", "SX030000FC", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"S alone", "S", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"type without count", "S1", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"count above length", "S1070030AABBCC97", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"count below length", "S1050030AABBCC99", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"count too small for the address", "S2030000FC", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"odd digit count", "S1060030AABBCC9", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"not a hex digit", "S1060030AABBCG98", RecordStatus::not_a_record, Kind::ignore, 0, {}},
        {"an Intel record", ":0300300002337A1E", RecordStatus::not_a_record, Kind::ignore, 0, {}},
    };
    for (const auto& c : cases) {
        SrecReader reader;
        Record r;
        // A leftover byte that the reader has to clear, for refused and ignored lines too.
        r.data = {0xEE};
        const RecordStatus status = reader.read(c.line, r);
        check_line(c, status, r);
    }
}

// ---------------------------------------------------------------------------------------------
// Extended addresses carried from line to line

struct SequenceCase {
    const char* name;
    std::vector<std::string> lines;        // the last one is a data record
    // Holds one address for each byte of the last line and not just the first, since the wrap
    // falls inside a record.
    std::vector<std::uint32_t> addresses;  // where its bytes go, in order
};

TEST(IhexReader, ExtendedAddresses) {
    // A linear address supplies the upper 16 bits: 0001 and 0030 give 10030. A segment address is
    // multiplied by 16: 1234 gives 12340, and with 0030 that is 12370. They differ past FFFF: from
    // FFFE the segment bytes go to 2233E, 2233F and then back to 12340, while the linear ones run
    // on from 1FFFF to 20000.
    const SequenceCase cases[] = {
        {"no extended address", {":0300300002337A1E"}, {0x30, 0x31, 0x32}},
        {"linear", {":020000040001F9", ":0300300002337A1E"}, {0x10030, 0x10031, 0x10032}},
        {"segment", {":020000021234B6", ":0300300002337A1E"}, {0x12370, 0x12371, 0x12372}},
        {"segment wraps within 64 KiB",
         {":020000021234B6", ":04FFFE001122334455"},
         {0x2233E, 0x2233F, 0x12340, 0x12341}},
        {"linear runs on past 64 KiB",
         {":020000040001F9", ":04FFFE001122334455"},
         {0x1FFFE, 0x1FFFF, 0x20000, 0x20001}},
        {"linear wraps at 4 GiB", {":02000004FFFFFC", ":04FFFE001122334455"}, {0xFFFFFFFE, 0xFFFFFFFF, 0, 1}},
        {"segment replaces linear",
         {":020000040001F9", ":020000021234B6", ":0300300002337A1E"},
         {0x12370, 0x12371, 0x12372}},
        {"linear replaces segment",
         {":020000021234B6", ":020000040001F9", ":04FFFE001122334455"},
         {0x1FFFE, 0x1FFFF, 0x20000, 0x20001}},
        {"kept across other records",
         {":020000040001F9", ":0300300002337A1E", ":040000050000CD002A", ":00001000F0", ":0300300002337A1E"},
         {0x10030, 0x10031, 0x10032}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IhexReader reader;
        Record r;
        // The same Record is filled again by each line, so after the loop it holds the last one,
        // the data record whose addresses are checked.
        for (const auto& line : c.lines) ASSERT_EQ(reader.read(line, r), RecordStatus::ok) << line;
        ASSERT_EQ(r.kind, Kind::data);
        ASSERT_EQ(r.data.size(), c.addresses.size());
        for (std::size_t i = 0; i < c.addresses.size(); ++i) EXPECT_EQ(r.address_of(i), c.addresses[i]) << i;
    }
}

TEST(IhexReader, ResetForgetsTheExtendedAddress) {
    IhexReader reader;
    Record r;
    ASSERT_EQ(reader.read(":020000040001F9", r), RecordStatus::ok);
    reader.reset();
    ASSERT_EQ(reader.read(":0300300002337A1E", r), RecordStatus::ok);
    // Had the upper address 0001 survived the reset, this would be 0x10030.
    EXPECT_EQ(r.address, 0x30u);
}

// ---------------------------------------------------------------------------------------------
// srecord's tools as the outside party

class WithSrecord : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp writes the folder's real name over the X's in
        // place, so dir_ is taken from templ only after the call.
        std::string templ = std::string(base && *base ? base : "/tmp") + "/mx40-records-XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form does not throw, so a folder that cannot be removed does not fail a
        // test that has passed.
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const std::string& content) const {
        // Binary mode, here and in read, keeps each CR and LF as it is, which matters because line
        // ends are part of what is tested.
        std::ofstream out(path(name), std::ios::binary);
        out << content;
        ASSERT_TRUE(out.good());
    }
    // A file that cannot be opened reads as an empty string.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Runs a srecord tool in the temporary folder; its standard error lands in `stderr_text`.
    int run(const std::string& command) {
        // The redirection is appended at the end, so in a command with several parts it belongs to
        // the last one. The quotes keep a folder name with blanks in one piece.
        const std::string full = "cd '" + dir_.string() + "' && " + command + " 2>stderr.txt";
        const int status = std::system(full.c_str());
        // Read back before returning, so a failed assertion on the exit code can print what the
        // tool said.
        stderr_text = read("stderr.txt");
        // std::system returns a wait status, not an exit code, so it is unpacked first. A tool
        // ended by a signal gives -1, and one the shell cannot find gives the shell's 127; both
        // fail the tests' comparison with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Replaced at each run, so it speaks of the latest command only.
    std::string stderr_text;

  private:
    std::filesystem::path dir_;
};

struct MadeBySrecCat {
    const char* name;
    RecordFormat format;
    std::uint32_t first;
    std::size_t count;
    // Pasted into the shell command as it stands, after the output file's name.
    const char* output;  // srec_cat's output format options
};

// The starts and sizes are chosen to cross the borders named: 1FF80 plus 600 bytes ends at 201D7,
// and 7FF00 plus 1000 bytes at 802E7. The long records try the count byte near its limit: 255 data
// bytes for Intel, and 250 for Motorola, whose count also takes in the address and checksum, at
// most 4 + 1 more. A new row needs a data record on its fourth line, because StopsAtADamagedLine
// damages that line.
const MadeBySrecCat made_by_srec_cat[] = {
    {"Intel 16-bit addresses", RecordFormat::intel, 0x0100, 4096, "-intel --address-length=2"},
    {"Intel segments across 64 KiB", RecordFormat::intel, 0x1FF80, 600, "-intel --address-length=3"},
    {"Intel linear across 512 KiB", RecordFormat::intel, 0x7FF00, 1000, "-intel --address-length=4"},
    {"Intel linear high", RecordFormat::intel, 0x12345600, 300, "-intel"},
    {"Intel 255-byte records, CR LF", RecordFormat::intel, 0, 2000,
     "-intel -obs=255 --line-termination=crlf"},
    {"Motorola S1", RecordFormat::motorola, 0x0100, 4096, "-motorola --address-length=2"},
    {"Motorola S2 across 64 KiB", RecordFormat::motorola, 0x1FF80, 600, "-motorola --address-length=3"},
    {"Motorola S3", RecordFormat::motorola, 0x12345600, 300, "-motorola --address-length=4"},
    {"Motorola 250-byte records, CR LF", RecordFormat::motorola, 0, 2000,
     "-motorola -obs=250 --line-termination=crlf"},
};

// Reads in.bin and writes made, so the caller must have written in.bin first. The start address
// makes srec_cat close a Motorola file with an end record, without which the check of ended would
// fail.
std::string srec_cat_making(const MadeBySrecCat& c) {
    std::ostringstream command;
    command << "srec_cat in.bin -binary -offset 0x" << std::hex << c.first
            << " -execution-start-address=0 -o made " << c.output;
    return command.str();
}

TEST_F(WithSrecord, ReadsWhatSrecCatWrites) {
    for (const auto& c : made_by_srec_cat) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = pattern(c.count);
        write("in.bin", std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(run(srec_cat_making(c)), 0) << stderr_text;
        const Load got = load(c.format, read("made"));
        EXPECT_EQ(got.failed_line, 0u) << status_name(got.failure);
        EXPECT_TRUE(got.ended);
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of address and
        // byte pairs.
        EXPECT_TRUE(got.image == image_of(c.first, bytes));
    }
}

// A file with one damaged line: the load stops at that line with the right failure.
TEST_F(WithSrecord, StopsAtADamagedLine) {
    struct Damage {
        const char* name;
        RecordStatus failure;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*apply)(std::string& line);
    };
    // Index 12 falls in the data of each form made here: data starts at index 9 in an Intel line
    // and at 8, 10 or 12 in S1, S2 and S3. One changed digit shifts the sum by 1 to 15, or by 16
    // times that, so it cannot cancel out modulo 256. Losing digits breaks the match between count
    // and length, which is reported before any checksum.
    const Damage damages[] = {
        {"checksum digit changed", RecordStatus::bad_checksum,
         [](std::string& line) { line.back() = line.back() == '0' ? '1' : '0'; }},
        {"data digit changed", RecordStatus::bad_checksum,
         [](std::string& line) { line[12] = line[12] == 'A' ? 'B' : 'A'; }},
        {"replaced by text", RecordStatus::not_a_record, [](std::string& line) { line = "not a record"; }},
        {"last digit lost", RecordStatus::not_a_record, [](std::string& line) { line.pop_back(); }},
        {"two digits lost", RecordStatus::not_a_record,
         [](std::string& line) { line.resize(line.size() - 2); }},
    };
    const std::size_t damaged_line = 4;  // a data record in every file
    for (const auto& c : made_by_srec_cat) {
        const Bytes bytes = pattern(c.count);
        write("in.bin", std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(run(srec_cat_making(c)), 0) << stderr_text;
        const auto lines = split_lines(read("made"));
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(c.name) + ", " + d.name);
            // A fresh copy for each kind of damage, so that just one line is wrong at a time.
            auto damaged = lines;
            std::string& line = damaged[damaged_line - 1];
            // The CR has to go first: otherwise the damage at the end of a line would hit the CR,
            // and "last digit lost" would leave a whole record.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            d.apply(line);
            std::string text;
            for (const auto& l : damaged) text += l + "\n";
            const Load got = load(c.format, text);
            EXPECT_EQ(got.failed_line, damaged_line);
            EXPECT_STREQ(status_name(got.failure), status_name(d.failure));
        }
    }
}

struct SaveCase {
    const char* name;
    RecordFormat format;
    std::uint32_t first;
    // first + count must not pass 2 to the 32nd, since save hands both to the stream unchecked.
    // The rows at FFFFFFE5 with 27 bytes reach exactly that limit.
    std::size_t count;
};

// The rows sit on the borders where the output changes form. From 7, 37 bytes split into records
// of 9, 16 and 12, because records end at 16-byte boundaries. FFFF is the last address that S1 can
// hold, and FFFFF9 plus 20 bytes passes the last one for S2.
const SaveCase save_cases[] = {
    {"Intel single byte at 0", RecordFormat::intel, 0, 1},
    {"Intel whole 64 KiB", RecordFormat::intel, 0, 0x10000},
    {"Intel unaligned across 16-byte boundaries", RecordFormat::intel, 0x7, 37},
    {"Intel across 64 KiB", RecordFormat::intel, 0xFFF3, 40},
    {"Intel whole buffer RAM at an offset", RecordFormat::intel, 0x8000, 0x80000},
    {"Intel at the top of 4 GiB", RecordFormat::intel, 0xFFFFFFE5, 27},
    {"Motorola single byte at FFFF", RecordFormat::motorola, 0xFFFF, 1},
    {"Motorola S2 across 64 KiB", RecordFormat::motorola, 0xFFF3, 40},
    {"Motorola S2 whole buffer RAM", RecordFormat::motorola, 0, 0x80000},
    {"Motorola S3 across 16 MiB", RecordFormat::motorola, 0xFFFFF9, 20},
    {"Motorola at the top of 4 GiB", RecordFormat::motorola, 0xFFFFFFE5, 27},
};

// srec_cat reads our output without a warning and finds exactly our bytes at exactly our addresses.
TEST_F(WithSrecord, SrecCatReadsWhatWeWrite) {
    for (const auto& c : save_cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = pattern(c.count);
        write("ours", save(c.format, c.first, bytes));
        std::ostringstream command;
        // The negative offset moves the data down to address 0, so that back.bin holds just the
        // saved bytes with no gap before them. A wrong address in our records would shift the
        // bytes and fail the comparison.
        command << "srec_cat ours " << (c.format == RecordFormat::intel ? "-intel" : "-motorola")
                << " -offset -0x" << std::hex << c.first << " -o back.bin -binary";
        ASSERT_EQ(run(command.str()), 0) << stderr_text;
        // A warning need not change the exit code, so the empty error text is a check of its own.
        EXPECT_EQ(stderr_text, "");
        const std::string back = read("back.bin");
        EXPECT_TRUE(back == std::string(bytes.begin(), bytes.end())) << back.size() << " bytes back";
    }
}

TEST_F(WithSrecord, SrecInfoSeesOurHeaderAndRange) {
    // 20 (hexadecimal) bytes from 1FFF0 end at 2000F, past FFFF, so the save uses S2 records and
    // an S8 end, whose zero address appears as the start address below.
    write("ours", save(RecordFormat::motorola, 0x1FFF0, pattern(0x20)));
    // The standard output goes to info.txt here, while run adds the redirection of the error
    // output behind it.
    ASSERT_EQ(run("srec_info ours -motorola > info.txt"), 0) << stderr_text;
    EXPECT_EQ(read("info.txt"),
              "Format: Motorola S-Record\n"
              "Header: \"MX40\"\n"
              "Execution Start Address: 00000000\n"
              "Data:   01FFF0 - 02000F\n");
}

// ---------------------------------------------------------------------------------------------
// Exact output

struct ExactCase {
    const char* name;
    RecordFormat format;
    std::uint32_t first;
    Bytes bytes;
    std::string text;
};

TEST(SaveStream, WritesExactRecords) {
    // From 0E, three bytes become two records, 0E to 0F and then 10, because a record stops at a
    // 16-byte boundary. A type 04 record appears when the upper 16 bits change, counting from 0,
    // so the save at 0E has none and the one at 1FFFF has two. The Motorola header comes before
    // the data in each save, and both formats end their lines with CR LF.
    const ExactCase cases[] = {
        {"Intel split at a 16-byte boundary",
         RecordFormat::intel,
         0xE,
         {0xAA, 0xBB, 0xCC},
         ":02000E00AABB8B\r\n:01001000CC23\r\n:00000001FF\r\n"},
        {"Intel type 04 before the first record and at the change",
         RecordFormat::intel,
         0x1FFFF,
         {0x01, 0x02},
         ":020000040001F9\r\n:01FFFF000100\r\n:020000040002F8\r\n:0100000002FD\r\n:00000001FF\r\n"},
        {"Intel full record under a type 04",
         RecordFormat::intel,
         0x7FFF0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         ":020000040007F3\r\n:10FFF000000102030405060708090A0B0C0D0E0F89\r\n:00000001FF\r\n"},
        {"Motorola S1 and S9",
         RecordFormat::motorola,
         0,
         {0x5A},
         "S00700004D583430EF\r\nS10400005AA1\r\nS9030000FC\r\n"},
        {"Motorola S2 and S8 past FFFF",
         RecordFormat::motorola,
         0xFFFF,
         {0x01, 0x02},
         "S00700004D583430EF\r\nS20500FFFF01FB\r\nS20501000002F7\r\nS804000000FB\r\n"},
        {"Motorola S3 and S7 past FFFFFF",
         RecordFormat::motorola,
         0xFFFFFF,
         {0x01, 0x02},
         "S00700004D583430EF\r\nS30600FFFFFF01FB\r\nS3060100000002F6\r\nS70500000000FA\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.format, c.first, c.bytes), c.text);
    }
}

// The data record type follows the highest record address of the whole save, not of each record.
TEST(SaveStream, MotorolaTypeFollowsTheHighestAddress) {
    struct Case {
        std::uint32_t first;
        std::size_t count;
        char type;
        std::string end;
    };
    // What counts is first + count - 1: 10000 bytes from 0 end at FFFF and stay S1, while two
    // bytes from FFFF end at 10000 and make both records S2, even the one at FFFF. The end record
    // pairs with the type: S9 with S1, S8 with S2, S7 with S3.
    const Case cases[] = {
        {0, 0x10000, '1', "S9030000FC"},         {0xFFFF, 1, '1', "S9030000FC"},
        {0xFFFF, 2, '2', "S804000000FB"},        {0xFFFFFF, 1, '2', "S804000000FB"},
        {0xFFFFF0, 0x20, '3', "S70500000000FA"}, {0xFFFFFFFF, 1, '3', "S70500000000FA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const auto lines = split_lines(save(RecordFormat::motorola, c.first, pattern(c.count)));
        // Header, at least one data record and end; with fewer lines the loop below would check
        // nothing.
        ASSERT_GE(lines.size(), 3u);
        // Skips the S0 header in front and the end record behind.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i][1], c.type) << lines[i];
        // split_lines takes off only the LF, so the CR is still there to be matched.
        EXPECT_EQ(lines.back(), c.end + "\r");
    }
}

// One record a call, so that the unit can stop between any two; the type 04 record travels with
// the data record it announces.
TEST(SaveStream, GivesOneRecordPerCall) {
    struct Case {
        const char* name;
        RecordFormat format;
        std::uint32_t first;
        std::size_t count;
        std::vector<std::size_t> lines_per_call;
    };
    // From FFF8, 40 bytes make records of 8, 16 and 16. The second starts at 10000 and brings its
    // type 04 line along, and the end record is a call of its own: 1, 2, 1, 1. Motorola has no
    // such line but starts with its header, so it takes five calls of one line each.
    const Case cases[] = {
        {"Intel across 64 KiB", RecordFormat::intel, 0xFFF8, 40, {1, 2, 1, 1}},
        {"Intel starting high", RecordFormat::intel, 0x30000, 16, {2, 1}},
        {"Motorola", RecordFormat::motorola, 0xFFF8, 40, {1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = pattern(c.count);
        SaveStream stream(c.format, c.first, c.count);
        std::vector<std::size_t> counted;
        std::string line;
        while (stream.next(bytes, line)) {
            counted.push_back(split_lines(line).size());
            // next appends to the string, so without this each count would include the lines of
            // the calls before.
            line.clear();
        }
        EXPECT_EQ(counted, c.lines_per_call);
        // Once finished, the stream stays finished: a further call returns false and adds nothing.
        EXPECT_FALSE(stream.next(bytes, line));
        EXPECT_EQ(line, "");
    }
}

// Handed fewer bytes than the save covers, the stream stops without an end record, so that the
// receiver cannot take a short save for a whole one.
TEST(SaveStream, StopsWithoutEndWhenBytesAreMissing) {
    for (RecordFormat format : {RecordFormat::intel, RecordFormat::motorola}) {
        const Bytes bytes = pattern(16);
        // The stream is told of 32 bytes but handed 16. Even the first record, whose 16 bytes are
        // there, is not written; Motorola gives its header and then stops.
        SaveStream stream(format, 0, 32);
        std::string text;
        while (stream.next(bytes, text)) {
        }
        EXPECT_EQ(text, format == RecordFormat::intel ? "" : "S00700004D583430EF\r\n");
    }
}

TEST(SaveStream, FitsOnlyWithin32Bits) {
    struct Case {
        std::uint32_t first;
        std::size_t count;
        bool fits;
    };
    // The sum may reach 2 to the 32nd but not pass it: FFF80000 + 80000 is exactly that and fits,
    // one more does not. It has to be formed in more than 32 bits, where it would wrap to a small
    // number. An empty save does not fit either.
    const Case cases[] = {
        {0, 1, true},           {0, 0x80000, true},          {0xFFFFFFFF, 1, true},
        {0xFFFFFFFF, 2, false}, {0xFFF80000, 0x80000, true}, {0xFFF80001, 0x80000, false},
        {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveStream::fits(c.first, c.count), c.fits) << c.first << " " << c.count;
}

// ---------------------------------------------------------------------------------------------
// Round trips through our own readers, with the layout rules checked on every line

std::uint32_t hex_field(const std::string& line, std::size_t pos, std::size_t digits) {
    // digits is at most 8 here, so the value fits in 32 bits.
    return static_cast<std::uint32_t>(std::stoul(line.substr(pos, digits), nullptr, 16));
}

// Checks each save twice: first that our reader gives back the same bytes at the same addresses,
// then, line by line, that the text keeps the layout rules, which a reader would not notice being
// broken.
TEST(RoundTrip, ReadsBackWhatItWrites) {
    for (const auto& c : save_cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = pattern(c.count);
        const std::string text = save(c.format, c.first, bytes);
        const bool intel = c.format == RecordFormat::intel;

        // The controller sends Intel lines with LF alone, Motorola lines with CR LF.
        std::string sent;
        for (char ch : text)
            if (!intel || ch != '\r') sent += ch;
        const Load got = load(c.format, sent);
        EXPECT_EQ(got.failed_line, 0u) << status_name(got.failure);
        EXPECT_TRUE(got.ended);
        EXPECT_TRUE(got.image == image_of(c.first, bytes));

        const auto lines = split_lines(text);
        // Starts at 0 because records before the first type 04 lie in the lowest 64 KiB. A leading
        // type 04 with 0000 therefore counts as one that changes nothing.
        std::uint32_t declared_upper = 0;
        // True from a type 04 record until the data record it announces. It must be false again at
        // the end, or a type 04 was written with no data behind it.
        bool pending_04 = false;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            SCOPED_TRACE(line);
            ASSERT_EQ(line.back(), '\r');
            // The controller's end test must hold for the last line and for no other.
            const bool looks_last =
                intel ? line[8] == '1' : (line[1] == '7' || line[1] == '8' || line[1] == '9');
            // Index 8 is the second digit of an Intel record's type, after the colon, two count
            // digits and four address digits. The test looks at that one character, so no other
            // line of a save may have a 1 there.
            EXPECT_EQ(looks_last, n + 1 == lines.size());
            EXPECT_EQ(line[0], intel ? ':' : 'S');
            if (intel && line[8] == '4') {
                const std::uint32_t upper = hex_field(line, 9, 4);
                EXPECT_NE(upper, declared_upper) << "type 04 record that changes nothing";
                EXPECT_FALSE(pending_04) << "two type 04 records in a row";
                declared_upper = upper;
                pending_04 = true;
                continue;
            }
            const bool data_record = intel ? line[8] == '0' : (line[1] >= '1' && line[1] <= '3');
            if (!data_record) continue;
            pending_04 = false;
            // A Motorola count includes the address, which is one byte longer than the type digit,
            // and the checksum: S1 with count 04 holds 4 - (1 + 2) = 1 data byte. An Intel count
            // is the data length itself. Too small a count would wrap to a huge length and fail
            // the limit below.
            const std::size_t length = hex_field(line, intel ? 1 : 2, 2) - (intel ? 0 : line[1] - '0' + 2);
            // An Intel address is put together from the last type 04 and the line's own four
            // digits. A Motorola address stands whole in the line, with 4, 6 or 8 digits for S1,
            // S2 and S3.
            const std::uint32_t address =
                intel ? declared_upper << 16 | hex_field(line, 3, 4)
                      : hex_field(line, 4, 2 * static_cast<std::size_t>(line[1] - '0' + 1));
            EXPECT_GE(length, 1u);
            // From FFF3 the first record may hold 13 bytes: 3 + 13 = 16 just reaches the boundary.
            EXPECT_LE((address & 0xFu) + length, 16u) << "record crosses a 16-byte boundary";
        }
        EXPECT_FALSE(pending_04);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole records: when a line that came without its line end can be read

std::string lower(std::string s) {
    // std::tolower is undefined for a negative argument other than EOF, hence the step through
    // unsigned char.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The readers are new at each call, so no extended address is remembered. That is enough where
// only the status is wanted.
RecordStatus read_line(RecordFormat format, const std::string& line) {
    Record record;
    IhexReader intel;
    SrecReader motorola;
    return format == RecordFormat::intel ? intel.read(line, record) : motorola.read(line, record);
}

// Every line a reader takes is whole, in every form it takes; no part of it is.
TEST(WholeRecord, EveryLineAReaderTakesIsWholeAndNoPartOfIt) {
    for (const auto& c : save_cases) {
        SCOPED_TRACE(c.name);
        // Each line is a copy, since the CR is taken off it below.
        for (std::string line : split_lines(save(c.format, c.first, pattern(c.count)))) {
            line.pop_back();  // the CR
            // The forms a reader accepts: lower case digits, blanks or a CR in front, and blanks,
            // CR, LF or both behind. A form added to the readers belongs here too, or whole_record
            // could keep such a last line waiting.
            const std::string forms[] = {
                line,          lower(line),  " " + line,  "\t " + line, line + "\r",
                line + "\r\n", line + " \t", "\r" + line, line + "\n",  " " + lower(line) + "\r"};
            for (const std::string& form : forms) {
                SCOPED_TRACE(form);
                // Guards the check below: a form the reader refuses would say nothing about
                // whole_record agreeing with it.
                ASSERT_NE(status_name(read_line(c.format, form)), std::string("not_a_record"));
                EXPECT_TRUE(whole_record(c.format, form));
            }
            // Tries each shorter beginning, from the empty one to the line without its last digit.
            // The count near the front tells how long the record must be, which is how a cut line
            // is known.
            for (std::size_t n = 0; n < line.size(); ++n)
                EXPECT_FALSE(whole_record(c.format, line.substr(0, n))) << line.substr(0, n);
        }
    }
}

TEST(WholeRecord, LinesThatAreNotWhole) {
    // Two Intel rows show that the length must match the count exactly: ":00000001F" is one digit
    // short and ":00000001FF0" one digit long, and neither is whole.
    const std::pair<RecordFormat, const char*> cases[] = {
        {RecordFormat::intel, ""},
        {RecordFormat::intel, " \r\n"},
        {RecordFormat::intel, ":"},
        {RecordFormat::intel, ":0"},
        {RecordFormat::intel, ":00000001F"},
        {RecordFormat::intel, ":00000001FF0"},  // longer than its count
        {RecordFormat::intel, ":G0000001FF"},   // no count
        {RecordFormat::intel, "00000001FF"},    // no colon
        {RecordFormat::intel, ": 00000001FF"},  // a blank inside
        {RecordFormat::intel, "S9030000FC"},    // the other format
        {RecordFormat::motorola, ""},
        {RecordFormat::motorola, "S"},
        {RecordFormat::motorola, "S9"},
        {RecordFormat::motorola, "S90"},
        {RecordFormat::motorola, "S9030000F"},
        {RecordFormat::motorola, "S9030000FC0"},
        {RecordFormat::motorola, "S9G30000FC"},
        {RecordFormat::motorola, "T9030000FC"},
        {RecordFormat::motorola, ":00000001FF"},
    };
    for (const auto& [format, line] : cases) EXPECT_FALSE(whole_record(format, line)) << line;
    // Whole, though not records the readers take: the unit reads them and answers 30.
    EXPECT_TRUE(whole_record(RecordFormat::intel, ":0000000GFF"));
    // The count of 03 covers the six digits 0000FC, so the length is right; that type 4 is
    // reserved is for the reader to refuse.
    EXPECT_TRUE(whole_record(RecordFormat::motorola, "S4030000FC"));
}

}  // namespace
