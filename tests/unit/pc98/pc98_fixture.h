// The PC-9801 tests' line and fixture: a line whose far end is the test, and the driver opened on it
// as the program opens its port, with the console and keyboard doubles and the clock series unset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line/line.h"
#include "pc98/rs232c_2.h"
#include "support/host_doubles.h"

namespace pc98_test {

inline const std::string kRateWarning = "\033[33mﾎﾞｰﾚｰﾄの指定が間違っています.\033[m\n";
inline const std::string kGone = "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)\n";

// A line whose far end is the test: it records what the driver does and hands it bytes on demand.
struct LineLog {
    std::vector<std::uint32_t> rates;
    std::vector<bool> rts;
    std::vector<bool> dtr;
    std::string sent;
    std::vector<std::size_t> writes;  // bytes per write: one for a byte, the held bytes for a flush
    bool gathering = false;
    std::string held;  // written while gathering, not yet flushed
    bool cts = true;
    bool unpaced_pty = false;  // the line is a pty without ?pace
    bool full = false;         // the transmitter takes nothing (a far end that does not read)
    std::size_t room = 1;      // bytes the transmitter takes at once
    std::optional<std::uint32_t> refused_rate;  // set_rate fails for this rate
    bool gone = false;                          // the line has gone for good: gone() says so and sends fail
    std::string last_bytes;  // delivered (once) while the driver asks whether the line has gone
    host::Line::Receiver receiver;
};

class TestLine : public host::Line {
  public:
    explicit TestLine(LineLog* log) : log_(log) {}
    bool set_rate(std::uint32_t bps) override {
        if (log_->refused_rate == bps) return false;
        log_->rates.push_back(bps);
        return true;
    }
    void set_dtr(bool on) override { log_->dtr.push_back(on); }
    void set_rts(bool on) override { log_->rts.push_back(on); }
    bool cts() override { return log_->cts; }
    bool unpaced_pty() const override { return log_->unpaced_pty; }
    bool tx_ready() override { return !log_->full; }
    std::size_t tx_room() override { return log_->full ? 0 : log_->room; }
    bool write_byte(std::uint8_t byte) override {
        if (log_->gone) return false;
        if (log_->gathering) {
            log_->held.push_back(static_cast<char>(byte));
            return true;
        }
        log_->sent.push_back(static_cast<char>(byte));
        log_->writes.push_back(1);
        return true;
    }
    void set_gathering(bool on) override {
        if (!on) flush();
        log_->gathering = on;
    }
    bool flush() override {
        if (log_->held.empty()) return true;
        if (log_->gone) return false;
        log_->writes.push_back(log_->held.size());
        log_->sent += std::exchange(log_->held, "");
        return true;
    }
    void start(Receiver receive) override { log_->receiver = std::move(receive); }
    void stop() override { log_->receiver = nullptr; }
    bool gone() const override {
        for (char c : std::exchange(log_->last_bytes, "")) log_->receiver(static_cast<std::uint8_t>(c));
        return log_->gone;
    }
    std::string last_error() const override {
        if (log_->gone) return "/dev/ttyUSB0: the port has gone (hang-up)";
        return std::string("/dev/ttyUSB0: the rate ") + std::to_string(log_->refused_rate.value_or(0)) +
               " did not stick (reads back 9600)";
    }

  private:
    LineLog* log_;
};

class Pc98Test : public ::testing::Test {
  protected:
    void SetUp() override { open(); }
    void TearDown() override { rs232c_reset(); }

    void open() {
        log = LineLog{};
        ASSERT_TRUE(rs_init_line(std::make_unique<TestLine>(&log), 9600, 2, 2, "/dev/ttyUSB0"))
            << rs_init_error();
    }
    void feed(const std::string& bytes) {
        for (char c : bytes) log.receiver(static_cast<std::uint8_t>(c));
    }
    bool rts_on() const { return !log.rts.empty() && log.rts.back(); }

    testing_host::HostDoubles host;
    testing_host::ScopedEnv clock{"MXC_PC98_CLOCK", std::nullopt};
    LineLog log;
};

}  // namespace pc98_test
