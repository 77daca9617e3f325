// The pace clock of a line that cannot show what is in transit, and the transmit window on top of it:
// bytes count out at 10 bits a byte, and a sender that keeps to a 16-byte window is never more than
// 16 bytes ahead of the line.
#include "line/line_pace.h"

#include <gtest/gtest.h>

#include "line/tx_window.h"

namespace {

constexpr std::int64_t ms = 1'000'000;

TEST(LinePace, ByteTimeIsTenBitsAtTheRate) {
    struct Case {
        std::uint32_t bps;
        std::int64_t ns;
    };
    const Case cases[] = {{9600, 1'041'666}, {38400, 260'416}, {115200, 86'805}, {1200, 8'333'333}};
    for (const Case& c : cases) {
        host::LinePace pace(c.bps);
        EXPECT_EQ(pace.byte_ns(), c.ns) << c.bps;
    }
}

// At 10000 bit/s a byte takes exactly 1 ms.
TEST(LinePace, QueuedIsWhatTheClockHasNotCarriedYet) {
    host::LinePace pace(10000);
    const std::int64_t t0 = 1000 * ms;
    EXPECT_EQ(pace.queued(t0), 0u);
    pace.sent(10, t0);
    struct Case {
        std::int64_t at;
        std::size_t queued;
    };
    const Case cases[] = {
        {0, 10}, {ms / 2, 10}, {ms, 9}, {3 * ms + 1, 7}, {9 * ms + ms / 2, 1}, {10 * ms, 0}, {50 * ms, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pace.queued(t0 + c.at), c.queued) << c.at;
    EXPECT_EQ(pace.when_queued_at_most(4), t0 + 6 * ms);
    EXPECT_EQ(pace.when_queued_at_most(0), t0 + 10 * ms);
}

// Bytes handed on while others are still queued go after them; bytes handed on to an idle line
// start at once.
TEST(LinePace, LaterBytesGoAfterWhatIsQueued) {
    host::LinePace pace(10000);
    pace.sent(4, 0);
    pace.sent(4, 2 * ms);
    EXPECT_EQ(pace.queued(2 * ms), 6u);
    EXPECT_EQ(pace.when_queued_at_most(0), 8 * ms);
    pace.sent(1, 100 * ms);  // long after the line went idle
    EXPECT_EQ(pace.queued(100 * ms), 1u);
    EXPECT_EQ(pace.when_queued_at_most(0), 101 * ms);
}

// The far end's CTS off stops the clock: nothing is counted gone until it comes on again.
TEST(LinePace, HeldLineCarriesNothing) {
    host::LinePace pace(10000);
    pace.sent(8, 0);
    pace.hold(3 * ms);
    EXPECT_TRUE(pace.held());
    EXPECT_EQ(pace.queued(500 * ms), 5u);
    EXPECT_EQ(pace.when_queued_at_most(4), host::LinePace::never);
    EXPECT_LE(pace.when_queued_at_most(5), 500 * ms);  // already so
    pace.sent(1, 600 * ms);                            // a byte handed on while held waits too
    pace.resume(1000 * ms);
    EXPECT_FALSE(pace.held());
    EXPECT_EQ(pace.queued(1000 * ms), 6u);
    EXPECT_EQ(pace.when_queued_at_most(0), 1006 * ms);
}

TEST(LinePace, NewRateCarriesWhatIsQueued) {
    host::LinePace pace(10000);
    pace.sent(10, 0);
    pace.set_rate(20000, 4 * ms);  // 6 bytes left, now half a millisecond each
    EXPECT_EQ(pace.queued(4 * ms), 6u);
    EXPECT_EQ(pace.when_queued_at_most(0), 7 * ms);
}

// A sender that looks before each window, as the lines do: however it writes, no more than 16 bytes
// are ever ahead of the clock, and it moves as fast as the rate allows.
TEST(LinePace, WindowOnTheClockKeepsTheSenderSixteenBytesAhead) {
    host::LinePace pace(10000);
    host::TxWindow window;
    std::int64_t now = 0;
    std::size_t written = 0;
    const std::size_t total = 1000;
    while (written < total) {
        window.looked(true, pace.queued(now));
        if (window.room() == 0) {
            now = pace.when_queued_at_most(window.size() / 2);  // the wait for room
            continue;
        }
        const std::size_t n = std::min<std::size_t>({window.room(), 5, total - written});
        window.sent(n);
        pace.sent(n, now);
        written += n;
        EXPECT_LE(pace.queued(now), host::TxWindow::uart_fifo) << "after " << written;
    }
    // The last byte goes as the line's rate carries it: the sender never fell behind the line.
    EXPECT_EQ(pace.when_queued_at_most(0), static_cast<std::int64_t>(total) * ms);
}

}  // namespace
