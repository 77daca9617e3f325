// The serial lines: the termios line over a pseudo-terminal pair, its error texts, and the choice
// between a device and the built-in simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "host/line.h"
#include "host/line_tty.h"
#include "support/pty_pair.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What a line's receive thread has handed over.
class Received {
  public:
    // The callback keeps a pointer to this object and runs on another thread, so reception has to
    // be stopped before the object goes out of scope.
    host::Line::Receiver receiver() {
        return [this](std::uint8_t byte) {
            std::lock_guard<std::mutex> lock(m_);
            bytes_ += static_cast<char>(byte);
            cv_.notify_all();
        };
    }
    // Waits (up to a generous 10 s) until `n` bytes have come.
    std::string wait_for(std::size_t n) {
        // A timeout is not reported apart: the caller gets whatever has come by then, and its
        // comparison with the expected text shows the difference. More than `n` bytes can come
        // back too, so a surplus byte is also noticed.
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return bytes_.size() >= n; });
        return bytes_;
    }
    // Takes a snapshot without waiting, for checks that nothing further was handed over.
    std::string now() {
        std::lock_guard<std::mutex> lock(m_);
        return bytes_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string bytes_;
};

// The test plays the remote end on the master side, while the line under test opens the slave side
// by its path, as it would open a real port.
class TtyLineOverPty : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests use the pair without
    // checking it again.
    void SetUp() override { ASSERT_TRUE(pty_.ok()); }
    void TearDown() override { line_.reset(); }

    void open_line() {
        std::string error;
        line_ = host::open_tty_line(pty_.path, &error);
        ASSERT_TRUE(line_) << error;
    }

    std::string peer_read(std::size_t n) { return pty_.read(n); }
    void peer_write(const std::string& bytes) { ASSERT_TRUE(pty_.write(bytes)); }

    // Reads through the test's own slave descriptor. Attributes belong to the terminal and not to
    // one descriptor, so this shows what the line has set, and still works after the line is
    // closed.
    termios settings() {
        termios t{};
        EXPECT_EQ(tcgetattr(pty_.slave, &t), 0);
        return t;
    }

    // Declared before `line_`, and so destroyed after it: the line never outlives the terminal it
    // is open on.
    testing_host::PtyPair pty_;
    std::unique_ptr<host::Line> line_;
};

TEST_F(TtyLineOverPty, BytesGoBothWays) {
    open_line();
    Received received;
    line_->start(received.receiver());
    // The length is given because the text holds a NUL, at which a plain C string would end: O, N,
    // CR, LF, 00, FF and 1B make 7.
    const std::string out = std::string("ON\r\n\x00\xff\x1b", 7);
    for (char c : out) {
        ASSERT_TRUE(line_->tx_ready());
        ASSERT_TRUE(line_->write_byte(static_cast<std::uint8_t>(c)));
    }
    EXPECT_EQ(peer_read(out.size()), out);
    const std::string in = std::string("00:1.00\r\n\x00\x11\x13\xfe", 13);  // XON and XOFF are data
    peer_write(in);
    EXPECT_EQ(received.wait_for(in.size()), in);
    // Reception ends while `received` still exists; the callback points into it.
    line_->stop();
}

TEST_F(TtyLineOverPty, RawEightBitsAndRestoredOnClose) {
    termios before = settings();
    // The terminal has to start in canonical mode. Were it raw already, the comparisons after
    // closing would pass even if nothing had been restored.
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    open_line();
    termios raw = settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    // One comparison covers four settings: the size bits must read CS8, and parity, the second
    // stop bit and hardware flow control must all be clear.
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    // Destroying the line is what puts the former settings back.
    line_.reset();
    termios after = settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(TtyLineOverPty, RateIsSet) {
    open_line();
    struct Case {
        std::uint32_t bps;
        speed_t code;
    };
    // termios names rates by code, so the number passed in is checked against the matching B
    // constant, for output and input alike.
    for (const Case& c : {Case{600, B600}, Case{9600, B9600}, Case{38400, B38400}, Case{115200, B115200}}) {
        ASSERT_TRUE(line_->set_rate(c.bps)) << line_->last_error();
        termios t = settings();
        EXPECT_EQ(cfgetospeed(&t), c.code) << c.bps;
        EXPECT_EQ(cfgetispeed(&t), c.code) << c.bps;
    }
    // No termios constant exists for 12345, so the rate is refused, and the error text names the
    // device and the number.
    EXPECT_FALSE(line_->set_rate(12345));
    EXPECT_EQ(line_->last_error(), pty_.path + ": cannot set the rate 12345: not a rate this system knows");
}

// A pseudo-terminal has no modem control lines to ask. CTS then has to count as on, or a sender
// that waits for it would wait forever; switching DTR must not disturb that.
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
    // Bytes written to the master need not be in the slave's queue at once, hence the polling. The
    // deadline is computed once, and the loop ends at 4 bytes or after 10 s.
    for (auto deadline = Clock::now() + std::chrono::seconds(10); waiting < 4 && Clock::now() < deadline;) {
        ASSERT_EQ(ioctl(pty_.slave, TIOCINQ, &waiting), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(waiting, 4);
    // Checked after the queue is known to hold all 4 bytes; before that, an empty result could
    // just mean that they had not arrived yet.
    EXPECT_EQ(received.now(), "");
    // With RTS on again the same four bytes are delivered, so holding them back loses nothing.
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
    // Sent while no one reads: the byte waits in the terminal's queue, the loop below sees it
    // there, and the receiver still holds just "a".
    peer_write("b");
    int waiting = 0;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); waiting < 1 && Clock::now() < deadline;) {
        ASSERT_EQ(ioctl(pty_.slave, TIOCINQ, &waiting), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(received.now(), "a");
    line_->start(received.receiver());  // and it can start again
    // `received` keeps its "a", and the "b" left in the queue comes first after the restart, which
    // makes two bytes in all.
    EXPECT_EQ(received.wait_for(2), "ab");
    line_->stop();
}

TEST_F(TtyLineOverPty, VanishedPortMakesSendsFail) {
    open_line();
    Received received;
    line_->start(received.receiver());
    // Closing the master hangs up the slave, much as unplugging an adapter does.
    pty_.close_master();
    EXPECT_FALSE(line_->write_byte('A'));
    // A second send shows that the failure lasts and is not reported just once.
    EXPECT_FALSE(line_->write_byte('B'));
    // `rfind` with position 0 is a prefix test: the text must start with the path, and the
    // system's reason after it is left open.
    EXPECT_EQ(line_->last_error().rfind(pty_.path + ": ", 0), 0u) << line_->last_error();
    line_->stop();
}

// A made-up /sys/class/tty.
class FakeSysfs {
  public:
    // The process id keeps test programs that run side by side apart. Within one process the path
    // is the same for each object, so two must not exist at once: the second would wipe the first
    // one's tree.
    FakeSysfs() : root_(fs::temp_directory_path() / ("lines-sysfs-" + std::to_string(getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        host::set_sysfs_tty_dir_for_test(root_.string());
    }
    ~FakeSysfs() {
        host::set_sysfs_tty_dir_for_test("");
        fs::remove_all(root_);
    }
    // The `device` link marks an entry with hardware behind it. Its target is not created, so the
    // listing has to accept a dangling link. With a null `type` there is no type file at all.
    void add(const std::string& name, bool device, const char* type = nullptr) {
        fs::create_directories(root_ / name);
        if (device) fs::create_directory_symlink("../../devices/" + name, root_ / name / "device");
        if (type) std::ofstream(root_ / name / "type") << type << "\n";
    }

  private:
    fs::path root_;
};

// Numbers are compared as numbers, so ttyS2 comes before ttyS10. Entries without a device link
// (tty0, console) and the one of type 0 drop out, while ports with no type file, such as ttyS2,
// stay.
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

TEST(LineErrors, MissingDevice) {
    const std::string missing = "/dev/ttyUSB77";
    // Where the device really exists the open could succeed, and the expected text would not
    // apply.
    if (fs::exists(missing)) GTEST_SKIP() << missing << " exists here";
    struct Case {
        std::vector<std::string> ports;
        std::string text;
    };
    const Case cases[] = {
        {{"ttyS0", "ttyUSB0"},
         "/dev/ttyUSB77: cannot open: No such file or directory (serial ports here: /dev/ttyS0, "
         "/dev/ttyUSB0)"},
        {{}, "/dev/ttyUSB77: cannot open: No such file or directory (no serial ports here)"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        // The ports in this tree decide the ending of the text: a list, or the remark that there
        // are none.
        for (const std::string& port : c.ports) sysfs.add(port, true);
        std::string error;
        EXPECT_EQ(host::open_tty_line(missing, &error), nullptr);
        EXPECT_EQ(error, c.text);
        error.clear();
        // The same failure through `open_line` gets the setting's name and "=" put in front, and
        // is otherwise word for word the same.
        EXPECT_EQ(host::open_line("MXC_COM2", missing, &error), nullptr);
        EXPECT_EQ(error, "MXC_COM2=" + c.text);
    }
}

TEST(LineErrors, NotASerialPort) {
    std::string error;
    // /dev/null can be opened but is no terminal, so the failure comes from the later attribute
    // query and names that call.
    EXPECT_EQ(host::open_line("MXC_COM1", "/dev/null", &error), nullptr);
    EXPECT_EQ(error, "MXC_COM1=/dev/null: not a serial port: tcgetattr: Inappropriate ioctl for device");
}

// Opens `path` as an unprivileged user in a child process and returns the error text.
std::string error_as_nobody(const std::string& path, bool* ran) {
    // The pipe carries the child's error text back. If it cannot be made, `*ran` stays as the
    // caller set it, which is false.
    int out[2];
    if (pipe(out) != 0) return "";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The group goes first: once the user id is no longer root's, changing the group is not
        // permitted.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::string error;
        host::open_tty_line(path, &error);
        ssize_t written = write(out[1], error.data(), error.size());
        // `_exit` leaves without running the destructors and exit handlers the child inherited
        // from the test program, or flushing its copied output buffers. A code other than 0 tells
        // the parent that the text cannot be used.
        _exit(written == static_cast<ssize_t>(error.size()) ? 0 : 3);
    }
    // Without this the parent would hold the writing end itself, and the read loop below would
    // never see the end of the data.
    close(out[1]);
    std::string text;
    char buf[512];
    // Drained before `waitpid`, so a child blocked on a full pipe cannot leave both processes
    // waiting for each other.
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
    // Permission bits do not stop root, so under root the open is made in a child that has given
    // its privileges up.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(device.c_str(), 0, 0), 0);
        error = error_as_nobody(device.string(), &ran);
        if (!ran) {
            // The skip returns from the test at once, so the file is removed first.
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

TEST(SimulatorLine, OptionsGoToTheSimulator) {
    struct Case {
        std::string value;
        std::string error;  // empty: opens
    };
    // "sim" alone or followed by ":" selects the simulator. "simulator" merely begins the same way
    // and is taken as a device path, which does not exist.
    const Case cases[] = {
        {"sim", ""},
        {"sim:", ""},
        {"sim:fault=mute", ""},
        {"sim:bogus", "MXC_COM1=sim:bogus: unknown simulator option \"bogus\""},
        {"simulator", "MXC_COM1=simulator: cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        std::string error;
        std::unique_ptr<host::Line> line = host::open_line("MXC_COM1", c.value, &error);
        if (c.error.empty()) {
            EXPECT_TRUE(line) << c.value << ": " << error;
        } else {
            EXPECT_FALSE(line) << c.value;
            // Compares the beginning alone, as the real text may go on, for instance with the list
            // of ports.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.value;
        }
    }
}

}  // namespace
