// The IBM PC serial driver on a pseudo-terminal, opened the way the program opens it: the line's receive
// thread fills the ring while the main line reads, and RTS holds the peer back through the pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "ibm/int14.h"
#include "support/host_doubles.h"
#include "support/pty_pair.h"

namespace {

class Int14OverPty : public ::testing::Test {
  protected:
    void SetUp() override {
        int14_reset();
        ASSERT_TRUE(pty_.ok());
        env_.emplace("MXC_COM1", pty_.path);
    }
    void TearDown() override { int14_reset(); }

    std::string peer_read(std::size_t n) { return pty_.read(n); }
    void peer_write(const std::string& bytes) { ASSERT_TRUE(pty_.write(bytes)); }

    testing_host::PtyPair pty_;
    std::optional<testing_host::ScopedEnv> env_;
};

TEST_F(Int14OverPty, OpensRawAtItsRateAndExchangesLines) {
    ASSERT_TRUE(rsOpen(1, 38400)) << rs_open_error();
    termios t{};
    ASSERT_EQ(tcgetattr(pty_.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    EXPECT_EQ(rs_outs("VR\r\n"), 1);
    EXPECT_EQ(peer_read(4), "VR\r\n");
    peer_write("00:1.00\r\n");
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_EQ(std::string(buf), "00:1.00");
    rsClose();
}

TEST_F(Int14OverPty, RtsHoldsBackAPeerThatSendsMoreThanTheRingHolds) {
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    constexpr std::size_t kBytes = 20000;
    std::string data;
    for (std::size_t i = 0; i < kBytes; ++i) data += static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::thread writer([&] {
        for (std::size_t done = 0; done < data.size();) {
            ssize_t n = write(pty_.master, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
    // Let the ring fill to the RTS threshold before anything is taken out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rs_len() < 3840 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(rs_len(), 3840u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(rs_len(), 4095u);

    std::string got;
    for (unsigned c; got.size() < kBytes && (c = rs_rbyte()) < 256;) got += static_cast<char>(c);
    writer.join();
    rsClose();
    EXPECT_EQ(Rlost, 0u);
    EXPECT_TRUE(got == data) << "received " << got.size() << " bytes, not the " << kBytes << " sent in order";
}

// The reply's first byte ends the wait for it: the driver does not sleep out its pauses.
TEST_F(Int14OverPty, ReplyWaitEndsWhenTheReplyComes) {
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    ASSERT_EQ(rs_outs("VR\r\n"), 1);
    EXPECT_EQ(peer_read(4), "VR\r\n");
    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer_write("00:1.00\r\n");
    });
    const auto start = std::chrono::steady_clock::now();
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "the wait ran its length";
    peer.join();
    EXPECT_EQ(std::string(buf), "00:1.00");
    rsClose();
}

// A text far longer than one transmit window arrives whole and in order.
TEST_F(Int14OverPty, LongTextArrivesWholeAndInOrder) {
    ASSERT_TRUE(rsOpen(1, 38400)) << rs_open_error();
    std::string text;
    for (int i = 0; i < 5000; ++i) text += static_cast<char>('!' + (i * 7 + i / 93) % 90);
    std::string got;
    std::thread peer([&] { got = peer_read(text.size()); });
    EXPECT_EQ(rs_outs(text.c_str()), 1);
    peer.join();
    EXPECT_TRUE(got == text) << "got " << got.size() << " of " << text.size() << " bytes";
    rsClose();
}

TEST_F(Int14OverPty, PeerHangingUpMakesSendsFail) {
    testing_host::ConsoleGuard console;
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    pty_.close_master();
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(rs_sbyte(0x1B), 0);
    rsClose();
    // Each failed send said why; the first may have found the line not yet marked gone.
    const std::string line = "MXC_COM1=" + pty_.path + ": the port has gone (";
    EXPECT_NE(console.console.err().find(line), std::string::npos) << console.console.err();
}

// The peer stops reading in the middle of a binary stream far larger than the kernel holds, and then
// hangs up while the driver waits for room with a whole window kept back: that send fails at once
// with the cause, once, instead of after its 33 s.
TEST_F(Int14OverPty, HangUpWhileALargeWindowWaitsFailsTheSendAtOnce) {
    testing_host::ConsoleGuard console;
    ASSERT_TRUE(rsOpen(1, 38400)) << rs_open_error();
    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty_.close_master();
    });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rs_gather(1), 1);
    int result = 1;
    for (int i = 0; i < 1 << 20 && result == 1; ++i) result = rs_sbyte(i & 0xFF);
    rs_gather(0);
    const auto waited = std::chrono::steady_clock::now() - start;
    peer.join();
    EXPECT_EQ(result, 0) << "a megabyte went into a pty that nobody read";
    EXPECT_LT(waited, std::chrono::seconds(15)) << "the send waited on after the hang-up";
    const std::string gone = "MXC_COM1=" + pty_.path + ": the port has gone (";
    const std::string err = console.console.err();
    ASSERT_EQ(err.rfind(gone, 0), 0u) << err;
    EXPECT_EQ(err.find(gone, 1), std::string::npos) << "said more than once: " << err;
    rsClose();
}

// The peer hangs up (the far end of the pty closes, as when an adapter is pulled) while the driver
// waits for a reply: the wait ends at once instead of after its 33 s, with the cause on standard error.
TEST_F(Int14OverPty, HangUpDuringTheReplyWaitEndsItAtOnce) {
    testing_host::ConsoleGuard console;
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    ASSERT_EQ(rs_outs("ON\r\n"), 1);
    EXPECT_EQ(peer_read(4), "ON\r\n");
    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty_.close_master();
    });
    const auto start = std::chrono::steady_clock::now();
    char buf[20];
    const unsigned result = rs_inps(buf, 20);
    const auto waited = std::chrono::steady_clock::now() - start;
    peer.join();
    EXPECT_EQ(result, 256u);
    EXPECT_LT(waited, std::chrono::seconds(15)) << "the wait ran on after the hang-up";
    EXPECT_EQ(console.console.err(), "MXC_COM1=" + pty_.path + ": the port has gone (hang-up)\n");
    rsClose();
}

// The peer goes in the middle of a reply: the part that came is taken, then the wait ends at once; the
// partial line is lost as on a time-out.
TEST_F(Int14OverPty, HangUpInTheMiddleOfAReply) {
    testing_host::ConsoleGuard console;
    ASSERT_TRUE(rsOpen(1, 9600)) << rs_open_error();
    peer_write("00:1.0");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rs_len() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(rs_len(), 6u);
    pty_.close_master();
    const auto start = std::chrono::steady_clock::now();
    char buf[20];
    EXPECT_EQ(rs_inps(buf, 20), 256u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(console.console.err(), "MXC_COM1=" + pty_.path + ": the port has gone (hang-up)\n");
    rsClose();
}

}  // namespace
