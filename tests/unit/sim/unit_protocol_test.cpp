// The unit through the in-process cable: the requests a controller sends and every reply layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "link.h"
#include "sim/inprocess.h"

namespace simtest {
namespace {

struct Exchange {
    std::vector<std::string> before;  // requests sent first; their replies are not looked at
    std::string request;
    std::string reply;
};

void run_table(const std::vector<Exchange>& rows) {
    for (const Exchange& row : rows) {
        Link link;
        for (const std::string& r : row.before) link.ask(r);
        EXPECT_EQ(link.ask(row.request), row.reply)
            << "after " << row.before.size() << " requests: " << row.request;
    }
}

TEST(Protocol, StatusRequests) {
    run_table({
        {{}, "ON", "00"},
        {{}, "VR", "00:1.00"},
        {{}, "US0", "00:--,0,0,00,0"},
        {{}, "US1", "00:0"},
        {{}, "US2", "00:0,0"},
        {{"TS27"}, "US0", "00:27,0,0,00,0"},
        {{"TS27"}, "US1", "00:1FFFF"},
        {{"TS42"}, "US0", "00:42,0,0,00,1"},
        {{"TS42"}, "US1", "00:3FFFF"},
        {{"TS50"}, "US0", "00:50,0,0,10,0"},
        {{"TS60"}, "US0", "00:60,0,0,20,0"},
        {{"TS62"}, "US0", "00:62,0,0,30,0"},
        {{"TS27", "TS99"}, "US0", "00:27,0,0,00,0"},  // an unknown code keeps the device
        {{"BS7FFFF", "TW1"}, "US2", "00:7FFFF,1"},
        {{"BS80000"}, "US2", "00:0,0"},
    });
}

TEST(Protocol, SettingRequests) {
    run_table({
        {{}, "TS10", "00:1FFF"},
        {{}, "TS29", "00:7FFFF"},
        {{}, "TS41", "00:FFFF"},
        {{}, "TS99", "21"},
        {{}, "TS0", "21"},
        {{}, "TS127", "21"},
        {{}, "TS", "20"},
        {{}, "TSG1", "20"},
        {{}, "TW0", "00"},
        {{}, "TW1", "00"},
        {{}, "TW2", "20"},
        {{}, "BS0", "00"},
        {{}, "BS7FFFF", "00"},
        {{}, "BS80000", "23"},
        {{}, "BS1,2", "20"},
    });
}

TEST(Protocol, RequestsNotUnderstood) {
    run_table({
        {{}, "", "20"},
        {{}, "O", "20"},
        {{}, "XX", "20"},
        {{}, "on", "20"},
        {{}, "ON1", "20"},
        {{}, "US3", "20"},
        {{}, "CL0", "20"},
        {{"TS27"}, "WT0,1", "20"},          // a field missing
        {{"TS27"}, "WT0,1,0,0", "20"},      // one too many
        {{"TS27"}, "WT0,,0", "20"},         // an empty field
        {{"TS27"}, "WT0,1,3", "20"},        // no mode 3
        {{"TS42"}, "RD0,1,2", "20"},        // 16-bit devices: ALL only
        {{"TS27"}, "BL0,123456789", "20"},  // more than 8 digits
        {{}, std::string(200, 'A'), "20"},
    });
}

TEST(Protocol, RangeAndDeviceChecks) {
    run_table({
        {{}, "WT0,1,0", "22"},
        {{}, "BL0,1", "22"},
        {{}, "ER", "22"},
        {{"TS10"}, "WT0,2000,0", "23"},
        {{"TS10"}, "WT5,4,0", "23"},
        {{"TS10", "BS7F000"}, "RD0,1000,0", "23"},
        {{"TS10", "BS7F000"}, "RD0,FFF,0", "00:F000"},  // 1000h cells of FF
        {{"TS10"}, "ER", "16"},
        {{"TS10"}, "ER0,FF", "16"},
        {{"TS42"}, "ER", "16"},
        {{"TS50"}, "ER0,2000", "23"},
        {{"TS50"}, "ER0,3F", "00"},
        {{"TS50"}, "ER", "00"},
        {{"TS61"}, "ER", "00"},
        {{"TS62"}, "ER", "00"},
        {{"TS62"}, "ER0,FF", "16"},
        {{}, "BM5,4,0", "23"},
        {{}, "BM0,80000,0", "16"},
        {{}, "BM0,F,7FFF1", "16"},
        {{}, "BM0,F,7FFF0", "00"},
        {{}, "CL", "00"},
        {{}, "SB5,4", "13"},
        {{}, "SB0,80000", "13"},
        {{}, "SH5,4,0", "13"},
        {{}, "SS0,80000,0", "13"},
        {{}, "SH0,F,FFFFFFFF", "13"},  // record addresses past 32 bits
    });
}

TEST(Protocol, RequestsEndWithLfAloneOrCrLf) {
    Link link;
    link.send("ON\n");
    EXPECT_EQ(link.reply(), "00");
    link.send("VR\r\nUS1\n");
    EXPECT_EQ(link.reply(), "00:1.00");
    EXPECT_EQ(link.reply(), "00:0");
    EXPECT_TRUE(link.quiet());
    EXPECT_EQ(link.take_all(), "");
}

TEST(Protocol, DeviceOperationReplies) {
    Link link;
    ASSERT_EQ(link.ask("TS10"), "00:1FFF");
    load(link, 0, std::string("\x12\x34\x00\xF0", 4));
    EXPECT_EQ(link.ask("BL0,1FFF"), "00");
    EXPECT_EQ(link.ask("WT0,3,0"), "00:0136");  // 12 + 34 + 00 + F0
    EXPECT_EQ(link.ask("CP0,3,0"), "00:0136");
    EXPECT_EQ(link.ask("BL0,1FFF"), "10:0,12");
    EXPECT_EQ(link.ask("BL4,1FFF"), "00");
    // Bits come back only with an erase, which an EPROM does not have.
    load(link, 0, std::string("\x12\x34\x0F\xF0", 4));
    EXPECT_EQ(link.ask("CP0,3,0"), "12:2,0F,00");
    EXPECT_EQ(link.ask("WT0,3,0"), "11:2,0F,00");
    EXPECT_EQ(link.ask("PG0,3,0"), "11:2,0F,00");
    EXPECT_EQ(link.ask("CL"), "00");
    EXPECT_EQ(link.ask("RD0,3,0"), "00:0136");
    EXPECT_EQ(dump(link, 0, 4), std::string("\x12\x34\x00\xF0\xFF", 5));
}

TEST(Protocol, ModesMapDeviceAddressesToTheBuffer) {
    Link link;
    ASSERT_EQ(link.ask("TS50"), "00:1FFF");  // EEPROM: any value goes
    load(link, 0, "ABCDEFGH");
    ASSERT_EQ(link.ask("BS2"), "00");
    EXPECT_EQ(link.ask("PG0,1,2"), "00:0088");     // EVEN: C and E
    EXPECT_EQ(link.ask("CP0,1,1"), "12:0,44,43");  // ODD: D and F against C and E
    ASSERT_EQ(link.ask("CL"), "00");
    EXPECT_EQ(link.ask("RD0,1,1"), "00:0088");
    EXPECT_EQ(dump(link, 0, 7),
              "\xFF\xFF\xFF"
              "C\xFF"
              "E\xFF\xFF");
}

TEST(Protocol, SixteenBitDevicesAndBufferTypes) {
    Link link;
    ASSERT_EQ(link.ask("TS41"), "00:FFFF");
    load(link, 0, std::string("\x34\x12\xCD\xAB", 4));
    EXPECT_EQ(link.ask("CP0,1,0"), "12:0,1234,FFFF");  // Low: the even byte is the low byte
    ASSERT_EQ(link.ask("TW1"), "00");
    EXPECT_EQ(link.ask("CP0,1,0"), "12:0,3412,FFFF");
    EXPECT_EQ(link.ask("WT1,1,0"), "00:CDAB");
    EXPECT_EQ(link.ask("BL0,FFFF"), "10:1,CDAB");
    ASSERT_EQ(link.ask("TW0"), "00");
    ASSERT_EQ(link.ask("RD1,1,0"), "00:CDAB");
    EXPECT_EQ(dump(link, 2, 3), "\xAB\xCD");
}

TEST(Protocol, EachDeviceKeepsItsContents) {
    Link link;
    load(link, 0, std::string(1, '\0'));
    ASSERT_EQ(link.ask("TS61"), "00:7FFFF");
    ASSERT_EQ(link.ask("WT0,0,0"), "00:0000");
    ASSERT_EQ(link.ask("TS60"), "00:1FFFF");
    EXPECT_EQ(link.ask("BL0,1FFFF"), "00");
    ASSERT_EQ(link.ask("TS61"), "00:7FFFF");
    EXPECT_EQ(link.ask("BL0,0"), "10:0,00");
    EXPECT_EQ(link.ask("ER"), "00");
    EXPECT_EQ(link.ask("BL0,7FFFF"), "00");
}

TEST(Protocol, BlockMoveOverlapsAsMemmove) {
    Link link;
    load(link, 0, "012345");
    EXPECT_EQ(link.ask("BM0,3,2"), "00");
    EXPECT_EQ(dump(link, 0, 5), "010123");
    EXPECT_EQ(link.ask("BM2,5,0"), "00");
    EXPECT_EQ(dump(link, 0, 5), "012323");
}

TEST(Protocol, BufferDumpIsRawBytesOnly) {
    Link link;
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    load(link, 0x7FF00, all);
    EXPECT_EQ(dump(link, 0x7FF00, 0x7FFFF), all);
    EXPECT_EQ(dump(link, 0x7FF0D, 0x7FF0D), "\x0D");
    EXPECT_TRUE(link.quiet());
}

TEST(Protocol, EscIsAnsweredWith34WhenIdleAndDropsAPartialRequest) {
    Link link;
    link.send("\x1b");
    EXPECT_EQ(link.reply(), "34");
    link.send(
        "TS2\x1b"
        "7\r\n");
    EXPECT_EQ(link.reply(), "34");
    EXPECT_EQ(link.reply(), "20");  // what was left: "7"
    EXPECT_EQ(link.ask("US0"), "00:--,0,0,00,0");
}

TEST(Protocol, EscStopsALongOperation) {
    Link link("optime=1");
    ASSERT_EQ(link.ask("TS29"), "00:7FFFF");
    link.send("WT0,7FFFF,0\r\n");  // 26 s of writing
    EXPECT_TRUE(link.quiet(100ms));
    link.send("\x1b");
    EXPECT_EQ(link.reply(), "34");
    EXPECT_EQ(link.ask("ON"), "00");
}

TEST(Protocol, EscStopsABufferDump) {
    Link link;
    link.line().set_rts(false);  // the unit is held back with the dump under way
    link.send("SB0,7FFFF\r\n");
    EXPECT_TRUE(link.quiet(50ms));
    link.send("\x1b");
    link.line().set_rts(true);
    // What was on the way before the ESC still comes, then 34 and nothing more of the dump.
    std::string got;
    while (got.size() < 4 || got.compare(got.size() - 4, 4, "34\r\n") != 0) {
        const std::string b = link.bytes(1);
        ASSERT_EQ(b.size(), 1u) << "no 34 after " << got.size() << " bytes";
        got += b;
    }
    EXPECT_LT(got.size(), 0x80000u);
    EXPECT_TRUE(link.quiet());
}

TEST(Protocol, EscDuringARecordSaveLeavesNoRecordsInFlight) {
    Link link;
    link.send("SH0,7FFFF,0\r\n");
    ASSERT_EQ(link.reply().substr(0, 1), ":");
    // As a controller's cancel does: hold the unit back, throw away what came, send ESC.
    link.line().set_rts(false);
    link.quiet(20ms);  // a byte already on its way still comes
    link.take_all();
    link.send("\x1b");
    link.line().set_rts(true);
    // Nothing the unit had taken for sending comes after the ESC; the record cut short is ended
    // (the controller reads at most ten lines for the 34).
    EXPECT_EQ(link.reply(), "");
    EXPECT_EQ(link.reply(), "34");
    EXPECT_TRUE(link.quiet());
}

TEST(Protocol, TimingModelScalesWithOptime) {
    struct Row {
        const char* device;
        const char* request;
        std::chrono::milliseconds at_least;
    };
    // optime=0.1: a 27C64 write of 2000h cells takes 41 ms, an erase of a FLASH 100 ms, a clear 52 ms.
    const Row rows[] = {
        {"TS10", "WT0,1FFF,0", 40ms},
        {"TS60", "ER", 100ms},
        {"TS50", "ER0,FFF", 32ms},  // 64 pages of 5 ms
        {"TS10", "CL", 52ms},
    };
    for (const Row& r : rows) {
        Link link("optime=0.1");
        ASSERT_EQ(link.ask(r.device).substr(0, 2), "00");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(link.ask(r.request).substr(0, 2), "00") << r.request;
        EXPECT_GE(std::chrono::steady_clock::now() - start, r.at_least) << r.request;
    }
}

// One request at a time: while the unit works on an operation or sends a stream it acts on ESC
// alone and throws away anything else; while it waits out a late reply it reads nothing, and what
// came is read afterwards.
TEST(Protocol, RequestsThatComeWhileTheUnitIsBusy) {
    struct Row {
        const char* options;
        const char* busy;    // the request that keeps the unit busy
        std::size_t answer;  // bytes of its answer, CR LF included
        const char* then;    // the reply to "US1" sent meanwhile: "<none>" when it was thrown away
        bool hold;           // RTS off until then, so that a stream is still being sent
    };
    const Row rows[] = {
        {"optime=2,device=10", "WT0,1FFF,0\r\n", 9, "<none>", false},  // 0.8 s of writing
        {"optime=0,device=10", "SB0,7FFFF\r\n", 0x80000, "<none>", true},
        {"optime=0,device=10,fault=late=100", "ON\r\n", 4, "00:1FFF", false},
    };
    for (const Row& r : rows) {
        Link link(r.options);
        link.line().set_rts(!r.hold);
        link.send(r.busy);
        std::this_thread::sleep_for(20ms);
        link.send("US1\r\n");
        link.line().set_rts(true);
        EXPECT_EQ(link.bytes(r.answer).size(), r.answer) << r.busy;
        EXPECT_EQ(link.reply(300ms), r.then) << r.busy;
        EXPECT_EQ(link.ask("VR"), "00:1.00") << r.busy;
    }
}

TEST(Protocol, StateDirectoryKeepsTheUnitAcrossRuns) {
    const std::string dir = ::testing::TempDir() + "mx40sim-link-state-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    {
        Link link("optime=0,state=" + dir);
        ASSERT_EQ(link.ask("TS42"), "00:3FFFF");
        load(link, 0, "wxyz");
        ASSERT_EQ(link.ask("BS1"), "00");
        ASSERT_EQ(link.ask("TW1"), "00");
        ASSERT_EQ(link.ask("WT0,0,0"), "00:7879");
    }
    {
        Link link("optime=0,state=" + dir);
        EXPECT_EQ(link.ask("US0"), "00:42,0,0,00,1");
        EXPECT_EQ(link.ask("US2"), "00:1,1");
        EXPECT_EQ(dump(link, 0, 3), "wxyz");
        EXPECT_EQ(link.ask("BL0,0"), "10:0,7879");
    }
    {
        Link link("optime=0,device=10,state=" + dir);  // device= wins over the kept selection
        EXPECT_EQ(link.ask("US0"), "00:10,0,0,00,0");
    }
    std::filesystem::remove_all(dir);
}

// A state that cannot be saved is said once on standard error; the unit answers on as before.
TEST(Protocol, StateThatCannotBeSavedIsSaidOnceAndTheUnitGoesOn) {
    const std::string dir = ::testing::TempDir() + "mx40sim-unsaved-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::testing::internal::CaptureStderr();
    {
        Link link("optime=0,state=" + dir);
        // A directory under the save's temporary name cannot be replaced, by root either.
        std::filesystem::create_directories(dir + "/mx40sim.state.new/kept");
        EXPECT_EQ(link.ask("BS10"), "00");
        EXPECT_EQ(link.ask("BS20"), "00");
        EXPECT_EQ(link.ask("US2"), "00:20,0");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "simulator: cannot remove " + dir +
                       "/mx40sim.state.new: Is a directory; the unit goes on, but its state is not kept\n");
    std::filesystem::remove_all(dir);
}

TEST(Protocol, BadOptionsOrStateDoNotStart) {
    std::string error;
    EXPECT_EQ(sim::start_in_process("optime=0,foo", &error), nullptr);
    EXPECT_EQ(error, "unknown simulator option \"foo\"");
    const std::string dir = ::testing::TempDir() + "mx40sim-bad-state-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    { std::ofstream(dir + "/mx40sim.state") << "junk"; }
    EXPECT_EQ(sim::start_in_process("state=" + dir, &error), nullptr);
    EXPECT_EQ(error, "state file " + dir +
                         "/mx40sim.state is damaged (not a state file); move it away to start with a "
                         "fresh unit");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace simtest
