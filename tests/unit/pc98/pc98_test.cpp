// The PC-9801 driver: line reads, flow control, rates on both clock series, the -S option.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/line.h"
#include "host/line_tty.h"
#include "pc98/add_func.h"
#include "pc98/nec_baud.h"
#include "pc98/rs232c_2.h"
#include "support/host_doubles.h"
#include "support/param_names.h"
#include "support/pty_pair.h"

namespace {

// A line whose far end is the test: it records what the driver does and hands it bytes on demand.
struct LineLog {
    std::vector<std::uint32_t> rates;
    std::vector<bool> rts;
    std::string sent;
    bool cts = true;
    bool gone = false;  // the line has gone for good: gone() says so and sends fail
    std::string error = "/dev/ttyUSB0: the port has gone (hang-up)";
    std::string last_bytes;  // delivered (once) while the driver asks whether the line has gone
    host::Line::Receiver receiver;
};

class TestLine : public host::Line {
  public:
    explicit TestLine(LineLog* log) : log_(log) {}
    bool set_rate(std::uint32_t bps) override {
        log_->rates.push_back(bps);
        return true;
    }
    void set_dtr(bool) override {}
    void set_rts(bool on) override { log_->rts.push_back(on); }
    bool cts() override { return log_->cts; }
    bool tx_ready() override { return true; }
    bool write_byte(std::uint8_t byte) override {
        if (log_->gone) return false;
        log_->sent.push_back(static_cast<char>(byte));
        return true;
    }
    void start(Receiver receive) override { log_->receiver = std::move(receive); }
    void stop() override { log_->receiver = nullptr; }
    bool gone() const override {
        for (char c : std::exchange(log_->last_bytes, "")) log_->receiver(static_cast<std::uint8_t>(c));
        return log_->gone;
    }
    std::string last_error() const override { return log_->gone ? log_->error : ""; }

  private:
    LineLog* log_;
};

class Pc98Test : public ::testing::Test {
  protected:
    void SetUp() override { open(); }
    void TearDown() override { rs_term(); }

    void open() {
        log = LineLog{};
        ASSERT_TRUE(rs_init_line(std::make_unique<TestLine>(&log), 9600, 2, 2));
    }
    void feed(const std::string& bytes) {
        for (char c : bytes) log.receiver(static_cast<std::uint8_t>(c));
    }

    testing_host::HostDoubles host;
    LineLog log;
};

TEST_F(Pc98Test, StartsWithRtsOnAtTheRate) {
    EXPECT_EQ(Rcmd, 0x37);
    EXPECT_EQ(Protocol, 2);
    EXPECT_EQ(log.rates, std::vector<std::uint32_t>{9600});
}

struct LineRead {
    std::string bytes;
    int lmax;
    std::string text;
    unsigned left;
};

class LineReadTest : public Pc98Test, public ::testing::WithParamInterface<LineRead> {};

TEST_P(LineReadTest, ReadsOneLineWithoutItsEnd) {
    feed(GetParam().bytes);
    char buf[64];
    EXPECT_LT(rs_inps(buf, GetParam().lmax), 256u);
    EXPECT_EQ(std::string(buf), GetParam().text);
    EXPECT_EQ(rs_len(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineReadTest,
    ::testing::Values(LineRead{"00\r\n", 20, "00", 0}, LineRead{"00:1.00\n", 20, "00:1.00", 0},
                      LineRead{"0\x11"
                               "0\x13\r\n",
                               20, "00", 0},
                      LineRead{"01\r\n00\r\n", 20, "01", 4}, LineRead{"\r\n", 20, "", 0},
                      LineRead{"A\rB\n", 20, "A\rB", 0},
                      // an over-long line is cut so that its terminator fits the caller's buffer
                      LineRead{std::string(25, 'x'), 20, std::string(19, 'x'), 6}),
    [](const auto& info) { return test_names::name_of(info.param.bytes); });

TEST_F(Pc98Test, NoByteWithinTheReceiveWaitFails) {
    char buf[20];
    EXPECT_GE(rs_inps(buf, 20), 256u);
    EXPECT_GE(rs_rbyte(), 256u);
    EXPECT_GE(host.clock.now_ms(), 2000u);  // the waits stand for the BIOS's, not for ever
}

TEST_F(Pc98Test, ReceiveFlowControl) {
    feed(std::string(0x1F81, 'a'));
    EXPECT_EQ(rs_rbyte(), unsigned{'a'});
    ASSERT_FALSE(log.rts.empty());
    EXPECT_FALSE(log.rts.back());  // more than 8064 waiting: RTS goes off
    EXPECT_EQ(Rcmd & 0x20, 0);
    while (rs_len() >= 0x80) rs_rbyte();
    rs_rbyte();
    EXPECT_TRUE(log.rts.back());  // fewer than 128: on again
}

TEST_F(Pc98Test, ThrowDiscardsEverythingWaiting) {
    feed("garbage");
    EXPECT_EQ(rs_len(), 7u);
    rs_throw();
    EXPECT_EQ(rs_len(), 0u);
    EXPECT_EQ(rs_getc(), 256u);
}

TEST_F(Pc98Test, SendsTextAndFailsWhenTheLineHasGone) {
    EXPECT_EQ(rs_outs("ON\r\n"), 1);
    EXPECT_EQ(log.sent, "ON\r\n");
    log.gone = true;
    EXPECT_EQ(rs_outs("VR\r\n"), 0);
    EXPECT_EQ(rs_sbyte(0x1B), 0);
}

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
    EXPECT_EQ(host.console.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
    host.console.clear();
    EXPECT_EQ(rs_outs("ON\r\n"), 0);
    EXPECT_EQ(host.console.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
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
    EXPECT_EQ(host.console.err(), "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n");
}

TEST_F(Pc98Test, SilentLineSaysNothing) {
    EXPECT_GE(rs_rbyte(), 256u);
    log.cts = false;
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(host.console.err(), "");
}

TEST_F(Pc98Test, SendWaitsForCtsOnlyAsLongAsTheTransmitWait) {
    log.cts = false;
    EXPECT_EQ(rs_sbyte('A'), 0);
    EXPECT_EQ(log.sent, "");
}

TEST_F(Pc98Test, RtsKeepsTheOtherCommandBits) {
    rs_rts(0);
    EXPECT_EQ(Rcmd, 0x17);
    rs_rts(1);
    EXPECT_EQ(Rcmd, 0x37);
    rs_rts(2);  // any value but 1 lowers it
    EXPECT_EQ(Rcmd, 0x17);
}

struct RateCase {
    const char* clock;  // MXC_PC98_CLOCK, nullptr: unset
    std::string option;
    int refused;
    std::vector<std::uint32_t> rates_after_open;
    std::string err;
};

class RateTest : public Pc98Test, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, TheOptionSetsOnlyWhatTheTimerCanDivide) {
    const RateCase& c = GetParam();
    testing_host::ScopedEnv clock("MXC_PC98_CLOCK",
                                  c.clock ? std::optional<std::string>(c.clock) : std::nullopt);
    log.rates.clear();
    EXPECT_EQ(change_baud_nec(c.option.c_str()), c.refused);
    EXPECT_EQ(log.rates, c.rates_after_open);
    EXPECT_EQ(host.console.err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RateTest,
    ::testing::Values(RateCase{nullptr, "19200", 0, {19200}, ""}, RateCase{nullptr, "38400", 0, {38400}, ""},
                      RateCase{"8", "19200", 1, {}, ""}, RateCase{"8", "38400", 1, {}, ""},
                      RateCase{"8", "4800", 0, {4800}, ""}, RateCase{"8", "9600", 0, {9600}, ""},
                      RateCase{"10", "38400", 0, {38400}, ""}, RateCase{nullptr, "1200", 1, {}, ""},
                      RateCase{nullptr, "", 1, {}, ""}, RateCase{nullptr, "x", 1, {}, ""}),
    [](const auto& info) {
        const RateCase& c = info.param;
        return test_names::joined({"clock", c.clock ? test_names::spelled(c.clock) : "unset", "rate",
                                   test_names::spelled(c.option)});
    });

TEST_F(Pc98Test, RateTheTimerCannotDivideIsWarnedAndLeftUnset) {
    testing_host::ScopedEnv clock("MXC_PC98_CLOCK", "8");
    log.rates.clear();
    rs_speed(19200);
    EXPECT_TRUE(log.rates.empty());
    EXPECT_EQ(host.console.err(), "\033[33mﾎﾞｰﾚｰﾄの指定が間違っています.\033[m\n");
}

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
        "other serial ports here)");
    host::set_sysfs_tty_dir_for_test("");
    fs::remove_all(sysfs);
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
}

TEST(ClockSeriesTest, OnlyTheValue8) {
    for (const auto& [value, expected] : std::vector<std::pair<std::optional<std::string>, int>>{
             {"8", 1}, {std::nullopt, 0}, {"", 0}, {"10", 0}, {"8MHz", 0}, {" 8", 0}}) {
        testing_host::ScopedEnv clock("MXC_PC98_CLOCK", value);
        EXPECT_EQ(is8MHz(), expected) << value.value_or("(unset)");
    }
}

}  // namespace
