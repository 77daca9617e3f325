// The PC-9801 driver over its RS-232C BIOS: line reads, flow control, sending, a line that goes away,
// the timer's counts on both clock series, and the port at the end of the program.
#include "pc98/rs232c_2.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/system.h"
#include "line/line.h"
#include "line/port_list.h"
#include "pc98/add_func.h"
#include "pc98/machine.h"
#include "pc98/nec_baud.h"
#include "pc98/rsbios.h"
#include "pc98_fixture.h"
#include "support/host_doubles.h"
#include "support/param_names.h"
#include "support/pty_pair.h"

namespace pc98_test {
namespace {

TEST_F(Pc98Test, StartsWithTheCommandByteDtrRtsAndTheRate) {
    EXPECT_EQ(Rcmd, 0x37);
    EXPECT_EQ(Protocol, 2);
    EXPECT_EQ(timer2_count(), 16);
    ASSERT_FALSE(log.rates.empty());
    EXPECT_EQ(log.rates.back(), 9600u);
    EXPECT_TRUE(rts_on());
    ASSERT_FALSE(log.dtr.empty());
    EXPECT_TRUE(log.dtr.back());
    EXPECT_TRUE(log.receiver != nullptr);
    EXPECT_EQ(host.console.err(), "");
}

// ---- line reads

struct LineRead {
    const char* name;
    std::string bytes;
    int lmax;
    std::string text;
    unsigned left;  // bytes still waiting after the read
};

class LineReadTest : public Pc98Test, public ::testing::WithParamInterface<LineRead> {};

TEST_P(LineReadTest, ReadsOneLineWithoutItsEnd) {
    const LineRead& c = GetParam();
    feed(c.bytes);
    // The caller's buffer holds lmax bytes: guard bytes after it show a write beyond it.
    std::vector<char> buf(static_cast<std::size_t>(c.lmax) + 8, '#');
    EXPECT_EQ(rs_inps(buf.data(), c.lmax), 1u);
    EXPECT_EQ(std::string(buf.data()), c.text);
    EXPECT_EQ(std::string(buf.data() + c.lmax, 8), std::string(8, '#'));
    EXPECT_EQ(rs_len(), c.left);
}

const std::string xon(1, '\x11');
const std::string xoff(1, '\x13');

INSTANTIATE_TEST_SUITE_P(
    Lines, LineReadTest,
    ::testing::Values(
        LineRead{"cr_lf", "00\r\n", 20, "00", 0}, LineRead{"lf_alone", "00:1.00\n", 20, "00:1.00", 0},
        LineRead{"xon_xoff_dropped", std::string("0") + xon + "0" + xoff + "\r\n", 20, "00", 0},
        LineRead{"next_line_stays", "01\r\n00\r\n", 20, "01", 4}, LineRead{"empty_line", "\r\n", 20, "", 0},
        LineRead{"cr_inside_stays", "A\rB\n", 20, "A\rB", 0},
        // 25 bytes without a line end: 20 are taken, the first 19 fit beside the terminator.
        LineRead{"over_long_cut_at_lmax", std::string(25, 'x'), 20, std::string(19, 'x'), 5},
        // XON and XOFF count against lmax: 5 of them and 15 bytes make the 20 taken.
        LineRead{"xon_counts_against_lmax", std::string(5, '\x11') + std::string(25, 'x'), 20,
                 std::string(15, 'x'), 10},
        LineRead{"xoff_counts_against_lmax", xoff + xoff + std::string(18, 'y') + "\r\n", 20,
                 std::string(18, 'y'), 2},
        // A line end that is the lmax-th byte still ends the line.
        LineRead{"lf_as_lmax_th_byte", std::string(19, 'z') + "\nQ", 20, std::string(19, 'z'), 1},
        LineRead{"cr_lf_at_the_limit", std::string(18, 'z') + "\r\n", 20, std::string(18, 'z'), 0},
        LineRead{"lmax_one_takes_one", "AB\r\n", 1, "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pc98Test, NoByteWithinTheReceiveWaitGivesTheBiosCode) {
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 0x100u);
    EXPECT_EQ(host.clock.now_ms(), 2000u);  // 2, doubled, units of 500 ms
    EXPECT_EQ(rs_rbyte(), 0x100u);
    EXPECT_EQ(host.clock.now_ms(), 4000u);
    EXPECT_EQ(host.console.err(), "");
}

TEST_F(Pc98Test, PartOfALineThenSilenceFails) {
    feed("00:1");
    char buf[20];
    EXPECT_GE(rs_inps(buf, 20), 256u);
    EXPECT_EQ(rs_len(), 0u);
}

// The byte read hands XON and XOFF on as data: the dump and the binary download read them.
TEST_F(Pc98Test, ByteReadKeepsXonAndXoff) {
    feed(xon + xoff);
    EXPECT_EQ(rs_rbyte(), 0x11u);
    EXPECT_EQ(rs_rbyte(), 0x13u);
}

TEST_F(Pc98Test, GetcNeverWaits) {
    EXPECT_EQ(rs_getc(), 256u);
    EXPECT_EQ(host.clock.now_ms(), 0u);
    feed("A");
    EXPECT_EQ(rs_getc(), unsigned{'A'});
}

// A burst is taken as the byte read takes each byte, only what is already waiting.
TEST_F(Pc98Test, BurstTakesWhatIsWaitingWithoutWaiting) {
    std::uint8_t bytes[8];
    EXPECT_EQ(rs_getn(bytes, sizeof bytes), 0u);
    feed("ABC");
    EXPECT_EQ(rs_getn(bytes, 2), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "AB");
    EXPECT_EQ(rs_getn(bytes, sizeof bytes), 1u);
    EXPECT_EQ(bytes[0], 'C');
    EXPECT_EQ(host.clock.now_ms(), 0u);
}

// ---- flow control

// A burst moves RTS as the byte reads of its bytes would: off when it begins above the high mark,
// on once it has taken the buffer below the low one, and the bytes still come in order.
TEST_F(Pc98Test, BurstFollowsTheRtsMarksAsItsByteReadsWould) {
    std::string sent;
    for (int i = 0; i < 8065; ++i) sent += static_cast<char>('a' + i % 26);
    feed(sent);
    std::uint8_t bytes[8000];
    EXPECT_EQ(rs_getn(bytes, 1), 1u);
    EXPECT_FALSE(rts_on()) << "8065 waiting is above the mark";
    std::string got(reinterpret_cast<char*>(bytes), 1);
    ASSERT_EQ(rs_getn(bytes, 8064 - 128), 8064u - 128);  // down to 128 waiting
    got.append(reinterpret_cast<char*>(bytes), 8064 - 128);
    EXPECT_FALSE(rts_on()) << "no byte was taken with fewer than 128 waiting";
    ASSERT_EQ(rs_getn(bytes, 2), 2u);  // the second is taken with 127 waiting
    got.append(reinterpret_cast<char*>(bytes), 2);
    EXPECT_TRUE(rts_on());
    ASSERT_EQ(rs_getn(bytes, sizeof bytes), 126u);
    got.append(reinterpret_cast<char*>(bytes), 126);
    EXPECT_EQ(got, sent);
}

TEST_F(Pc98Test, RtsGoesOffAbove8064WaitingAndOnBelow128) {
    feed(std::string(8064, 'a'));
    EXPECT_EQ(rs_rbyte(), unsigned{'a'});
    EXPECT_TRUE(rts_on()) << "8064 waiting is not above the mark";
    feed("bb");  // 8065 waiting
    rs_rbyte();
    EXPECT_FALSE(rts_on());
    EXPECT_EQ(Rcmd, 0x17);  // only RTS changed
    while (rs_len() > 128) rs_rbyte();
    rs_rbyte();  // 128 waiting: not below the mark
    EXPECT_FALSE(rts_on());
    rs_rbyte();  // 127 waiting
    EXPECT_TRUE(rts_on());
    EXPECT_EQ(Rcmd, 0x37);
    EXPECT_TRUE(log.dtr.back());
}

// Discarding the input with RTS off by the program's mark leaves RTS off; the next read finds
// nothing waiting, which is below the mark as well, and raises RTS before it waits, or the peer could
// never send the byte that read waits for (the answer to a cancel, for one).
TEST_F(Pc98Test, ReadOnAnEmptyBufferRaisesRtsThatTheMarkLowered) {
    feed(std::string(8065, 'a'));
    rs_rbyte();
    ASSERT_FALSE(rts_on());
    rs_throw();
    EXPECT_FALSE(rts_on());
    EXPECT_EQ(Rcmd, 0x17);
    log.last_bytes = "3";  // the peer's byte, once the driver looks at the line
    EXPECT_EQ(rs_rbyte(), unsigned{'3'});
    EXPECT_TRUE(rts_on());
    EXPECT_EQ(Rcmd, 0x37);
    EXPECT_EQ(host.clock.now_ms(), 0u);
}

// A peer faster than the program reads (the unpaced built-in unit, a fast pty) is held off by the
// BIOS itself before the buffer is full, with no read of the program's in between; once half of the
// buffer is free the line goes again. The program's command byte is left as the program set it.
TEST_F(Pc98Test, NearlyFullBufferHoldsTheLineUntilHalfIsFree) {
    feed(std::string(0x4000 - 513, 'a'));
    EXPECT_TRUE(rts_on());
    feed("b");  // 512 bytes of room left
    EXPECT_FALSE(rts_on());
    EXPECT_EQ(Rcmd, 0x37);
    feed(std::string(512, 'c'));  // what a peer still sends after RTS went off fits
    EXPECT_EQ(rsbios_lost(), 0u);
    EXPECT_EQ(rs_len(), 0x4000u);
    while (rs_len() > 0x2001) rs_rbyte();
    EXPECT_FALSE(rts_on());  // the program's own mark (above 8064) keeps it off too
    rs_rbyte();
    rs_rbyte();  // half free: the BIOS lets go, but the program's mark still holds RTS off
    EXPECT_FALSE(rts_on());
    EXPECT_EQ(Rcmd, 0x17);
    while (rs_len() >= 128) rs_rbyte();
    rs_rbyte();
    EXPECT_TRUE(rts_on());
    EXPECT_EQ(Rcmd, 0x37);
}

// Discarding the input lets the held line go at once when the program has RTS on.
TEST_F(Pc98Test, ThrowingTheInputAwayEndsTheHold) {
    feed(std::string(0x4000 - 512, 'a'));
    EXPECT_FALSE(rts_on());
    rs_throw();
    EXPECT_TRUE(rts_on());
    EXPECT_EQ(Rcmd, 0x37);
}

// A peer that ignores RTS fills the buffer: what does not fit is dropped and counted, and what is
// there comes out in order.
TEST_F(Pc98Test, FullBufferDropsTheNewestBytes) {
    std::string stream;
    for (int i = 0; i < 0x4000 + 10; ++i) stream += static_cast<char>('a' + i % 26);
    feed(stream);
    EXPECT_EQ(rs_len(), 0x4000u);
    EXPECT_EQ(rsbios_lost(), 10u);
    for (int i = 0; i < 0x4000; ++i) ASSERT_EQ(rs_rbyte(), static_cast<unsigned>('a' + i % 26)) << i;
    EXPECT_EQ(rs_len(), 0u);
}

TEST_F(Pc98Test, ThrowDiscardsEverythingWaitingWithoutWaiting) {
    feed("garbage");
    EXPECT_EQ(rs_len(), 7u);
    rs_throw();
    EXPECT_EQ(rs_len(), 0u);
    rs_throw();
    EXPECT_EQ(host.clock.now_ms(), 0u);
    EXPECT_EQ(rs_getc(), 256u);
}

TEST_F(Pc98Test, RtsKeepsTheOtherCommandBits) {
    rs_rts(0);
    EXPECT_EQ(Rcmd, 0x17);
    EXPECT_FALSE(rts_on());
    rs_rts(1);
    EXPECT_EQ(Rcmd, 0x37);
    EXPECT_TRUE(rts_on());
    rs_rts(2);  // any value but 1 lowers it
    EXPECT_EQ(Rcmd, 0x17);
    for (bool dtr : log.dtr) EXPECT_TRUE(dtr);
}

// ---- sending

TEST_F(Pc98Test, SendsTextAndFailsWhenTheLineHasGone) {
    EXPECT_EQ(rs_outs("ON\r\n"), 1);
    EXPECT_EQ(rs_outs(""), 1);
    EXPECT_EQ(log.sent, "ON\r\n");
    log.gone = true;
    EXPECT_EQ(rs_outs("VR\r\n"), 0);
    EXPECT_EQ(rs_sbyte(0x1B), 0);
    EXPECT_EQ(host.clock.now_ms(), 0u);
}

// A request goes out in one write, not one per byte; a gathered stream waits on the line until the
// next receive or command, or the end of gathering, which says whether the rest went.
TEST_F(Pc98Test, GatheredSendsGoOutAtTheNextReceiveOrCommand) {
    log.writes.clear();
    EXPECT_EQ(rs_outs("ON\r\n"), 1);
    EXPECT_EQ(log.sent, "ON\r\n");
    EXPECT_EQ(log.writes, std::vector<std::size_t>{4});
    EXPECT_FALSE(log.gathering);

    ASSERT_EQ(rs_gather(1), 1);
    for (char c : std::string("AB")) ASSERT_EQ(rs_sbyte(c), 1);
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(log.sent, "ON\r\n") << "the count sent what was gathered";
    EXPECT_EQ(rs_getc(), 256u);
    EXPECT_EQ(log.sent, "ON\r\nAB");
    ASSERT_EQ(rs_sbyte('C'), 1);
    EXPECT_EQ(rs_outs("D"), 1);
    EXPECT_TRUE(log.gathering) << "a request sent meanwhile keeps the stream gathering";
    rs_rts(1);
    EXPECT_EQ(log.sent, "ON\r\nABCD");
    ASSERT_EQ(rs_sbyte('E'), 1);
    EXPECT_EQ(rs_gather(0), 1);
    EXPECT_EQ(log.sent, "ON\r\nABCDE");

    ASSERT_EQ(rs_gather(1), 1);
    ASSERT_EQ(rs_sbyte('F'), 1);
    log.gone = true;
    EXPECT_EQ(rs_gather(0), 0);
    EXPECT_EQ(host.console.err(), kGone);
}

// While gathering, the room one look found is used up before CTS is looked at again, as a transmit
// FIFO takes its bytes, and goes to the line in one write: CTS dropping inside that window holds
// only the byte after it, which then waits the transmit wait.
TEST_F(Pc98Test, CtsDroppingInsideAGatheredWindowHoldsOnlyTheByteAfterIt) {
    log.room = 16;
    log.writes.clear();
    ASSERT_EQ(rs_gather(1), 1);
    for (char c : std::string("abcd")) ASSERT_EQ(rs_sbyte(c), 1);
    log.cts = false;
    for (char c : std::string("efghijklmnop")) EXPECT_EQ(rs_sbyte(c), 1) << c << " is inside the window";
    EXPECT_EQ(host.clock.now_ms(), 0u);
    EXPECT_EQ(rs_sbyte('q'), 0) << "the next window waits for CTS";
    EXPECT_EQ(host.clock.now_ms(), 2000u);
    EXPECT_EQ(rs_gather(0), 1);
    EXPECT_EQ(log.sent, "abcdefghijklmnop");
    EXPECT_EQ(log.writes, std::vector<std::size_t>{16}) << "one write for the window";
}

TEST_F(Pc98Test, SendWaitsForCtsOnlyAsLongAsTheTransmitWait) {
    log.cts = false;
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(log.sent, "");
    EXPECT_EQ(host.clock.now_ms(), 2000u);
    // The result cannot tell a CTS held off from a unit that does not answer: a line says why.
    EXPECT_EQ(
        host.console.err(),
        "MXC_COM1=/dev/ttyUSB0: nothing could be sent: CTS is off (the unit holds it off, or the cable or a "
        "server in front of the unit does not carry it)\n");
}

TEST_F(Pc98Test, NoRoomOnAPtyWithoutPaceNamesTheProgramBehindIt) {
    log.full = true;
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(host.clock.now_ms(), 2000u);
    EXPECT_EQ(host.console.err(), "") << "a port without room is the unit's doing, or the cable's";
    log.unpaced_pty = true;
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(
        host.console.err(),
        "MXC_COM1=/dev/ttyUSB0: nothing could be sent in 2000 ms: the program behind the pseudo-terminal "
        "takes bytes slower than they come (set MXC_COM1=/dev/ttyUSB0?pace to send them at the line's "
        "rate)\n");
}

TEST_F(Pc98Test, CtsComingBackWithinTheWaitLetsTheByteGo) {
    log.cts = false;
    host.clock.on_sleep([this](std::uint64_t now) {
        if (now == 1500) log.cts = true;
    });
    EXPECT_EQ(rs_sbyte('A'), 1);
    EXPECT_EQ(log.sent, "A");
}

// ---- a line that goes away

// A line that has gone ends the receive wait at once, after what came before it, and says why on
// standard error, once for each failing call, naming the setting.
TEST_F(Pc98Test, GoneLineEndsTheReceiveWaitAtOnceWithTheCause) {
    feed("00\r\n");
    log.gone = true;
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "00");
    EXPECT_EQ(host.console.err(), "");
    EXPECT_GE(rs_inps(buf, 20), 256u);
    EXPECT_EQ(host.clock.now_ms(), 0u);
    EXPECT_EQ(host.console.err(), kGone);
    host.console.clear();
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(host.console.err(), kGone);
}

// The receive thread hands on the last bytes and only then marks the line gone; a receive that sees
// it gone must still find them.
TEST_F(Pc98Test, LastBytesBeforeTheEndAreNotLost) {
    log.gone = true;
    log.last_bytes = "00\r\n";
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "00");
    EXPECT_EQ(host.console.err(), "");
}

TEST_F(Pc98Test, GoingDuringTheReceiveWaitEndsIt) {
    host.clock.on_sleep([this](std::uint64_t now) {
        if (now == 300) log.gone = true;
    });
    EXPECT_GE(rs_rbyte(), 256u);
    EXPECT_EQ(host.clock.now_ms(), 300u);
    EXPECT_EQ(host.console.err(), kGone);
}

TEST_F(Pc98Test, GoingWhileWaitingForCtsEndsTheSend) {
    log.cts = false;
    host.clock.on_sleep([this](std::uint64_t now) {
        if (now == 100) log.gone = true;
    });
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(host.clock.now_ms(), 100u);
    EXPECT_EQ(host.console.err(), kGone);
}

// ---- rates: counter 2 at both clock bases

struct RateCase {
    const char* clock;  // MXC_PC98_CLOCK, nullptr: unset
    std::uint16_t bps;
    long count;  // counter 2 afterwards; 0: refused, the count stays 16 (9600 at the 2.4576 MHz base)
};

class RateTest : public Pc98Test, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, CountsTheBaseDividedByTheRate) {
    const RateCase& c = GetParam();
    testing_host::ScopedEnv series("MXC_PC98_CLOCK",
                                   c.clock ? std::optional<std::string>(c.clock) : std::nullopt);
    log.rates.clear();
    if (c.count != 0) {
        EXPECT_TRUE(rs_speed(c.bps));
        EXPECT_EQ(timer2_count(), c.count);
        EXPECT_EQ(log.rates, std::vector<std::uint32_t>{c.bps});
        EXPECT_EQ(host.console.err(), "");
    } else {
        EXPECT_FALSE(rs_speed(c.bps));
        EXPECT_EQ(timer2_count(), 16);
        EXPECT_TRUE(log.rates.empty());
        EXPECT_EQ(host.console.err(), kRateWarning);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RateTest,
    ::testing::Values(RateCase{nullptr, 4800, 32}, RateCase{nullptr, 9600, 16}, RateCase{nullptr, 19200, 8},
                      RateCase{nullptr, 38400, 4}, RateCase{nullptr, 1200, 128}, RateCase{"10", 38400, 4},
                      RateCase{"8", 4800, 26}, RateCase{"8", 9600, 13}, RateCase{"8", 2400, 52},
                      RateCase{"8", 19200, 0}, RateCase{"8", 38400, 0}, RateCase{nullptr, 7, 0},
                      RateCase{nullptr, 0, 0}, RateCase{nullptr, 57600, 0}, RateCase{nullptr, 2, 0},
                      RateCase{nullptr, 3, 51200}),
    [](const auto& info) {
        const RateCase& c = info.param;
        return test_names::joined(
            {"clock", c.clock ? test_names::spelled(c.clock) : "unset", "rate", std::to_string(c.bps)});
    });

// A rate the timer can give but the line cannot take is an error: the line keeps its rate and the
// cause names the setting.
TEST_F(Pc98Test, RateTheLineRefusesIsAnError) {
    log.refused_rate = 38400;
    log.rates.clear();
    EXPECT_FALSE(rs_speed(38400));
    EXPECT_TRUE(log.rates.empty());
    EXPECT_EQ(rs_init_error(), "MXC_COM1=/dev/ttyUSB0: the rate 38400 did not stick (reads back 9600)");
    EXPECT_EQ(host.console.err(), "");
}

TEST_F(Pc98Test, InitFailsWhenTheLineRefusesTheFirstRate) {
    rs232c_reset();
    log = LineLog{};
    log.refused_rate = 9600;
    EXPECT_FALSE(rs_init_line(std::make_unique<TestLine>(&log), 9600, 2, 2, "/dev/ttyUSB0"));
    EXPECT_EQ(rs_init_error(), "MXC_COM1=/dev/ttyUSB0: the rate 9600 did not stick (reads back 9600)");
}

TEST_F(Pc98Test, OnlyTheProgramsLineFormatIsServed) {
    EXPECT_FALSE(rs_init(9600, "E71X", 2, 2));
    EXPECT_EQ(rs_init_error(), "line format \"E71X\": only N81R is served");
}

// ---- the port of the program

// The port's own device: MXC_COM1, or /dev/ttyS0 when it is unset, which is refused when it is the
// system console.
TEST(Pc98Port, UsualPortThatIsTheConsoleIsRefused) {
    namespace fs = std::filesystem;
    testing_host::HostDoubles host;
    const fs::path sysfs = fs::temp_directory_path() / ("pc98-console-" + std::to_string(::getpid()));
    fs::create_directories(sysfs / "console");
    std::ofstream(sysfs / "console" / "active") << "ttyS0\n";
    host::set_sysfs_tty_dir_for_test(sysfs.string());
    testing_host::ScopedEnv com1("MXC_COM1", std::nullopt);
    EXPECT_FALSE(rs_init(9600, "N81R", 2, 2));
    EXPECT_EQ(
        rs_init_error(),
        "MXC_COM1=/dev/ttyS0: /dev/ttyS0 is the system console; choose another port with MXC_COM1=PATH (no "
        "other serial ports here; MXC_COM1=sim is the built-in simulated unit, for a trial without "
        "hardware)");
    host::set_sysfs_tty_dir_for_test("");
    fs::remove_all(sysfs);
    rs232c_reset();
}

// At its end the program lets the port go with its settings back but HUPCL off, so that the kernel
// does not drop DTR and RTS when the port closes.
TEST(Pc98Port, EndLeavesTheModemLinesAsTheyAre) {
    testing_host::HostDoubles host;
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios before = pty.settings();
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    testing_host::ScopedEnv com1("MXC_COM1", pty.path);
    ASSERT_TRUE(rs_init(9600, "N81R", 2, 2)) << rs_init_error();
    EXPECT_EQ(pty.settings().c_cflag & HUPCL, 0u);
    rs_term();
    const termios after = pty.settings();
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    rs232c_reset();
}

// The peer keeps sending while the program ends: once rs_term has returned, nothing more is written
// into the receive buffer, and the bytes of whole lines read before it were right.
TEST(Pc98Port, EndStopsReceptionWhileThePeerStillSends) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    testing_host::ScopedEnv com1("MXC_COM1", pty.path);
    ASSERT_TRUE(rs_init(9600, "N81R", 2, 2)) << rs_init_error();
    std::atomic<bool> stop{false};
    std::thread peer = host::signal_quiet_thread([&] {
        const std::string line = "0123456789ABCDEF\r\n";
        while (!stop) {
            pollfd p{pty.master, POLLOUT, 0};
            if (poll(&p, 1, 10) > 0 && ::write(pty.master, line.data(), line.size()) < 0) return;
        }
    });
    char buf[20];
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(rs_inps(buf, 20), 1u);
        EXPECT_EQ(std::string(buf), "0123456789ABCDEF");
    }
    rs_term();
    std::uint8_t snapshot[sizeof Rsrbuf];
    std::memcpy(snapshot, Rsrbuf, sizeof Rsrbuf);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(std::memcmp(snapshot, Rsrbuf, sizeof Rsrbuf), 0);
    EXPECT_EQ(rs_len(), 0u);
    stop = true;
    peer.join();
    rs232c_reset();
}

}  // namespace
}  // namespace pc98_test
