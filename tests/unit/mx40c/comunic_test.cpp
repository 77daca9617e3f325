// The link requests that set up the device and link state: ON, VR, US0, US1, US2 and the three in a
// row, over the IBM PC driver with a scripted unit and the test clock.
#include "mx40c/comunic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_line.h"
#include "ibm/int14.h"
#include "support/host_doubles.h"

namespace {

// Gives each test a fresh driver with a scripted peer on its line, and the test clock in place of
// real waiting.
class Link : public ::testing::Test {
  protected:
    void SetUp() override {
        // Driver and link state are global and outlive a test, so both are cleared before the new
        // line is attached.
        int14_reset();
        link_state_reset();
        // The line goes to the driver while the test keeps the peer, through which it scripts
        // replies and looks at what was sent.
        auto [peer, line] = fake::make_line();
        peer_ = peer;
        // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without a
        // line.
        ASSERT_TRUE(rs_attach_line(std::move(line)));
    }
    void TearDown() override {
        int14_reset();
        link_state_reset();
    }

    // Replaces the whole script, so replies not used by an earlier step do not carry over.
    void answer(std::initializer_list<std::string> replies) { peer_->replies.assign(replies); }
    std::vector<std::string> requests() const { return peer_->requests; }

    // Must be declared before clock_, because members are initialised in this order and the
    // reference binds to the clock inside the guard.
    testing_host::ClockGuard clock_guard_;
    testing_host::FakeClock& clock_ = clock_guard_.clock;
    std::shared_ptr<fake::Peer> peer_;
};

TEST_F(Link, RemoteOnStatus) {
    struct Case {
        std::string reply;
        std::uint16_t result;
    };
    // A readable status other than 00 comes back with 0x3000 added, so 12 gives 0x3012, and lower
    // case digits count too. The length is checked with the line end: 3 + 15 + 2 is exactly 20,
    // one more x makes 21 and fails.
    const Case cases[] = {
        {"00\r\n", 0},
        {"00\n", 0},
        {"12\r\n", 0x3012},
        {"FF\r\n", 0x30FF},
        {"1a\r\n", 0x301A},
        // A status field that is not two hexadecimal digits is no reply at all, never status 00.
        {"OK\r\n", 0x2000},
        {"ZZ\r\n", 0x2000},
        {"0\r\n", 0x2000},
        {"\r\n", 0x2000},
        {"001\r\n", 0x2000},
        {"0G\r\n", 0x2000},
        {" 00\r\n", 0x2000},
        {"ON\r\n", 0x2000},  // the request echoed back
        {"00:x\r\n", 0},
        {"00:" + std::string(15, 'x') + "\r\n", 0},  // 18 characters and CR LF fit the limit of 20
        {"00:" + std::string(16, 'x') + "\r\n", 0x2000},
        {"00" + std::string(16, ' ') + "\r\n", 0x2000},  // blanks after the status are not the unit's
    };
    for (const Case& c : cases) {
        peer_->requests.clear();
        // An over-long reply can leave its tail behind; it must not become the start of the next
        // reply.
        rs_throw();
        answer({c.reply});
        EXPECT_EQ(comu_on(), c.result) << c.reply;
        EXPECT_EQ(requests(), std::vector<std::string>{"ON\r\n"}) << c.reply;
    }
}

TEST_F(Link, MuteUnitIsAReplyFailureAfterTheDriversWait) {
    EXPECT_EQ(comu_on(), 0x2000);
    // One less than the number of polls, because nothing is slept after the last one.
    EXPECT_EQ(clock_.slept_ms(), 32767u);  // 32768 polls 1 ms apart
    EXPECT_EQ(requests(), std::vector<std::string>{"ON\r\n"});
}

TEST_F(Link, SendFailures) {
    peer_->write_ok = false;
    EXPECT_EQ(comu_on(), 0x1000);
    EXPECT_EQ(clock_.sleeps(), 0);  // nothing is read after a failed send

    // Sending works again, so the missing CTS is the only obstacle in the second half.
    peer_->write_ok = true;
    peer_->cts = false;
    answer({"00\r\n"});
    EXPECT_EQ(comu_on(), 0x1000);
    // One more than for a mute unit: this is the wait for CTS, spent before anything is sent. The
    // reply scripted above is not fetched, since no request reaches the peer.
    EXPECT_EQ(clock_.slept_ms(), 32768u);
    EXPECT_EQ(peer_->sent, "");
}

TEST_F(Link, Version) {
    struct Case {
        std::string reply;
        std::string version;
    };
    // The version is what follows the first field and its colon, cut to 4 characters: 00:1.00:x
    // leaves 1.00:x and so gives 1.00. With nothing left the version becomes empty, which still
    // counts as success.
    const Case cases[] = {
        {"00:1.00\r\n", "1.00"},   {"00:2.1\n", "2.1"},      {"00\r\n", ""},
        {"00:\r\n", ""},           {":1.00\r\n", ""},  // the text before the first ':' is the first field
        {"00::1.0\r\n", ":1.0"},   {"00:12345\r\n", "1234"},  // at most 4 characters
        {"00:1.00:x\r\n", "1.00"}, {"21:A\r\n", "A"},         // the status is not examined
    };
    for (const Case& c : cases) {
        // An old value in place, so an empty result proves that the call wrote it.
        std::strcpy(sysrom_ver, "9.99");
        answer({c.reply});
        EXPECT_EQ(comu_vr(sysrom_ver), 0) << c.reply;
        EXPECT_EQ(std::string(sysrom_ver), c.version) << c.reply;
        // Four characters and the terminator: the buffer passed in needs room for five.
        EXPECT_EQ(sysrom_ver[4], '\0');
    }
    EXPECT_EQ(peer_->requests.back(), "VR\r\n");
}

TEST_F(Link, VersionKeptOnFailure) {
    std::strcpy(sysrom_ver, "9.99");
    // 24 characters and CR LF make 26. The old version survives because nothing is stored from a
    // line that fails.
    answer({"00:1.00:abcdefghijklmnop\r\n"});  // over the limit of 20
    EXPECT_EQ(comu_vr(sysrom_ver), 0x2000);
    EXPECT_EQ(std::string(sysrom_ver), "9.99");
}

TEST_F(Link, DeviceStatus) {
    struct Case {
        std::string reply;
        std::uint8_t dcode_f_before;
        std::uint8_t dcode_f;
        std::uint8_t code;
        std::int16_t kind;
        std::int16_t width;
    };
    // Before each read: code 99, kind 55, width 7.
    const Case cases[] = {
        {"00:27,0,0,00,0", 0, 1, 0x27, 0x00, 0},
        {"00:50,0,0,10,0", 0, 1, 0x50, 0x10, 0},
        {"00:60,0,0,20,0", 0, 1, 0x60, 0x20, 0},
        {"00:41,0,0,00,1", 0, 1, 0x41, 0x00, 1},
        {"00:--,0,0,00,0", 1, 0, 0x99, 0x55, 7},  // no device: only the flag changes
        {"00:-", 1, 0, 0x99, 0x55, 7},
        {"00:27,0,0,00,300", 0, 1, 0x27, 0x00, 44},  // low 8 bits of the width
        {"00:27,0,0,00,-1", 0, 1, 0x27, 0x00, 255},
        {"00:27,0,0,00, 2", 0, 1, 0x27, 0x00, 2},
        {"00:27,0,0,00,x", 0, 1, 0x27, 0x00, 0},
        {"00:27,0,0,10,1,5", 0, 1, 0x27, 0x10, 1},
        {"00:27,,0,,0,,10,1", 0, 1, 0x27, 0x10, 1},  // a run of separators counts as one
        {"ZZ:1G,0,0,2X,3", 0, 1, 0x01, 0x02, 3},     // lenient hexadecimal
        {"00:27,0,0,10", 0, 1, 0x27, 0x10, 7},       // missing fields keep their values
        {"00:27,0,0,10,", 0, 1, 0x27, 0x10, 7},
        {"00:27,0,0", 0, 1, 0x27, 0x55, 7},
        {"00:27", 0, 1, 0x27, 0x55, 7},
        {"00:", 1, 1, 0x99, 0x55, 7},
        {"00", 0, 0, 0x99, 0x55, 7},
        {"", 1, 1, 0x99, 0x55, 7},
    };
    for (const Case& c : cases) {
        // Set anew for each case, because the flag may change in both directions or, when the
        // reply has no device field, not at all.
        dcode_f = c.dcode_f_before;
        Device_code = 0x99;
        D_type2 = 0x55;
        D_type = 7;
        peer_->deliver("stale\r\n");  // discarded before the request
        answer({c.reply + "\r\n"});
        // The result is 0 for each of these replies, even the empty one: the status field is not
        // examined and missing fields are no failure.
        EXPECT_EQ(read_sts0(&Device_code, &D_type2, &D_type), 0) << c.reply;
        EXPECT_EQ(dcode_f, c.dcode_f) << c.reply;
        EXPECT_EQ(Device_code, c.code) << c.reply;
        EXPECT_EQ(D_type2, c.kind) << c.reply;
        EXPECT_EQ(D_type, c.width) << c.reply;
        EXPECT_EQ(peer_->requests.back(), "US0\r\n");
    }
}

TEST_F(Link, EndAddress) {
    struct Case {
        std::string reply;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"00:1FFFF", 0x1FFFF}, {"00:7FFFF", 0x7FFFF},  {"00:0", 0},
        {"00:fff", 0xFFF},     {"00:123456", 0x12345}, {"00:G1", 0x01},
        {"00", 0x1234},        {"00:", 0x1234},        {"", 0x1234},
    };
    // At most five characters are read, and those that are no hexadecimal digits are passed over:
    // 123456 gives 0x12345, G1 gives 1. Without an address field the old value stays.
    for (const Case& c : cases) {
        Dac_abs_eadd = 0x1234;
        answer({c.reply + "\r\n"});
        EXPECT_EQ(read_sts1(&Dac_abs_eadd), 0) << c.reply;
        EXPECT_EQ(Dac_abs_eadd, c.address) << c.reply;
        EXPECT_EQ(peer_->requests.back(), "US1\r\n");
    }
}

TEST_F(Link, BufferStatus) {
    struct Case {
        std::string reply;
        std::uint32_t start;
        std::int16_t type;
    };
    // Before each read: start 4321, type 9.
    const Case cases[] = {
        {"00:100,1", 0x100, 1}, {"00:0,0", 0, 0},      {"00:7FFFF,300", 0x7FFFF, 44},
        {"00:100", 0x100, 9},   {"00:100,", 0x100, 9}, {"00:,1", 0x1, 9},
        {"00", 0x4321, 9},      {"", 0x4321, 9},
    };
    // In 00:,1 the two separators count as one, so the 1 becomes the start address and the type
    // keeps its 9. The type keeps only its low 8 bits: 300 - 256 = 44.
    for (const Case& c : cases) {
        Buf_set_sadd = 0x4321;
        W_type = 9;
        answer({c.reply + "\r\n"});
        EXPECT_EQ(read_sts2(&Buf_set_sadd, &W_type), 0) << c.reply;
        EXPECT_EQ(Buf_set_sadd, c.start) << c.reply;
        EXPECT_EQ(W_type, c.type) << c.reply;
        EXPECT_EQ(peer_->requests.back(), "US2\r\n");
    }
}

TEST_F(Link, StatusReadsWithTheirLimitOf50) {
    std::string address = "00:1FFFF" + std::string(40, ' ');  // 48 characters
    // The first reply has 48 characters and CR LF, exactly 50; the second has one blank more and
    // fails at 51.
    answer({address + "\r\n", address + " \r\n"});
    EXPECT_EQ(read_sts1(&Dac_abs_eadd), 0);
    EXPECT_EQ(Dac_abs_eadd, 0x1FFFFu);
    // A new value, since the address just read would hide whether the failing call stores
    // anything.
    Dac_abs_eadd = 5;
    EXPECT_EQ(read_sts1(&Dac_abs_eadd), 0x2000);
    EXPECT_EQ(Dac_abs_eadd, 5u);
}

TEST_F(Link, ReadStatusFillsTheState) {
    // One reply for each of the three requests, in the order in which read_status sends them.
    answer({"00:41,0,0,00,1\r\n", "00:FFFF\r\n", "00:200,1\r\n"});
    EXPECT_EQ(read_status(), 0);
    EXPECT_EQ(requests(), (std::vector<std::string>{"US0\r\n", "US1\r\n", "US2\r\n"}));
    EXPECT_EQ(dcode_f, 1);
    EXPECT_EQ(Device_code, 0x41);
    EXPECT_EQ(D_type2, 0);
    EXPECT_EQ(D_type, 1);
    EXPECT_EQ(Dac_abs_eadd, 0xFFFFu);
    EXPECT_EQ(Buf_set_sadd, 0x200u);
    EXPECT_EQ(W_type, 1);
}

TEST_F(Link, ReadStatusStopsAtTheFirstFailure) {
    Buf_set_sadd = 0x300;
    W_type = 1;
    answer({"00:27,0,0,00,0\r\n"});  // then mute
    EXPECT_EQ(read_status(), 0x2000);
    // US2 is not sent once US1 has failed, which is why the buffer values below are unchanged.
    EXPECT_EQ(requests(), (std::vector<std::string>{"US0\r\n", "US1\r\n"}));
    // What US0 delivered before the failure stays stored; nothing is rolled back.
    EXPECT_EQ(Device_code, 0x27);
    EXPECT_EQ(Buf_set_sadd, 0x300u);
    EXPECT_EQ(W_type, 1);

    peer_->write_ok = false;
    // The send failure is passed on as it is, so the caller can still tell it from a missing
    // reply.
    EXPECT_EQ(read_status(), 0x1000);
}

TEST_F(Link, ResetClearsTheState) {
    // Each variable gets a value other than zero, so one that the reset forgets is noticed.
    dcode_f = 1;
    Device_code = 3;
    D_type = 1;
    D_type2 = 0x10;
    Dac_abs_eadd = 1;
    Buf_set_sadd = 2;
    W_type = 1;
    std::strcpy(sysrom_ver, "1.00");
    msg_address = 4;
    msg_bdata = 5;
    msg_ddata = 6;
    msg_sum = 7;
    link_state_reset();
    // Joined with OR, the values give 0 only if every one of them is 0.
    EXPECT_EQ(dcode_f | Device_code | D_type | D_type2 | W_type | msg_bdata | msg_ddata | msg_sum, 0);
    EXPECT_EQ(Dac_abs_eadd | Buf_set_sadd | msg_address, 0u);
    EXPECT_STREQ(sysrom_ver, "");
}

}  // namespace
