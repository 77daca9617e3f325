// The termios line opened to keep its own pace (a setting's "?pace"): over a pty, whose far end
// takes everything at once, it still sends no faster than the rate set, a UART FIFO ahead at most.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "line/line.h"
#include "line/line_pace.h"
#include "line/line_tty.h"
#include "line/tx_window.h"
#include "support/pty_pair.h"

namespace {

TEST(PacedTtyLine, SendsNoFasterThanTheRateOverAPty) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    std::unique_ptr<host::Line> line = host::open_paced_tty_line(pty.path, &error);
    ASSERT_TRUE(line) << error;
    const std::uint32_t bps = 38400;
    ASSERT_TRUE(line->set_rate(bps));
    const std::string block(600, 'p');
    std::string got;
    std::thread reader([&] { got = pty.read(block.size()); });
    struct Joined {
        std::thread& t;
        ~Joined() {
            if (t.joinable()) t.join();
        }
    } joined{reader};
    const std::int64_t byte_ns = host::LinePace::byte_ns_at(bps);
    const std::int64_t start = host::pace_now_ns();
    line->set_gathering(true);
    std::size_t written = 0;
    while (written < block.size()) {
        ASSERT_TRUE(line->wait_for_room(32768));
        if (!line->cts()) continue;
        const std::size_t n = std::min<std::size_t>({line->tx_room(), 7, block.size() - written});
        if (n == 0) continue;
        ASSERT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>(block.data()) + written, n));
        written += n;
        const std::int64_t carried = (host::pace_now_ns() - start) / byte_ns + 1;
        ASSERT_LE(static_cast<std::int64_t>(written),
                  carried + static_cast<std::int64_t>(host::TxWindow::uart_fifo))
            << "after " << written << " bytes";
    }
    ASSERT_TRUE(line->flush());
    line->set_gathering(false);
    reader.join();
    EXPECT_EQ(got, block);
}

// As a UART's transmit interrupt wakes its sender when the FIFO is nearly empty, a wait for room
// ends with no more than TxWindow::refill_at bytes left to go: a stream goes out 16 - refill_at bytes
// a wake-up (never more than the FIFO's 16 ahead of the line), not half a window.
TEST(PacedTtyLine, AWaitForRoomEndsWithTheWindowNearlyEmpty) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string error;
    std::unique_ptr<host::Line> line = host::open_paced_tty_line(pty.path, &error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->set_rate(38400));
    const std::string block(600, 'w');
    std::string got;
    std::thread reader([&] { got = pty.read(block.size()); });
    struct Joined {
        std::thread& t;
        ~Joined() {
            if (t.joinable()) t.join();
        }
    } joined{reader};
    line->set_gathering(true);
    std::size_t written = 0, windows = 0;
    while (written < block.size()) {
        ASSERT_TRUE(line->wait_for_room(32768));
        const std::size_t room = line->tx_room();
        ASSERT_LE(room, host::TxWindow::uart_fifo);
        if (written > 0 && written + room < block.size()) {
            EXPECT_GE(room, host::TxWindow::uart_fifo - host::TxWindow::refill_at) << "after " << written;
        }
        const std::size_t n = std::min(room, block.size() - written);
        ASSERT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>(block.data()) + written, n));
        written += n;
        ++windows;
    }
    ASSERT_TRUE(line->flush());
    line->set_gathering(false);
    reader.join();
    EXPECT_EQ(got, block);
    const std::size_t per_wake = host::TxWindow::uart_fifo - host::TxWindow::refill_at;
    EXPECT_LE(windows, 1 + (block.size() - host::TxWindow::uart_fifo + per_wake - 1) / per_wake);
}

}  // namespace
