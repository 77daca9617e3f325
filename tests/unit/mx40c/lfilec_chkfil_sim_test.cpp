// The transfers against the simulated unit on its own thread, with the real clock: ESC typed at
// random moments (seeded) of every upload and download ends each in an outcome the cancel allows and
// leaves the link in step; a final reply that is already waiting after the last line or byte is
// taken as the final reply; a checksum error and a stream that stops. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver_under_test.h"
#include "mx40c/build.h"
#include "mx40c/chkfil.h"
#include "mx40c/comunic.h"
#include "mx40c/lfilec.h"
#include "mx40c/mx40same.h"
#include "mx40c/serial.h"
#include "sim/records.h"
#include "support/host_doubles.h"

namespace {

using namespace transfer_test;
using Clock = std::chrono::steady_clock;

// Small enough for every text stream to fit the PC-9801 driver's receive buffer of 16 KiB, which
// that driver's flow control (looked at only as bytes are read) needs with an unpaced link.
constexpr std::uint32_t data_size = 0x1000;

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string intel_hex(const std::vector<std::uint8_t>& data) {
    std::string text;
    sim::IhexWriter writer;
    writer.data(0, data.data(), data.size(), text);
    writer.end(text);
    return text;
}

// Motorola S1 records of 16 bytes and the S9 end, each line with LF only.
std::string motorola(const std::vector<std::uint8_t>& data) {
    std::string text = "S00600004844521B\n";
    char line[64];
    for (std::size_t at = 0; at < data.size(); at += 16) {
        unsigned sum = 0x13 + (at >> 8) + (at & 0xFF);
        int n = std::snprintf(line, sizeof line, "S113%04X", static_cast<unsigned>(at));
        for (std::size_t i = 0; i < 16; ++i) {
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", data[at + i]);
            sum += data[at + i];
        }
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X\n", ~sum & 0xFF);
        text += line;
    }
    return text + "S9030000FC\n";
}

class AgainstTheUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        Build = &driver.table;
        link_state_reset();
        char pattern[] = "/tmp/mx40simxferXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        detach_driver();
        link_state_reset();
        Build = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void open_unit(const std::string& options) {
        com1_.emplace("MXC_COM1", "sim:" + options);
        ASSERT_TRUE(open_driver(38400));
        rs_throw();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write_file(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::uint16_t load(const char* cmd, const std::string& file) {
        std::FILE* fp = std::fopen(file.c_str(), "rb");
        const std::uint16_t r = comu_load(form_of(cmd), fp, 0);
        std::fclose(fp);
        return r;
    }
    std::uint16_t save(const char* cmd, const std::string& file, std::uint32_t eadd) {
        std::FILE* fp = std::fopen(file.c_str(), "wb");
        const std::uint16_t r = comu_save(form_of(cmd), fp, 0, eadd, 0);
        std::fclose(fp);
        return r;
    }

    // Types ESC after `delay` from a thread of its own, as an operator would.
    std::thread escape_after(Clock::duration delay) {
        return std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            keyboard_.keyboard.push(27);
        });
    }

    // After a transfer: nothing left over, and a short request gets its own answer.
    void expect_in_step() {
        init_keybuff();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the unit's quiet after a problem
        rs_throw();
        EXPECT_EQ(comu_bs(0), 0);
    }

    int loads_broken_by_escape(const char* cmd, const std::string& file,
                               const std::vector<std::uint8_t>& data, int rounds);
    int saves_broken_by_escape(const char* cmd, std::uint32_t eadd, int rounds,
                               const std::string& expected = "");

    // The first bytes of buffer RAM, as the dump reads them.
    std::vector<std::uint8_t> buffer_head(std::uint32_t n) {
        std::vector<std::uint8_t> bytes(n);
        EXPECT_EQ(comu_bd(0, n - 1, bytes.data()), 0);
        return bytes;
    }

    testing_host::KeyboardGuard keyboard_;
    testing_host::ConsoleGuard console_;
    std::optional<testing_host::ScopedEnv> com1_;
    std::mt19937 random_{20240612};

  private:
    std::string dir_;
};

struct Form {
    const char* load;
    const char* save;
};

// The outcomes an ESC at any moment may have: the cancel acknowledged, or the ESC came too late to
// be looked at and the transfer completed.
bool allowed(std::uint16_t r) {
    return r == 0x34 || r == 0xFD;
}

TEST_F(AgainstTheUnit, EscapeAtAnyMomentOfAnUpload) {
    open_unit("optime=0");
    // The images are larger than the saves': their streams are so fast that small ones would be
    // over in a sliver of the time the load takes, most of which is the unit's settling after the
    // last byte; the binary stream, with no line to send, is the fastest.
    const std::vector<std::uint8_t> text_data = random_bytes(data_size * 8, 1);
    const std::vector<std::uint8_t> binary_data = random_bytes(data_size * 64, 1);
    const std::string files[] = {write_file("a.hex", intel_hex(text_data)),
                                 write_file("a.s", motorola(text_data)),
                                 write_file("a.bin", std::string(binary_data.begin(), binary_data.end()))};
    const char* cmds[] = {"LH", "LS", "LB"};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(cmds[f]);
        EXPECT_GT(loads_broken_by_escape(cmds[f], files[f], f == 2 ? binary_data : text_data, 8), 0);
    }
}

// Paced, the controller waits for room in the transmit FIFO half a FIFO at a time and the unit takes
// each record at the line's rate: ESC at any moment of a load still ends in an outcome the cancel
// allows, with the link in step.
TEST_F(AgainstTheUnit, EscapeAtAnyMomentOfAPacedUpload) {
    open_unit("optime=0,pace");
    const std::vector<std::uint8_t> text_data = random_bytes(0x100, 4);  // about 0.2 s at 38400 baud
    const std::vector<std::uint8_t> binary_data = random_bytes(0x400, 4);
    const std::string files[] = {write_file("a.hex", intel_hex(text_data)),
                                 write_file("a.s", motorola(text_data)),
                                 write_file("a.bin", std::string(binary_data.begin(), binary_data.end()))};
    const char* cmds[] = {"LH", "LS", "LB"};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(cmds[f]);
        EXPECT_GT(loads_broken_by_escape(cmds[f], files[f], f == 2 ? binary_data : text_data, 6), 0);
    }
}

// Loads `file` once whole (buffer RAM must then begin with `data`), then `rounds` times with ESC typed
// at a random moment of the time the whole took; each ends in an outcome the cancel allows and leaves
// the link in step, and a load that was not broken left the data in buffer RAM. On a loaded machine
// where every moment came too late, early moments follow until one breaks the load. How many loads
// ESC broke.
int AgainstTheUnit::loads_broken_by_escape(const char* cmd, const std::string& file,
                                           const std::vector<std::uint8_t>& data, int rounds) {
    const std::vector<std::uint8_t> head(data.begin(), data.begin() + 16);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(load(cmd, file), 0xFD);
    EXPECT_EQ(buffer_head(16), head);
    const auto whole = Clock::now() - start;
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    std::uniform_int_distribution<long> early(0, moment.max() / 8);
    int broken = 0;
    for (int round = 0; round < rounds || (broken == 0 && round < rounds + 16); ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(comu_cl(), 0);
        std::thread key =
            escape_after(std::chrono::microseconds(round < rounds ? moment(random_) : early(random_)));
        const std::uint16_t r = load(cmd, file);
        key.join();
        EXPECT_TRUE(allowed(r)) << std::hex << r;
        if (r == 0x34) ++broken;
        expect_in_step();
        if (r == 0xFD) {
            EXPECT_EQ(buffer_head(16), head);
        }
    }
    return broken;
}

// Saves buffer RAM 0 to `eadd` once whole (the file must be `expected` when that is given), then `rounds`
// times with ESC typed at a random moment of the time the whole took; each ends in an outcome the cancel
// allows, keeps the start of the whole file (whole records, whole chunks) and leaves the link in step. On a
// loaded machine where every moment came too late, early moments follow until one breaks the save. How many
// saves ESC broke.
int AgainstTheUnit::saves_broken_by_escape(const char* cmd, std::uint32_t eadd, int rounds,
                                           const std::string& expected) {
    const std::string file = path("out");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(save(cmd, file, eadd), 0xFD);
    const auto whole = Clock::now() - start;
    const std::string full = contents(file);
    if (!expected.empty()) {
        EXPECT_TRUE(full == expected) << full.size() << " of " << expected.size() << " bytes";
    }
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    std::uniform_int_distribution<long> early(0, moment.max() / 8);
    int broken = 0;
    for (int round = 0; round < rounds || (broken == 0 && round < rounds + 16); ++round) {
        SCOPED_TRACE(round);
        std::thread key =
            escape_after(std::chrono::microseconds(round < rounds ? moment(random_) : early(random_)));
        const std::uint16_t r = save(cmd, file, eadd);
        key.join();
        EXPECT_TRUE(allowed(r)) << std::hex << r;
        const std::string got = contents(file);
        if (r == 0xFD) {
            EXPECT_TRUE(got == full) << got.size() << " of " << full.size() << " bytes";
        } else {
            ++broken;
            EXPECT_TRUE(full.compare(0, got.size(), got) == 0)
                << got.size() << " of " << full.size() << " bytes";
            if (cmd[1] == 'B') {
                EXPECT_EQ(got.size() % 2048, 0u);
            } else {
                EXPECT_TRUE(got.empty() || got.back() == '\n');
            }
        }
        expect_in_step();
    }
    return broken;
}

// Paced: the unit notices ESC while it sends once the line holds it back, and at the line's rate that
// is within a few bytes, as with a real link. (Unpaced, a whole stream would already be on its way.)
TEST_F(AgainstTheUnit, EscapeAtAnyMomentOfADownload) {
    open_unit("optime=0,pace");
    const std::vector<std::uint8_t> data = random_bytes(0x1000, 2);
    ASSERT_EQ(load("LB", write_file("a.bin", std::string(data.begin(), data.end()))), 0xFD);
    const char* cmds[] = {"SH", "SS", "SB"};
    for (const char* cmd : cmds) {
        SCOPED_TRACE(cmd);
        const std::uint32_t eadd = cmd[1] == 'B' ? 0xFFF : 0x2FF;  // about a second each at 38400 baud
        const std::string expected = cmd[1] == 'B' ? std::string(data.begin(), data.end()) : "";
        EXPECT_GT(saves_broken_by_escape(cmd, eadd, 6, expected), 0);
    }
}

// Unpaced, a record stream many times the receive buffer: the unit runs as far ahead as flow control
// lets it, so when ESC comes the buffer is often past the driver's mark with RTS off, and the cancel
// throws it away and must still get the unit's answer through.
TEST_F(AgainstTheUnit, EscapeAtAnyMomentOfAnUnpacedTextDownload) {
    open_unit("optime=0");
    const std::vector<std::uint8_t> data = random_bytes(0x10000, 6);
    ASSERT_EQ(load("LB", write_file("a.bin", std::string(data.begin(), data.end()))), 0xFD);
    const char* cmds[] = {"SH", "SS"};
    for (const char* cmd : cmds) {
        SCOPED_TRACE(cmd);
        EXPECT_GT(saves_broken_by_escape(cmd, 0xFFFF, 8), 0);
    }
}

// Unpaced, a raw stream of the whole buffer RAM: the driver takes what has come in bursts, RTS
// following its marks for each byte, while the unit pours on; ESC at any moment still ends in an
// outcome the cancel allows, with whole chunks kept and the link in step.
TEST_F(AgainstTheUnit, EscapeAtAnyMomentOfAnUnpacedBinaryDownload) {
    open_unit("optime=0");
    const std::vector<std::uint8_t> data = random_bytes(0x80000, 7);
    ASSERT_EQ(load("LB", write_file("a.bin", std::string(data.begin(), data.end()))), 0xFD);
    EXPECT_GT(saves_broken_by_escape("SB", 0x7FFFF, 8, std::string(data.begin(), data.end())), 0);
}

TEST_F(AgainstTheUnit, FinalReplyWaitingRightAfterTheLastLineOrByteIsTheFinalReply) {
    open_unit("optime=0,fault=prompt-final");
    const std::vector<std::uint8_t> data = random_bytes(256, 3);
    const std::string files[] = {write_file("a.hex", intel_hex(data)), write_file("a.s", motorola(data)),
                                 write_file("a.bin", std::string(data.begin(), data.end()))};
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(load("LH", files[0]), 0xFD);
        EXPECT_EQ(load("LS", files[1]), 0xFD);
        EXPECT_EQ(load("LB", files[2]), 0xFD);
    }
    EXPECT_EQ(buffer_head(256), data);
    expect_in_step();
}

TEST_F(AgainstTheUnit, ChecksumErrorStopsTheUpload) {
    open_unit("optime=0");
    const std::vector<std::uint8_t> data = random_bytes(0x1000, 4);
    std::string text = intel_hex(data);
    const std::size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
    text[third + 12] = text[third + 12] == '0' ? '1' : '0';  // a data digit of the fourth record
    EXPECT_EQ(load("LH", write_file("bad.hex", text)), 0x30);
    expect_in_step();
}

TEST_F(AgainstTheUnit, BinaryDownloadThatStopsKeepsItsWholeChunks) {
    open_unit("optime=0,fault=stop-after=3000");
    const std::vector<std::uint8_t> data = random_bytes(0x1000, 5);
    ASSERT_EQ(load("LB", write_file("a.bin", std::string(data.begin(), data.end()))), 0xFD);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(save("SB", path("out.bin"), 0xFFF), 0x2000);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(driver.byte_wait));
    EXPECT_EQ(contents(path("out.bin")), std::string(data.begin(), data.begin() + 2048));
    EXPECT_EQ(rs_len(), 0u);
    expect_in_step();
}

}  // namespace
