// The termios serial line over a pseudo-terminal pair: raw 8N1, rates, modem lines, reception, the
// port for this program alone, the settings it gets back, a port that vanishes, and its error texts.
#include "line/line_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/system.h"
#include "line/line.h"
#include "support/fake_sysfs.h"
#include "support/pty_pair.h"
#include "support/received_bytes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TtyLineOverPty : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pty_.ok()); }
    void TearDown() override { line_.reset(); }

    void open_line() {
        std::string error;
        line_ = host::open_tty_line(pty_.path, &error);
        ASSERT_TRUE(line_) << error;
    }

    std::string peer_read(std::size_t n) { return pty_.read(n); }
    void peer_write(const std::string& bytes) { ASSERT_TRUE(pty_.write(bytes)); }

    termios settings() {
        termios t{};
        EXPECT_EQ(tcgetattr(pty_.slave, &t), 0);
        return t;
    }

    testing_host::PtyPair pty_;
    std::unique_ptr<host::Line> line_;
};

TEST_F(TtyLineOverPty, BytesGoBothWays) {
    open_line();
    Received received;
    line_->start(received.receiver());
    const std::string out = std::string("ON\r\n\x00\xff\x1b", 7);
    for (char c : out) {
        ASSERT_TRUE(line_->tx_ready());
        ASSERT_TRUE(line_->write_byte(static_cast<std::uint8_t>(c)));
    }
    EXPECT_EQ(peer_read(out.size()), out);
    const std::string in = std::string("00:1.00\r\n\x00\x11\x13\xfe", 13);  // XON and XOFF are data
    peer_write(in);
    EXPECT_EQ(received.wait_for(in.size()), in);
    line_->stop();
}

// The settings come back on close, all but HUPCL: with it the kernel would drop DTR and RTS at the
// last close, and a unit or an adapter may reset on that. While the line is open HUPCL is off too, so
// that a program that ends without closing (killed, or mxc_nec) leaves the lines as they are.
TEST_F(TtyLineOverPty, RawEightBitsAndRestoredOnCloseWithoutHangUp) {
    termios before = settings();
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty_.slave, TCSANOW, &before), 0);
    before = settings();
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_cflag & HUPCL, 0u);
    open_line();
    termios raw = settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL), static_cast<tcflag_t>(CS8));
    line_.reset();
    termios after = settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(TtyLineOverPty, RateIsSet) {
    open_line();
    struct Case {
        std::uint32_t bps;
        speed_t code;
    };
    for (const Case& c : {Case{600, B600}, Case{9600, B9600}, Case{38400, B38400}, Case{115200, B115200}}) {
        ASSERT_TRUE(line_->set_rate(c.bps)) << line_->last_error();
        termios t = settings();
        EXPECT_EQ(cfgetospeed(&t), c.code) << c.bps;
        EXPECT_EQ(cfgetispeed(&t), c.code) << c.bps;
    }
    EXPECT_FALSE(line_->set_rate(12345));
    EXPECT_EQ(line_->last_error(), pty_.path + ": cannot set the rate 12345: not a rate this system knows");
}

TEST_F(TtyLineOverPty, NoModemLinesMeansCtsOn) {
    open_line();
    EXPECT_TRUE(line_->cts());
    line_->set_dtr(false);
    line_->set_dtr(true);
    EXPECT_TRUE(line_->cts());
    EXPECT_TRUE(line_->tx_ready());
}

TEST_F(TtyLineOverPty, RtsOffStopsReadingUntilItIsOnAgain) {
    open_line();
    Received received;
    line_->start(received.receiver());
    line_->set_rts(false);
    peer_write("held");
    // The bytes reach the tty's input queue and stay there.
    int waiting = 0;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); waiting < 4 && Clock::now() < deadline;) {
        ASSERT_EQ(ioctl(pty_.slave, TIOCINQ, &waiting), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(waiting, 4);
    EXPECT_EQ(received.now(), "");
    line_->set_rts(true);
    EXPECT_EQ(received.wait_for(4), "held");
    line_->stop();
}

TEST_F(TtyLineOverPty, StopEndsReception) {
    open_line();
    Received received;
    line_->start(received.receiver());
    peer_write("a");
    ASSERT_EQ(received.wait_for(1), "a");
    line_->stop();
    peer_write("b");
    int waiting = 0;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); waiting < 1 && Clock::now() < deadline;) {
        ASSERT_EQ(ioctl(pty_.slave, TIOCINQ, &waiting), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(received.now(), "a");
    line_->start(received.receiver());  // and it can start again
    EXPECT_EQ(received.wait_for(2), "ab");
    line_->stop();
}

TEST_F(TtyLineOverPty, VanishedPortMakesSendsFail) {
    open_line();
    Received received;
    line_->start(received.receiver());
    pty_.close_master();
    EXPECT_FALSE(line_->write_byte('A'));
    EXPECT_FALSE(line_->write_byte('B'));
    EXPECT_EQ(line_->last_error().rfind(pty_.path + ": ", 0), 0u) << line_->last_error();
    line_->stop();
}

// A pty has no CTS and no queue to watch: bytes go in windows as large as a write it takes at once
// (more than a 16550A's FIFO, at most 4 KiB), and arrive whole and in order, also when the peer
// reads slowly and the kernel's buffer fills for a while: the line then has no room, and a wait for
// room ends once the peer has read.
TEST_F(TtyLineOverPty, WindowsOfBytesArriveWholeAndInOrder) {
    open_line();
    const std::size_t room = line_->tx_room();
    EXPECT_GT(room, 16u);
    EXPECT_LE(room, 4096u);
    std::string data;
    for (std::size_t i = 0; i < 300000; ++i) data += static_cast<char>((i * 13 + i / 251) & 0xFF);
    std::string got;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the kernel's buffer fills
        got = peer_read(data.size());
    });
    const auto* next = reinterpret_cast<const std::uint8_t*>(data.data());
    bool sent = true;
    bool was_full = false;
    for (std::size_t left = data.size(); sent && left > 0;) {
        ASSERT_TRUE(line_->cts());
        std::size_t n = line_->tx_room();
        if (n == 0) {
            was_full = true;
            ASSERT_TRUE(line_->wait_for_room(10000)) << "the peer reads, yet no room came";
            continue;
        }
        ASSERT_LE(n, 4096u);
        n = std::min(n, left);
        sent = line_->write_bytes(next, n);
        next += n;
        left -= n;
    }
    EXPECT_TRUE(sent) << line_->last_error();
    EXPECT_TRUE(line_->flush()) << line_->last_error();
    peer.join();
    EXPECT_TRUE(was_full) << "the kernel's buffer never filled: the test shows nothing";
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
}

// Gathering keeps bytes back until the window its last look opened is used up, or until flush() or
// the end of gathering: a stream sent a byte at a time costs a write per window, and nothing is kept
// beyond the window, so the look-ahead after CTS drops stays what it was.
TEST_F(TtyLineOverPty, GatheredBytesWaitForTheWindowOrAFlush) {
    open_line();
    const auto peer_has_bytes = [&] {
        pollfd p{pty_.master, POLLIN, 0};
        return poll(&p, 1, 50) > 0;
    };
    line_->set_gathering(true);
    ASSERT_TRUE(line_->cts());
    const std::size_t room = line_->tx_room();
    ASSERT_GE(room, 3u);
    ASSERT_TRUE(line_->write_byte('A'));
    ASSERT_TRUE(line_->write_byte('B'));
    EXPECT_FALSE(peer_has_bytes()) << "a gathered byte went out before its window was used";
    ASSERT_TRUE(line_->flush());
    EXPECT_EQ(peer_read(2), "AB");

    std::string window;
    ASSERT_TRUE(line_->cts());
    for (std::size_t n = line_->tx_room(); n > 0; --n) {
        window += static_cast<char>('a' + n % 26);
        ASSERT_TRUE(line_->write_byte(static_cast<std::uint8_t>(window.back())));
    }
    EXPECT_EQ(peer_read(window.size()), window) << "a used-up window goes out without a flush";

    ASSERT_TRUE(line_->cts());
    ASSERT_GE(line_->tx_room(), 1u);
    ASSERT_TRUE(line_->write_byte('Z'));
    line_->set_gathering(false);
    EXPECT_EQ(peer_read(1), "Z") << "the end of gathering sends what was kept";
}

// A long stream sent a byte at a time while gathering arrives whole and in order.
TEST_F(TtyLineOverPty, GatheredStreamArrivesWholeAndInOrder) {
    open_line();
    line_->set_gathering(true);
    std::string data;
    for (std::size_t i = 0; i < 100000; ++i) data += static_cast<char>((i * 7 + i / 253) & 0xFF);
    std::string got;
    std::thread peer([&] { got = peer_read(data.size()); });
    bool sent = true;
    for (std::size_t i = 0; sent && i < data.size();) {
        if (!(line_->cts() && line_->tx_ready())) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        sent = line_->write_byte(static_cast<std::uint8_t>(data[i++]));
    }
    line_->set_gathering(false);
    peer.join();
    EXPECT_TRUE(sent) << line_->last_error();
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
}

// Whatever the line hands on wakes a wait for input at once, and so does its end.
TEST_F(TtyLineOverPty, ReceptionAndHangUpWakeAWaitForInput) {
    open_line();
    Received received;
    line_->start(received.receiver());
    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer_write("0");
    });
    auto start = Clock::now();
    EXPECT_TRUE(host::wait_ms(60000, host::line_input_wakeup(), [&] { return !received.now().empty(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the wait ran its length";
    peer.join();

    std::thread hang_up([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty_.close_master();
    });
    start = Clock::now();
    EXPECT_TRUE(host::wait_ms(60000, host::line_input_wakeup(), [this] { return line_->gone(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the wait ran its length";
    hang_up.join();
    line_->stop();
}

// Waits (up to a generous 10 s) until the line reports that it has gone.
bool becomes_gone(host::Line& line) {
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        if (line.gone()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return line.gone();
}

// Fills the kernel's buffer of a pty whose far end does not read: windows go out until the line has
// no room left, and none comes within a moment (the kernel moves what it holds between its own
// buffers a little later). How many bytes went.
std::size_t fill_until_full(host::Line& line) {
    const std::string window(4096, 'x');
    std::size_t sent = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t n = std::min(line.tx_room(), window.size());
        if (n == 0 && !line.wait_for_room(200)) return sent;
        if (n == 0) continue;
        if (!line.write_bytes(reinterpret_cast<const std::uint8_t*>(window.data()), n)) return sent;
        sent += n;
    }
    return sent;
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A unit that stops reading: once the kernel's buffer is full the line has no room, and a wait for
// room sleeps its whole length without a processor turning, and says none came.
TEST_F(TtyLineOverPty, PeerThatStopsReadingLeavesNoRoomAndTheWaitSleeps) {
    open_line();
    EXPECT_GT(fill_until_full(*line_), 4096u);
    EXPECT_EQ(line_->tx_room(), 0u);
    const double before = process_cpu_ms();
    EXPECT_FALSE(line_->wait_for_room(300));
    EXPECT_LT(process_cpu_ms() - before, 150.0) << "the wait for room kept a processor busy";
    EXPECT_FALSE(line_->gone());
    const auto closing = Clock::now();
    line_.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(10))
        << "closing waited for a far end that does not read";
}

// The port goes while the line holds a window the kernel could not take: the send fails at once with
// the cause, the window is dropped rather than waited for, and closing the line does not wait either.
TEST_F(TtyLineOverPty, GoneWhileAWindowWaitsFailsAtOnce) {
    open_line();
    Received received;
    line_->start(received.receiver());
    ASSERT_GT(fill_until_full(*line_), 4096u);
    const auto start = Clock::now();
    std::thread hang_up([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty_.close_master();
    });
    EXPECT_TRUE(line_->wait_for_room(60000)) << "the wait did not end when the port went";
    hang_up.join();
    ASSERT_TRUE(becomes_gone(*line_));
    const std::uint8_t more[16] = {};
    EXPECT_FALSE(line_->write_bytes(more, sizeof more));
    EXPECT_EQ(line_->last_error().rfind(pty_.path + ": ", 0), 0u) << line_->last_error();
    line_->stop();
    line_.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "a send waited out its time";
}

// The receive thread sees the hang-up while nobody sends: the line says it has gone and why, so a
// driver waiting for a reply can stop waiting. Bytes that came before it were handed on.
TEST_F(TtyLineOverPty, HangUpWhileReceivingIsReportedAsGone) {
    open_line();
    Received received;
    line_->start(received.receiver());
    EXPECT_FALSE(line_->gone());
    peer_write("00");
    ASSERT_EQ(received.wait_for(2), "00");
    pty_.close_master();
    ASSERT_TRUE(becomes_gone(*line_));
    EXPECT_EQ(line_->last_error(), pty_.path + ": the port has gone (hang-up)");
    EXPECT_FALSE(line_->write_byte('A'));
    EXPECT_EQ(line_->last_error(), pty_.path + ": the port has gone (hang-up)");
    line_->stop();
}

// Bytes gathering kept back when the port goes can never go: the send that finds the port gone is
// their failure too, and the end of gathering does not fail (and say so) a second time.
TEST_F(TtyLineOverPty, GoneLineDropsWhatGatheringKept) {
    open_line();
    Received received;
    line_->start(received.receiver());
    line_->set_gathering(true);
    ASSERT_TRUE(line_->cts());
    ASSERT_GE(line_->tx_room(), 2u);
    ASSERT_TRUE(line_->write_byte('A'));
    pty_.close_master();
    ASSERT_TRUE(becomes_gone(*line_));
    EXPECT_FALSE(line_->write_byte('B'));
    EXPECT_TRUE(line_->flush());
    line_->set_gathering(false);
    line_->stop();
}

// With RTS off the receive thread does not read, yet it still sees the hang-up.
TEST_F(TtyLineOverPty, HangUpIsSeenWhileReadingIsHeld) {
    open_line();
    Received received;
    line_->start(received.receiver());
    line_->set_rts(false);
    pty_.close_master();
    ASSERT_TRUE(becomes_gone(*line_));
    EXPECT_EQ(line_->last_error(), pty_.path + ": the port has gone (hang-up)");
    line_->stop();
}

// After the hang-up the receive thread has ended rather than spinning on a port that reports
// hang-up at every poll: stop() needs no wake-up to return, and the line uses no processor time.
TEST_F(TtyLineOverPty, NoSpinAfterTheHangUp) {
    open_line();
    Received received;
    line_->start(received.receiver());
    pty_.close_master();
    ASSERT_TRUE(becomes_gone(*line_));
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double used_ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(used_ms, 150.0) << "the process kept a processor busy after the hang-up";
    line_->stop();
}

// The port is this program's alone from the moment it is open: a second opener is refused whether
// it is root or not, and whoever holds the advisory lock keeps the port.
TEST_F(TtyLineOverPty, SecondOpenIsRefused) {
    open_line();
    std::string error;
    EXPECT_EQ(host::open_tty_line(pty_.path, &error), nullptr);
    EXPECT_EQ(error,
              pty_.path + ": cannot open: Device or resource busy (another program is using the port)");
    line_.reset();
    open_line();  // and it is free again once closed
}

// A pseudo-terminal is never made exclusive: the flag would outlive a controller that is killed, for
// as long as the far end keeps the master open. The lock guards it instead (SecondOpenIsRefused).
TEST_F(TtyLineOverPty, PseudoTerminalIsNotMadeExclusive) {
    open_line();
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty_.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    line_.reset();
    ASSERT_EQ(ioctl(pty_.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// Another program that holds the port's lock (a terminal program, ModemManager) keeps it: the line
// is refused before it has changed anything on the port.
TEST_F(TtyLineOverPty, PortLockedByAnotherProgramIsRefusedUntouched) {
    const int other = open(pty_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const termios before = settings();
    std::string error;
    EXPECT_EQ(host::open_tty_line(pty_.path, &error), nullptr);
    EXPECT_EQ(error,
              pty_.path + ": cannot open: Device or resource busy (another program is using the port)");
    const termios after = settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty_.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(other);
    open_line();
}

// A port another program made exclusive is refused even to root, and its exclusive mode stays.
TEST_F(TtyLineOverPty, PortMadeExclusiveByAnotherProgramIsRefusedAndLeftExclusive) {
    ASSERT_EQ(ioctl(pty_.slave, TIOCEXCL), 0);
    std::string error;
    EXPECT_EQ(host::open_tty_line(pty_.path, &error), nullptr);
    EXPECT_EQ(error,
              pty_.path + ": cannot open: Device or resource busy (another program is using the port)");
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty_.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ASSERT_EQ(ioctl(pty_.slave, TIOCNXCL), 0);
}

// Opening and closing again and again leaves nothing behind: no descriptor, no lock, no exclusive
// mode (each open would be refused otherwise).
TEST_F(TtyLineOverPty, ThreeThousandOpensLeaveNothingBehind) {
    namespace fs = std::filesystem;
    auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = open_descriptors();
    for (int i = 0; i < 3000; ++i) {
        std::string error;
        std::unique_ptr<host::Line> line = host::open_tty_line(pty_.path, &error);
        ASSERT_TRUE(line) << "open " << i << ": " << error;
        if (i % 100 == 0) {
            Received received;
            line->start(received.receiver());
            line->stop();
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

// A fatal signal sends the byte that was set for it, and only while it is set, before the port gets
// its settings back; the program still ends by that signal. What the line still held unsent is
// dropped first, so that the byte comes at once and last: behind the rest of a binary load the unit
// would take it for data. A pty hands what was written to its far end's own buffer (4 KiB) before
// that end reads, and that much is gone already; so the queue is larger than that, and only a part
// of it may come before the byte. In a child process, as the signal ends it.
TEST_F(TtyLineOverPty, FatalSignalSendsTheByteSetForIt) {
    struct Case {
        const char* name;
        std::vector<int> set;  // set_byte_on_signal calls, in order
        std::string queued;    // written before the signal, not yet read at the far end
        std::string sent;      // what comes; with `cut`, what comes after a part of the queue
        bool cut = false;      // the queue is cut short before what is sent
    };
    const std::string load = "LB8192,0\r\n" + std::string(8192, '\x55');
    const Case cases[] = {
        {"none set", {}, "", ""},
        {"the cancel", {0x1B}, "", "\x1b"},
        {"set and cleared again", {0x1B, -1}, "", ""},
        {"the cancel with a load still queued", {0x1B}, load, "\x1b", true},
        {"a load still queued and none set", {}, load, load},
    };
    const termios before = settings();
    for (const Case& c : cases) {
        const pid_t child = fork();
        if (child == 0) {
            host::signals_install();
            std::string error;
            std::unique_ptr<host::Line> line = host::open_tty_line(pty_.path, &error);
            if (!line) _exit(2);
            for (int byte : c.set) host::set_byte_on_signal(byte);
            const auto* queued = reinterpret_cast<const std::uint8_t*>(c.queued.data());
            if (!c.queued.empty() && (!line->write_bytes(queued, c.queued.size()) || !line->flush()))
                _exit(3);
            raise(SIGTERM);
            for (;;) pause();
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << ": status " << status;
        std::string got;
        pollfd p{pty_.master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            char buf[16];
            const ssize_t n = read(pty_.master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (c.cut) {
            ASSERT_GE(got.size(), c.sent.size()) << c.name;
            const std::string part = got.substr(0, got.size() - c.sent.size());
            EXPECT_EQ(got.substr(part.size()), c.sent) << c.name;
            EXPECT_LT(part.size(), c.queued.size()) << c.name << ": the queue was not dropped";
            EXPECT_EQ(c.queued.substr(0, part.size()), part) << c.name;
        } else {
            EXPECT_EQ(got, c.sent) << c.name;
        }
        EXPECT_EQ(settings().c_lflag, before.c_lflag) << c.name;  // and the port was put back
    }
}

using testing_lines::FakeSysfs;

TEST(SerialPorts, ListedInNaturalOrderWithoutEmptySlots) {
    FakeSysfs sysfs;
    sysfs.add("ttyUSB0", true);
    sysfs.add("ttyS10", true, "4");
    sysfs.add("ttyS2", true);
    sysfs.add("ttyS0", true, "4");
    sysfs.add("ttyS1", true, "0");  // an 8250 slot with no UART
    sysfs.add("tty0", false);
    sysfs.add("console", false);
    sysfs.add("ttyACM0", true);
    EXPECT_EQ(host::serial_ports_here(), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2",
                                                                   "/dev/ttyS10", "/dev/ttyUSB0"}));
}

// Which device is the system console, by its real name or its device number, after links.
TEST(SystemConsole, TheDeviceANameResolvesTo) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(pty.path.rfind("/dev/", 0), 0u);
    const std::string pty_name = pty.path.substr(5);  // "pts/3"
    struct stat st {};
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    const fs::path links = fs::temp_directory_path() / ("lines-links-" + std::to_string(getpid()));
    fs::create_directories(links);
    fs::create_symlink(pty.path, links / "ttyS0");  // a link whose own name is a console's

    struct Case {
        const char* what;
        std::string path;
        std::string active;  // empty: no console list at all
        bool number_is_ttyS0;
        std::string console;
    };
    const Case cases[] = {
        {"listed by name", pty.path, "tty0 " + pty_name, false, pty.path},
        {"a link to a listed device", (links / "ttyS0").string(), "tty0 " + pty_name, false, pty.path},
        {"a link named as a console is not one", (links / "ttyS0").string(), "tty0 ttyS0", false, ""},
        {"listed by device number", pty.path, "ttyS0", true, "/dev/ttyS0"},
        {"a link to a device listed by number", (links / "ttyS0").string(), "ttyS0", true, "/dev/ttyS0"},
        {"not listed", pty.path, "tty0 ttyS0", false, ""},
        {"no console list", pty.path, "", false, ""},
        {"the console device itself", "/dev/console", "tty0", false, "/dev/console"},
        {"a path outside /dev that does not exist", "/nonexistent/ttyS0", "ttyS0", false, ""},
        {"a missing device, by its name", "/dev/ttyS77", "tty0 ttyS77", false, "/dev/ttyS77"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        if (!c.active.empty()) sysfs.set_consoles(c.active);
        if (c.number_is_ttyS0) sysfs.add_device_number("ttyS0", st.st_rdev);
        sysfs.add_device_number("tty0", makedev(4, 0));
        if (c.path == "/dev/console" && !fs::exists(c.path)) continue;
        EXPECT_EQ(host::system_console_of(c.path), c.console) << c.what;
    }
    fs::remove_all(links);
}

TEST(LineErrors, MissingDevice) {
    const std::string missing = "/dev/ttyUSB77";
    if (fs::exists(missing)) GTEST_SKIP() << missing << " exists here";
    struct Case {
        std::vector<std::string> ports;
        std::string text;
    };
    const Case cases[] = {
        {{"ttyS0", "ttyUSB0"},
         "/dev/ttyUSB77: cannot open: No such file or directory; serial ports here:\n  /dev/ttyS0\n"
         "  /dev/ttyUSB0"},
        {{}, "/dev/ttyUSB77: cannot open: No such file or directory (no serial ports here)"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        for (const std::string& port : c.ports) sysfs.add(port, true);
        std::string error;
        EXPECT_EQ(host::open_tty_line(missing, &error), nullptr);
        EXPECT_EQ(error, c.text);
    }
}

TEST(LineErrors, NotASerialPort) {
    std::string error;
    EXPECT_EQ(host::open_tty_line("/dev/null", &error), nullptr);
    EXPECT_EQ(error, "/dev/null: not a serial port: tcgetattr: Inappropriate ioctl for device");
}

// Opens `path` as an unprivileged user in a child process and returns the error text.
std::string error_as_nobody(const std::string& path, bool* ran) {
    int out[2];
    if (pipe(out) != 0) return "";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::string error;
        host::open_tty_line(path, &error);
        ssize_t written = write(out[1], error.data(), error.size());
        _exit(written == static_cast<ssize_t>(error.size()) ? 0 : 3);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    *ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return text;
}

TEST(LineErrors, PermissionDeniedNamesTheGroupToJoin) {
    fs::path device = fs::temp_directory_path() / ("lines-noaccess-" + std::to_string(getpid()));
    std::ofstream(device).put('x');
    fs::permissions(device, fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    bool ran = false;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(device.c_str(), 0, 0), 0);
        error = error_as_nobody(device.string(), &ran);
        if (!ran) {
            fs::remove(device);
            GTEST_SKIP() << "cannot drop privileges here";
        }
    } else {
        host::open_tty_line(device.string(), &error);
    }
    fs::remove(device);
    EXPECT_EQ(error, device.string() +
                         ": cannot open: Permission denied (join the dialout group: sudo usermod -aG dialout "
                         "$USER, then log in again)");
}

}  // namespace
