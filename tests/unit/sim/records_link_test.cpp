// Uploads and saves through the cable: Intel HEX and Motorola S files made by srec_cat, the binary
// load and its ESC rule, and the settling time before the final status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "link.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

class Files {
  public:
    Files() {
        dir_ = fs::temp_directory_path() / ("mx40sim-records-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    ~Files() { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs srec_cat with `args` (file names are taken from this directory) and fails on an error.
    void srec_cat(const std::string& args) const {
        const std::string command = "cd " + dir_.string() + " && srec_cat " + args + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }

  private:
    fs::path dir_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Sends a record file as the controller does: Intel lines end with LF, Motorola lines with CR LF.
void send_records(Link& link, const std::vector<std::string>& lines, bool intel) {
    for (const std::string& l : lines) link.send(l + (intel ? "\n" : "\r\n"));
}

std::string pattern(std::size_t n) {
    std::string p;
    for (std::size_t i = 0; i < n; ++i) p += static_cast<char>(0x11 * (i % 3 + 1));
    return p;
}

TEST(Upload, SrecCatFilesLandAtTheirAddressMinusTheOffset) {
    struct Row {
        const char* format;  // srec_cat output options
        const char* request;
        std::uint32_t first;   // record address of the first byte
        std::uint32_t buffer;  // where it lands
    };
    const Row rows[] = {
        {"-intel -address-length=2", "LH0", 0x1F0, 0x1F0},
        {"-intel", "LH1FFF0", 0x1FFF0, 0},                    // type 04 records
        {"-intel -address-length=3", "LH1FFF0", 0x1FFF0, 0},  // type 02 records
        {"-intel", "LH80000", 0xFFFF0, 0x7FFF0},
        {"-motorola -address-length=2", "LS0", 0x1F0, 0x1F0},                // S1 ... S9
        {"-motorola -address-length=3", "LS10000", 0x1FFF0, 0xFFF0},         // S2 ... S8
        {"-motorola -address-length=4", "LSFFF00000", 0xFFF7FFF0, 0x7FFF0},  // S3 ... S7
    };
    Files files;
    for (const Row& r : rows) {
        char range[64];
        std::snprintf(range, sizeof range, "0x%X 0x%X", r.first, r.first + 0x10);  // 16 bytes
        // -execution-start-address makes srec_cat end a Motorola file with S9, S8 or S7.
        files.srec_cat(std::string("-generate ") + range +
                       " -repeat-data 0x11 0x22 0x33 -execution-start-address=0 -o up.txt " + r.format);
        Link link;
        link.send(std::string(r.request) + "\r\n");
        ASSERT_EQ(link.reply(), "01") << r.format;
        send_records(link, lines_of(files.read("up.txt")), r.request[1] == 'H');
        EXPECT_EQ(link.reply(), "00") << r.format;
        EXPECT_EQ(dump(link, r.buffer, r.buffer + 0xF), pattern(16)) << r.format;
        if (r.buffer > 0) {
            EXPECT_EQ(dump(link, r.buffer - 1, r.buffer - 1), "\xFF") << r.format;
        }
    }
}

TEST(Upload, BadRecordsAnswer30AtOnceAndTheRestIsIgnored) {
    Files files;
    files.srec_cat("-generate 0 0x60 -repeat-data 1 2 -o up.hex -intel");  // three records and the end
    const std::vector<std::string> good = lines_of(files.read("up.hex"));  // 04, three records, end
    ASSERT_EQ(good.size(), 5u);
    struct Row {
        const char* what;
        std::string line;
        const char* status;
    };
    std::string bad_sum = good[2];
    bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
    const Row rows[] = {
        {"bad checksum", bad_sum, "30"},
        {"not a record", "hello", "30"},
        {"short record", good[2].substr(0, 20), "30"},
    };
    for (const Row& r : rows) {
        Link link;
        link.send("LH0\r\n");
        ASSERT_EQ(link.reply(), "01");
        link.send(good[0] + "\n" + good[1] + "\n" + r.line + "\n");
        EXPECT_EQ(link.reply(), r.status) << r.what;
        send_records(link, {good.begin() + 2, good.end()}, true);  // ignored, end record included
        EXPECT_TRUE(link.quiet()) << r.what;
        EXPECT_EQ(link.ask("ON"), "00") << r.what;
        EXPECT_EQ(dump(link, 0, 0), "\x01") << r.what;  // the first record was stored
    }
}

TEST(Upload, DataOutsideBufferRamAnswers13) {
    struct Row {
        const char* request;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"LH0", {":020000040008F2", ":0100000000FF"}},    // 80000
        {"LH0", {":020000040007F3", ":02FFFF00000000"}},  // 7FFFF and 80000
        {"LH100", {":0100FF000000"}},                     // below the offset
        {"LS0", {"S205080000AA48"}},                      // S2 at 80000
    };
    for (const Row& r : rows) {
        Link link;
        link.send(std::string(r.request) + "\r\n");
        ASSERT_EQ(link.reply(), "01");
        send_records(link, r.lines, r.request[1] == 'H');
        EXPECT_EQ(link.reply(), "13") << r.lines.back();
        EXPECT_TRUE(link.quiet(150ms));
        EXPECT_EQ(link.ask("ON"), "00");
    }
}

TEST(Upload, FinalStatusWaitsTwentyMillisecondsAfterTheLastByte) {
    Link link;
    link.send("LS0\r\n");
    ASSERT_EQ(link.reply(), "01");
    link.send("S00600004844521B\r\n\r\nS1050000AABB95\r\n");  // a lone line end is passed over
    const auto start = std::chrono::steady_clock::now();
    link.send("S9030000FC\r\n");
    EXPECT_EQ(link.reply(), "00");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_EQ(dump(link, 0, 1), "\xAA\xBB");
}

TEST(Upload, PromptFinalFaultSkipsTheSettling) {
    Link link("optime=0,fault=prompt-final");
    // One quick answer in a few tries shows the settling is gone, on however busy a machine.
    bool quick = false;
    for (int i = 0; i < 5 && !quick; ++i) {
        link.send("LH0\r\n");
        ASSERT_EQ(link.reply(), "01");
        const auto start = std::chrono::steady_clock::now();
        link.send(":00000001FF\n");
        ASSERT_EQ(link.reply(), "00");
        quick = std::chrono::steady_clock::now() - start < 20ms;
    }
    EXPECT_TRUE(quick);
}

// A last record without its line end is taken once the line is quiet, in every form the record
// readers take.
TEST(Upload, LastLineWithoutLineEnd) {
    struct Row {
        const char* name;
        const char* request;
        const char* text;
        const char* reply;
    };
    const Row rows[] = {
        {"Intel", "LH0", ":0100000042BD\n:00000001FF", "00"},
        {"Intel, lower-case digits", "LH0", ":0100000042bd\n:00000001ff", "00"},
        {"Intel, a leading blank", "LH0", ":0100000042BD\n :00000001FF", "00"},
        {"Intel, ended by CR alone", "LH0", ":0100000042BD\n:00000001FF\r", "00"},
        {"Intel, trailing blanks", "LH0", ":0100000042BD\n:00000001FF \t", "00"},
        {"Intel, bad checksum", "LH0", ":0100000042BD\n:00000001FE", "30"},
        {"Intel, bad digit", "LH0", ":0100000042BD\n:0000000GFF", "30"},
        {"Motorola", "LS0", "S104000042B9\r\nS9030000FC", "00"},
        {"Motorola, lower case", "LS0", "s104000042b9\r\ns9030000fc", "00"},
        {"Motorola, leading blanks", "LS0", "S104000042B9\r\n\t S9030000FC", "00"},
        {"Motorola, ended by CR alone", "LS0", "S104000042B9\r\nS9030000FC\r", "00"},
        {"Motorola, bad checksum", "LS0", "S104000042B9\r\nS9030000FD", "30"},
    };
    for (const Row& r : rows) {
        Link link;
        link.send(std::string(r.request) + "\r\n");
        ASSERT_EQ(link.reply(), "01") << r.name;
        link.send(r.text);
        EXPECT_EQ(link.reply(), r.reply) << r.name;
        if (std::string_view(r.reply) == "00") {
            EXPECT_EQ(dump(link, 0, 0), "B") << r.name;
        }
    }
}

TEST(Upload, EscCancelsARecordUpload) {
    Link link;
    link.send("LH0\r\n");
    ASSERT_EQ(link.reply(), "01");
    link.send(":0100000042BD\n:01000100");
    link.send("\x1b");
    EXPECT_EQ(link.reply(), "34");
    EXPECT_EQ(link.ask("ON"), "00");
}

TEST(BinaryUpload, EscIsDataUnlessTheLineThenStaysQuiet) {
    struct Row {
        const char* what;
        std::string request;
        std::string data;
        const char* status;
        std::string stored;  // buffer 0.. afterwards
    };
    const Row rows[] = {
        {"ESC followed at once", "LB5,0",
         "a\x1b"
         "bcd",
         "00",
         "a\x1b"
         "bcd\xFF"},
        {"ESC as the last byte", "LB3,0", "ab\x1b", "00", "ab\x1b\xFF\xFF\xFF"},
        {"two ESCs", "LB4,0", "\x1b\x1b\x1bz", "00", "\x1b\x1b\x1bz\xFF\xFF"},
        {"ESC then quiet", "LB5,0", "a\x1b", "34", "a\xFF\xFF\xFF\xFF\xFF"},
        {"offset skips file bytes", "LB6,2", "xyabcd", "00", "abcd\xFF\xFF"},
        {"nothing to load", "LB0,0", "", "00", "\xFF\xFF\xFF\xFF\xFF\xFF"},
    };
    for (const Row& r : rows) {
        Link link;
        link.send(r.request + "\r\n");
        ASSERT_EQ(link.reply(), "01") << r.what;
        link.send(r.data);
        EXPECT_EQ(link.reply(), r.status) << r.what;
        EXPECT_EQ(dump(link, 0, 5), r.stored) << r.what;
    }
}

TEST(BinaryUpload, BytesBeyondBufferRamAnswer13) {
    Link link;
    const std::string full(0x80000, 'q');
    link.send("LB524289,0\r\n");  // one byte too many: found with the last byte
    ASSERT_EQ(link.reply(), "01");
    link.send(full + "r");
    EXPECT_EQ(link.reply(), "13");
    EXPECT_TRUE(link.quiet());
    EXPECT_EQ(dump(link, 0x7FFFF, 0x7FFFF), "q");

    link.send("LB524304,0\r\n");  // 16 too many: 13 at once, the rest ignored
    ASSERT_EQ(link.reply(), "01");
    link.send(full + "r");
    EXPECT_EQ(link.reply(), "13");
    link.send(std::string(15, 'r'));
    EXPECT_TRUE(link.quiet());
    EXPECT_EQ(link.ask("ON"), "00");
}

// Bytes the unit ignores after its 13 are ignored whatever they are: an ESC among them is no cancel,
// and it must not keep the 13 from the controller either (a controller sends on until it sees it).
TEST(BinaryUpload, EscAmongTheIgnoredBytesLeavesThe13) {
    Link link;
    const std::string full(0x80000, 'q');
    link.send("LB524304,0\r\n");
    ASSERT_EQ(link.reply(), "01");
    link.send(full + "rrrrr\x1brrrrrrrrrr");
    EXPECT_EQ(link.reply(), "13");
    EXPECT_TRUE(link.quiet());
    EXPECT_EQ(link.ask("ON"), "00");
}

// Collects a save's lines up to and including its end record.
std::vector<std::string> save_lines(Link& link, const std::string& request) {
    link.send(request + "\r\n");
    std::vector<std::string> lines;
    while (true) {
        const std::string l = link.reply();
        lines.push_back(l);
        if (l == "<none>" || l.rfind(":00000001", 0) == 0 || (l.size() > 1 && l[0] == 'S' && l[1] >= '7'))
            break;
    }
    return lines;
}

TEST(Save, SrecCatReadsBackWhatTheUnitSends) {
    struct Row {
        const char* request;
        std::uint32_t first;  // record address of the first byte
        const char* format;   // srec_cat input option
        const char* first_line;
        char data_type;  // Motorola data record type
        const char* last_line;
    };
    const Row rows[] = {
        {"SH1FFE5,2001A,0", 0x1FFE5, "-intel", ":020000040001F9", 0, ":00000001FF"},
        {"SH5,3F,0", 5, "-intel", ":0B000500", 0, ":00000001FF"},
        {"SH0,F,7FFF0000", 0x7FFF0000, "-intel", ":020000047FFF7C", 0, ":00000001FF"},
        {"SS0,1F,FFE0", 0xFFE0, "-motorola", "S0", '1', "S9030000FC"},
        {"SS0,1F,FFE1", 0xFFE1, "-motorola", "S0", '2', "S804000000FB"},
        {"SS7FFE0,7FFFF,FFF80000", 0xFFFFFFE0, "-motorola", "S0", '3', "S70500000000FA"},
    };
    Files files;
    Link link;
    std::string content;
    for (int i = 0; i < 0x100; ++i) content += static_cast<char>(i * 7 + 3);
    load(link, 0x1FF00, content);
    load(link, 0x7FF00, content);
    load(link, 0, content);
    for (const Row& r : rows) {
        const std::vector<std::string> lines = save_lines(link, r.request);
        ASSERT_GE(lines.size(), 2u) << r.request;
        EXPECT_EQ(lines.front().substr(0, std::strlen(r.first_line)), r.first_line) << r.request;
        EXPECT_EQ(lines.back(), r.last_line) << r.request;
        if (r.data_type != 0) {
            EXPECT_EQ(lines[1].substr(0, 2), std::string("S") + r.data_type) << r.request;
        }
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        files.write("save.txt", text);
        char offset[32];
        std::snprintf(offset, sizeof offset, "-0x%X", r.first);
        files.srec_cat(std::string("save.txt ") + r.format + " -offset " + offset + " -o save.bin -binary");
        // The buffer range the request named.
        std::uint32_t s = 0, e = 0;
        std::sscanf(r.request + 2, "%X,%X", &s, &e);
        EXPECT_EQ(files.read("save.bin"), dump(link, s, e)) << r.request;
        EXPECT_TRUE(link.quiet(50ms)) << r.request;
    }
}

}  // namespace
}  // namespace simtest
