// The faults the simulator injects on request.
#include <gtest/gtest.h>

#include "link.h"

namespace simtest {
namespace {

TEST(Faults, MuteNeverAnswers) {
    Link link("optime=0,fault=mute");
    link.send("ON\r\nSB0,F\r\n\x1b");
    EXPECT_TRUE(link.quiet(200ms));
}

TEST(Faults, StatusReplacesTheAnswerOfOneRequestWord) {
    struct Row {
        const char* faults;
        const char* request;
        const char* reply;
    };
    const Row rows[] = {
        {"fault=status=TS:85", "TS27", "85"},
        {"fault=status=TS:85", "ON", "00"},
        {"fault=status=ON:12,fault=status=VR:00", "ON", "12"},
        {"fault=status=ON:12,fault=status=VR:00", "VR", "00"},
        {"fault=status=SB:13", "SB0,F", "13"},
        {"fault=status=LH:13", "LH0", "13"},
        {"fault=status=WT:11", "WT0,1,0", "11"},
        {"fault=status=XY:42", "XY", "42"},
    };
    for (const Row& r : rows) {
        Link link(std::string("optime=0,") + r.faults);
        EXPECT_EQ(link.ask(r.request), r.reply) << r.faults << " " << r.request;
        EXPECT_TRUE(link.quiet(50ms)) << r.faults << " " << r.request;
    }
    Link link("optime=0,fault=status=TS:85");
    link.ask("TS27");
    EXPECT_EQ(link.ask("US0"), "00:--,0,0,00,0");  // the request had no effect
}

TEST(Faults, StopAfterCutsEveryDataStream) {
    Link link("optime=0,fault=stop-after=100");
    link.send("SB0,FF\r\n");
    EXPECT_EQ(link.bytes(100).size(), 100u);
    EXPECT_TRUE(link.quiet());
    link.send("SH0,FF,0\r\n");
    const std::string text = link.bytes(100);
    EXPECT_EQ(text.substr(0, 11), ":10000000FF");
    EXPECT_TRUE(link.quiet());
    EXPECT_EQ(link.ask("ON"), "00");
    link.send("SS0,FF,0\r\n");
    EXPECT_EQ(link.bytes(100).substr(0, 2), "S0");
    EXPECT_TRUE(link.quiet());
    link.send("SB0,3F\r\n");  // below the limit: whole
    EXPECT_EQ(link.bytes(0x40).size(), 0x40u);
    EXPECT_TRUE(link.quiet());
}

// ESC still stops what the unit is doing; only while it waits for a request does it go unanswered,
// also right after a save it has handed over whole.
TEST(Faults, IgnoreIdleEscAnswersEscOnlyDuringARequest) {
    Link link("optime=0,fault=ignore-idle-esc");
    link.send("\x1b");
    EXPECT_TRUE(link.quiet(200ms));
    EXPECT_EQ(link.ask("ON"), "00");  // the ESC left nothing behind
    link.send("SH0,F,0\r\n");
    EXPECT_EQ(link.reply(), ":10000000" + std::string(32, 'F') + "00");
    EXPECT_EQ(link.reply(), ":00000001FF");
    link.send("\x1b");
    EXPECT_TRUE(link.quiet(200ms));
    link.send("LH0\r\n");
    EXPECT_EQ(link.reply(), "01");
    link.send(":10000000");
    link.send("\x1b");  // inside the upload
    EXPECT_EQ(link.reply(), "34");
    EXPECT_EQ(link.ask("ON"), "00");
}

TEST(Faults, LateDelaysEveryReplyLine) {
    Link link("optime=0,fault=late=200");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.ask("ON"), "00");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

// Only the 34 is late: the save stops at once, and the other replies come as they would.
TEST(Faults, LateEscDelaysOnlyTheAcknowledgement) {
    Link link("optime=0,fault=late-esc=400");
    EXPECT_EQ(link.ask("ON"), "00");
    link.send("SH0,7FFFF,0\r\n");
    EXPECT_EQ(link.reply().substr(0, 1), ":");
    const auto escaped = std::chrono::steady_clock::now();
    link.send("\x1b");
    std::string line;
    do {
        line = link.reply();
    } while (line != "34" && line != "<none>");
    EXPECT_EQ(line, "34");
    EXPECT_GE(std::chrono::steady_clock::now() - escaped, 400ms);
    EXPECT_TRUE(link.quiet());
    EXPECT_EQ(link.ask("ON"), "00");
    const auto idle = std::chrono::steady_clock::now();
    link.send("\x1b");  // an ESC while idle is answered as late; a second one meanwhile with it
    link.send("\x1b");
    EXPECT_EQ(link.reply(), "34");
    EXPECT_GE(std::chrono::steady_clock::now() - idle, 400ms);
    EXPECT_TRUE(link.quiet(600ms));
}

}  // namespace
}  // namespace simtest
