// The IBM PC serial driver on a scripted line with the test clock: ring, RTS thresholds, line reads,
// waits and sends.
#include "ibm/int14.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_line.h"
#include "host/clock.h"
#include "support/host_doubles.h"

namespace {

class Int14 : public ::testing::Test {
  protected:
    void SetUp() override {
        int14_reset();
        auto [peer, line] = fake::make_line();
        peer_ = peer;
        ASSERT_TRUE(rs_attach_line(std::move(line)));
    }
    void TearDown() override { int14_reset(); }

    // Bytes 0, 1, 2, ... so that order and loss show.
    static std::string counting(std::size_t n, unsigned first = 0) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((first + i) & 0xFF);
        return s;
    }

    testing_host::ClockGuard clock_guard_;
    testing_host::FakeClock& clock_ = clock_guard_.clock;
    std::shared_ptr<fake::Peer> peer_;
};

TEST_F(Int14, OpeningRaisesDtrAndRtsAndStartsReception) {
    EXPECT_EQ(peer_->rate, 9600u);
    EXPECT_TRUE(peer_->dtr);
    EXPECT_TRUE(peer_->rts);
    EXPECT_EQ(Cmddata, 0x0B);
    EXPECT_EQ(Rsts, 1);
    EXPECT_TRUE(peer_->started);
    rsClose();
    EXPECT_TRUE(peer_->stopped);
    rsClose();  // a second close does nothing
}

TEST_F(Int14, PortTakesTheInterruptLineOfItsComNumber) {
    struct Case {
        int com;
        std::uint8_t mask;
        std::uint8_t vector;
    };
    for (const Case& c : {Case{1, 0x10, 0x0C}, Case{2, 0x08, 0x0B}}) {
        ASSERT_TRUE(rs_attach_line(fake::make_line().second, c.com, 9600));
        EXPECT_EQ(MaskRsInt, c.mask) << "COM" << c.com;
        EXPECT_EQ(RsInt, c.vector) << "COM" << c.com;
    }
}

TEST_F(Int14, RateComesFromTheDivisorTable) {
    struct Case {
        std::uint32_t bps;
        unsigned divisor;
    };
    const Case cases[] = {{600, 192}, {1200, 96},  {2400, 48},   {4800, 24},  {9600, 12},
                          {19200, 6}, {38400, 3},  {57600, 2},   {115200, 1}, {0, 12},
                          {300, 12},  {14400, 12}, {230400, 12}, {9601, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(rs_divisor(c.bps), c.divisor) << c.bps;
        auto [peer, line] = fake::make_line();
        ASSERT_TRUE(rs_attach_line(std::move(line), 1, c.bps));
        EXPECT_EQ(peer->rate, 115200u / c.divisor) << c.bps;
    }
}

TEST_F(Int14, RateTheLineRefusesFailsTheOpening) {
    auto [peer, line] = fake::make_line();
    peer->rate_ok = false;
    EXPECT_FALSE(rs_attach_line(std::move(line)));
    EXPECT_EQ(rs_open_error(), "fake: the rate cannot be set");
    EXPECT_FALSE(peer->started);
}

TEST_F(Int14, RtsGoesOffAt3840WaitingAndOnAgainAt16) {
    peer_->deliver(counting(3839));
    EXPECT_TRUE(peer_->rts);
    EXPECT_EQ(Rsts, 1);
    peer_->deliver(counting(1));
    EXPECT_FALSE(peer_->rts);
    EXPECT_EQ(Rsts, 0);
    EXPECT_EQ(Cmddata, 0x09);  // DTR and OUT2 stay on

    while (rs_len() > 17) rs_getc();
    EXPECT_FALSE(peer_->rts);
    rs_getc();  // 16 left
    EXPECT_TRUE(peer_->rts);
    EXPECT_EQ(Rsts, 1);
    EXPECT_EQ(Cmddata, 0x0B);
    for (bool dtr : peer_->dtr_log) EXPECT_TRUE(dtr);
}

// A burst taken in one go: what is waiting, in order, up to the caller's room, never waiting for
// more; RTS comes back on at the same mark as for bytes taken one at a time.
TEST_F(Int14, BurstTakesWhatIsWaitingInOrderAndRaisesRtsAtTheMark) {
    std::uint8_t bytes[4096];
    EXPECT_EQ(rs_getn(bytes, sizeof bytes), 0u);
    peer_->deliver(counting(3840));
    ASSERT_FALSE(peer_->rts);
    EXPECT_EQ(rs_getn(bytes, 3823), 3823u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3823), counting(3823));
    EXPECT_FALSE(peer_->rts) << "17 left";
    EXPECT_EQ(rs_getn(bytes, 1), 1u);
    EXPECT_EQ(bytes[0], 3823 & 0xFF);
    EXPECT_TRUE(peer_->rts) << "16 left";
    EXPECT_EQ(rs_getn(bytes, sizeof bytes), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), counting(16, 3824));
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(clock_.sleeps(), 0);
}

TEST_F(Int14, CallerLowersAndRaisesRtsWithDtrKept) {
    rs_rts(0);
    EXPECT_FALSE(peer_->rts);
    EXPECT_TRUE(peer_->dtr);
    EXPECT_EQ(Rsts, 0);
    EXPECT_EQ(Cmddata, 0x09);
    rs_rts(1);
    EXPECT_TRUE(peer_->rts);
    EXPECT_TRUE(peer_->dtr);
    EXPECT_EQ(Rsts, 1);
    EXPECT_EQ(Cmddata, 0x0B);
}

TEST_F(Int14, RingKeepsOrderAcrossTheWrap) {
    // Move the positions near the end of the ring, then fill across it.
    peer_->deliver(counting(4000));
    while (rs_getc() < 256) {
    }
    peer_->deliver(counting(300, 7));
    EXPECT_EQ(R_wp, (4000 + 300) & 0xFFF);
    std::string got;
    for (unsigned c; (c = rs_getc()) < 256;) got += static_cast<char>(c);
    EXPECT_EQ(got, counting(300, 7));
    EXPECT_EQ(R_rp, R_wp);
    EXPECT_EQ(Rlen, 0);
}

TEST_F(Int14, PeerIgnoringRtsLosesTheNewestBytesOnly) {
    peer_->deliver(counting(5000));
    EXPECT_EQ(Rlen, 4095);
    EXPECT_EQ(Rlost, 5000u - 4095u);
    EXPECT_EQ(R_wp, 4095);
    EXPECT_EQ(R_rp, 0);
    std::string got;
    for (unsigned c; (c = rs_getc()) < 256;) got += static_cast<char>(c);
    EXPECT_EQ(got, counting(4095));
    EXPECT_EQ(Rlen, 0);
    // The ring works on as before.
    peer_->deliver("AB");
    EXPECT_EQ(rs_getc(), unsigned{'A'});
    EXPECT_EQ(rs_getc(), unsigned{'B'});
    EXPECT_EQ(rs_getc(), 256u);
}

TEST_F(Int14, EmptyRingAnswersAtOnce) {
    std::size_t modem_writes = peer_->rts_log.size() + peer_->dtr_log.size();
    EXPECT_EQ(rs_getc(), 256u);
    rs_throw();
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(peer_->rts_log.size() + peer_->dtr_log.size(), modem_writes);
}

TEST_F(Int14, ThrowDiscardsEverythingWaitingAndRaisesRts) {
    peer_->deliver(counting(3900));
    ASSERT_FALSE(peer_->rts);
    rs_throw();
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(rs_getc(), 256u);
    EXPECT_TRUE(peer_->rts);
    EXPECT_EQ(clock_.sleeps(), 0);
}

TEST_F(Int14, LineReads) {
    struct Case {
        const char* name;
        std::string bytes;
        int lmax;
        unsigned result;
        std::string text;  // compared only for complete lines
        unsigned left;     // bytes still waiting afterwards
    };
    const std::string eighteen = "00:1FFFF,ABCDEFGHI";
    const Case cases[] = {
        {"CR LF", "00:1.00\r\n", 20, 1, "00:1.00", 0},
        {"LF alone", "00:1.00\n", 20, 1, "00:1.00", 0},
        {"first byte LF", "\nNEXT", 20, 1, "", 4},
        {"CR LF only", "\r\n", 20, 1, "", 0},
        {"CR inside the text", "A\rB\n", 20, 1, "A\rB", 0},
        {"control and high bytes", std::string("\x01\x1b\xff\x80", 4) + "\n", 20, 1,
         std::string("\x01\x1b\xff\x80", 4), 0},
        {"18 characters and CR LF fill the limit", eighteen + "\r\n", 20, 1, eighteen, 0},
        {"19 characters and CR LF", eighteen + "J\r\n", 20, 512, "", 1},
        {"exactly lmax bytes without LF", counting(20, 'A'), 20, 512, "", 0},
        {"LF as the lmax-th byte", "ab\n", 3, 1, "ab", 0},
        {"one byte allowed, LF", "\n", 1, 1, "", 0},
        {"one byte allowed, not LF", "ab", 1, 512, "", 1},
        {"only the first line is taken", "one\r\ntwo\r\n", 20, 1, "one", 5},
    };
    for (const Case& c : cases) {
        rs_throw();
        peer_->deliver(c.bytes);
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(rs_inps(buf, c.lmax), c.result) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(std::string(buf), c.text) << c.name;
        }
        EXPECT_EQ(buf[c.lmax], '#') << c.name << ": wrote beyond lmax";
        EXPECT_EQ(rs_len(), c.left) << c.name;
    }
}

TEST_F(Int14, LineReadTimesOutAfter32768Polls) {
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_EQ(clock_.slept_ms(), 32767u);  // a pause between two polls, none after the last
    EXPECT_EQ(clock_.sleeps(), 32767);
}

TEST_F(Int14, ByteArrivingBeforeTheLastPollIsTaken) {
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 32767) peer_->deliver("\n");
    });
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "");
}

// The program stopped (SIGSTOP) as its wait for a byte was ending, and resumed 3 s later: the
// deadline has passed, bytes came meanwhile, and the line's receive thread, stopped too, hands them
// on a moment after the program goes on. The wait looks at what has arrived before it fails: the
// line is read. A resume that is seen (SIGCONT), and a look far later than the deadline, each give
// the wait its catch-up.
TEST_F(Int14, DeadlinePassedWhileStoppedIsJudgedOnWhatArrived) {
    for (const bool resume_seen : {true, false}) {
        int14_reset();
        auto [peer, line] = fake::make_line();
        ASSERT_TRUE(rs_attach_line(std::move(line)));
        clock_.set_now(0);
        std::uint64_t handed_on_at = 0;
        clock_.on_sleep([&, peer = peer](std::uint64_t now) {
            if (now == 32767 && handed_on_at == 0) {
                clock_.advance(3000);
                if (resume_seen) host::note_resumed();
                handed_on_at = now + 3000 + 1;
            } else if (handed_on_at != 0 && now >= handed_on_at) {
                peer->deliver("00:1\r\n");
                handed_on_at = ~std::uint64_t{0};
            }
        });
        char buf[20];
        EXPECT_EQ(rs_inps(buf, 20), 1u) << resume_seen;
        EXPECT_EQ(std::string(buf), "00:1") << resume_seen;
        clock_.on_sleep(nullptr);
    }
}

// A line that stays silent still fails: the catch-up is short and given once.
TEST_F(Int14, SilenceAfterAStopFailsAfterTheCatchUp) {
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 32767) clock_.advance(3000);
    });
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_EQ(clock_.slept_ms(), 32767u + host::Deadline::catch_up_ms);
}

TEST_F(Int14, TimeOutAppliesToEachByteSeparately) {
    peer_->deliver("00");
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 30000) peer_->deliver(":");
        if (now == 30000 + 32767) peer_->deliver("\r\n");
    });
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "00:");

    clock_.on_sleep(nullptr);
    peer_->deliver("00:1");  // a partial line, then silence
    std::uint64_t start = clock_.now_ms();
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_EQ(clock_.now_ms() - start, 32767u);
}

TEST_F(Int14, WaitingByteRead) {
    peer_->deliver("Z");
    EXPECT_EQ(rs_rbyte(), unsigned{'Z'});
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(rs_rbyte(), 256u);
    EXPECT_EQ(clock_.slept_ms(), 32767u);
}

TEST_F(Int14, SendWaitsForCtsAndFailsAfterItsWait) {
    peer_->cts = false;
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(peer_->sent, "");
    // 32768 tests in the wait, and one after it, which finds CTS still off and says so.
    EXPECT_EQ(peer_->cts_tests, 32768 + 1);
    EXPECT_EQ(clock_.slept_ms(), 32768u);  // every test that finds CTS clear is followed by a pause
}

TEST_F(Int14, SendGoesOutWhenCtsComesOn) {
    peer_->cts = false;
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 1000) peer_->cts = true;
    });
    EXPECT_EQ(rs_sbyte(0x1B), 1);
    EXPECT_EQ(peer_->sent, "\x1b");
    EXPECT_EQ(clock_.slept_ms(), 1000u);
}

TEST_F(Int14, SendFailsWhenTheTransmitterNeverEmpties) {
    peer_->tx_ready = false;
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(peer_->sent, "");
    EXPECT_EQ(clock_.slept_ms(), 32768u);
}

TEST_F(Int14, SendOnAVanishedLineFailsAtOnce) {
    peer_->write_ok = false;
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(clock_.sleeps(), 0);
}

TEST_F(Int14, SendingTexts) {
    struct Case {
        const char* text;
        int fail_after;
        int result;
        std::string sent;
    };
    const Case cases[] = {
        {"", -1, 1, ""},
        {"ON\r\n", -1, 1, "ON\r\n"},
        {"WT0,7FFF,0\r\n", 3, 0, "WT0"},  // stops at the byte that fails
        {"ON\r\n", 0, 0, ""},
    };
    for (const Case& c : cases) {
        peer_->sent.clear();
        peer_->fail_after = c.fail_after;
        EXPECT_EQ(rs_outs(c.text), c.result) << c.text;
        EXPECT_EQ(peer_->sent, c.sent) << c.text;
    }
    EXPECT_EQ(clock_.sleeps(), 0);
}

// A text is handed to the line in pieces as large as the transmitter takes, each after CTS has been
// looked at, and gathered, so that it leaves in one write (a network line sends it as one segment);
// a byte the line refuses still ends the text there.
TEST_F(Int14, TextGoesOutInWritesAsLargeAsTheTransmitterTakes) {
    struct Case {
        const char* name;
        std::size_t room;
        int fail_after;
        int result;
        std::string sent;
        std::vector<std::size_t> pieces;
    };
    const std::string request = "WT0,7FFFF,0\r\n";
    const Case cases[] = {
        {"one byte at a time", 1, -1, 1, request, std::vector<std::size_t>(13, 1)},
        {"four at a time", 4, -1, 1, request, {4, 4, 4, 1}},
        {"all at once", 64, -1, 1, request, {13}},
        {"refused inside a write", 4, 6, 0, "WT0,7F", {4, 4, 4, 1}},
    };
    for (const Case& c : cases) {
        peer_->sent.clear();
        peer_->writes.clear();
        peer_->kept.clear();
        peer_->cts_tests = 0;
        peer_->room = c.room;
        peer_->fail_after = c.fail_after;
        EXPECT_EQ(rs_outs(request.c_str()), c.result) << c.name;
        EXPECT_EQ(peer_->sent, c.sent) << c.name;
        EXPECT_EQ(peer_->kept, c.pieces) << c.name;
        EXPECT_EQ(peer_->writes, std::vector<std::size_t>{13}) << c.name;
        EXPECT_EQ(peer_->cts_tests, static_cast<int>(c.pieces.size())) << c.name;
        EXPECT_FALSE(peer_->gathering) << c.name << ": gathering is left as it was";
    }
    EXPECT_EQ(clock_.sleeps(), 0);
}

// While gathering, what rs_sbyte sends may wait on the line; every look at what came sends it first,
// but the count asked after each byte of a stream does not, or gathering would gain nothing. The end
// of gathering sends the rest and says whether it went.
TEST_F(Int14, GatheredBytesGoOutBeforeAnyLookAtWhatCame) {
    const auto send = [](const char* bytes) {
        for (; *bytes != '\0'; ++bytes) ASSERT_EQ(rs_sbyte(static_cast<unsigned char>(*bytes)), 1);
    };
    peer_->room = 16;
    ASSERT_EQ(rs_gather(1), 1);
    EXPECT_TRUE(peer_->gathering);
    send("ABC");
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(peer_->sent, "") << "the count sent what was gathered";
    EXPECT_EQ(rs_getc(), 256u);
    EXPECT_EQ(peer_->sent, "ABC");
    send("DE");
    rs_throw();
    EXPECT_EQ(peer_->sent, "ABCDE");
    send("F");
    ASSERT_EQ(rs_outs("G\r\n"), 1);
    EXPECT_EQ(peer_->sent, "ABCDEFG\r\n") << "a text goes after the bytes before it";
    send("H");
    EXPECT_EQ(rs_gather(0), 1);
    EXPECT_FALSE(peer_->gathering);
    EXPECT_EQ(peer_->sent, "ABCDEFG\r\nH");
    EXPECT_EQ(peer_->writes, (std::vector<std::size_t>{3, 2, 4, 1}));

    ASSERT_EQ(rs_gather(1), 1);
    send("I");
    peer_->write_ok = false;
    EXPECT_EQ(rs_gather(0), 0) << "bytes that could not go are a send failure";
}

// While gathering, a stream uses up the room one look found before it looks again, as a transmit
// FIFO takes its bytes: CTS dropping inside that window holds only the byte after it. Outside
// gathering, and after gathering begins again, every byte is looked at first.
TEST_F(Int14, GatheringLooksOncePerWindowOfRoom) {
    peer_->room = 4;
    ASSERT_EQ(rs_gather(1), 1);
    int looks = peer_->cts_tests;
    for (char c : std::string("abcdefgh")) ASSERT_EQ(rs_sbyte(c), 1);
    EXPECT_EQ(peer_->cts_tests - looks, 2) << "two windows of four bytes";

    ASSERT_EQ(rs_sbyte('i'), 1);
    peer_->cts = false;
    for (char c : std::string("jkl")) EXPECT_EQ(rs_sbyte(c), 1) << c << " is inside the window";
    EXPECT_EQ(rs_sbyte('m'), 0) << "the next window waits for CTS";
    ASSERT_EQ(rs_gather(0), 1);
    EXPECT_EQ(peer_->sent, "abcdefghijkl");

    peer_->cts = true;
    looks = peer_->cts_tests;
    ASSERT_EQ(rs_sbyte('n'), 1);
    ASSERT_EQ(rs_sbyte('o'), 1);
    EXPECT_EQ(peer_->cts_tests - looks, 2) << "outside gathering, a look for each byte";

    ASSERT_EQ(rs_gather(1), 1);
    ASSERT_EQ(rs_sbyte('p'), 1);  // a window of four, one used
    ASSERT_EQ(rs_gather(0), 1);
    peer_->cts = false;
    ASSERT_EQ(rs_gather(1), 1);
    EXPECT_EQ(rs_sbyte('q'), 0) << "a new gathering does not use the old window";
    ASSERT_EQ(rs_gather(0), 1);
    EXPECT_EQ(peer_->sent, "abcdefghijklnop");
}

// A window as large as a real port's (64 bytes) goes to the line in one write, whoever sends it:
// CTS dropping inside it holds only the byte after it, which waits the full 32.8 s and fails, and
// the bytes before it still go.
TEST_F(Int14, CtsDroppingInsideALargeWindowHoldsOnlyTheByteAfterIt) {
    peer_->room = 64;
    ASSERT_EQ(rs_gather(1), 1);
    const std::string window = counting(64, 'A');
    for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(rs_sbyte(static_cast<unsigned char>(window[i])), 1);
    peer_->cts = false;
    for (std::size_t i = 10; i < window.size(); ++i)
        EXPECT_EQ(rs_sbyte(static_cast<unsigned char>(window[i])), 1) << i << " is inside the window";
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(rs_sbyte('!'), 0) << "the next window waits for CTS";
    EXPECT_EQ(clock_.slept_ms(), 32768u);
    ASSERT_EQ(rs_gather(0), 1);
    EXPECT_EQ(peer_->sent, window);
    EXPECT_EQ(peer_->writes, std::vector<std::size_t>{64});
}

// A line that has gone (a pulled adapter, a peer that hung up) ends the wait for a reply at once,
// after what it received before; the cause is shown once, naming the setting, ahead of the caller's
// message. A silent line that is still there says nothing and waits its full time.
class Int14Gone : public Int14 {
  protected:
    void go() {
        peer_->gone = true;
        peer_->error = "/dev/ttyUSB0: the port has gone (hang-up)";
    }
    testing_host::ConsoleGuard console_guard_;
    testing_host::RecordingConsole& console_ = console_guard_.console;
};

TEST_F(Int14Gone, ReplyWaitEndsAtOnceWithTheCause) {
    go();
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(console_.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
    EXPECT_EQ(console_.out(), "");
    EXPECT_EQ(rs_rbyte(), 256u);
    EXPECT_EQ(clock_.sleeps(), 0);
}

TEST_F(Int14Gone, WhatCameBeforeIsStillRead) {
    peer_->deliver("00\r\n0");
    go();
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "00");
    EXPECT_EQ(console_.err(), "");
    EXPECT_EQ(rs_inps(buf, 20), 256u);  // the partial line is lost, as on a time-out
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(console_.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
}

// The receive thread hands on the last bytes and only then marks the line gone; a wait that sees
// it gone must still find them.
TEST_F(Int14Gone, LastBytesBeforeTheEndAreNotLost) {
    go();
    peer_->last_bytes = "00\r\n";
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "00");
    EXPECT_EQ(console_.err(), "");
}

TEST_F(Int14Gone, GoingDuringTheWaitEndsIt) {
    clock_.on_sleep([this](std::uint64_t now) {
        if (now == 5000) go();
    });
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_EQ(clock_.now_ms(), 5000u);
    EXPECT_EQ(console_.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
}

TEST_F(Int14Gone, SendFailsAtOnceWithTheCauseShownOnce) {
    go();
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(peer_->sent, "");
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(console_.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
}

TEST_F(Int14Gone, Com2NamesItsOwnSetting) {
    auto [peer, line] = fake::make_line();
    ASSERT_TRUE(rs_attach_line(std::move(line), 2, 9600));
    peer->gone = true;
    peer->error = "/dev/ttyUSB1: the port has gone (write: Input/output error)";
    EXPECT_EQ(rs_sbyte(0x1B), 0);
    EXPECT_EQ(console_.err(), "MXC_COM2=/dev/ttyUSB1: the port has gone (write: Input/output error)\n");
}

TEST_F(Int14Gone, SilentLineSaysNothing) {
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_EQ(clock_.sleeps(), 32767);
    peer_->write_ok = false;  // a send refused by a line that is still there
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(console_.err(), "");
}

TEST(Int14Closed, OperationsWithoutALineFailQuietly) {
    int14_reset();
    testing_host::ClockGuard clock;
    EXPECT_EQ(rs_outs(""), 1);
    EXPECT_EQ(rs_getc(), 256u);
    rs_rts(0);
    rs_rts(1);
    rs_throw();
    rsClose();
    int14_reset();
}

}  // namespace
