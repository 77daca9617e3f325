#include "sim/inprocess.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/system.h"
#include "sim/cable.h"
#include "sim/options.h"
#include "sim/state_file.h"
#include "sim/unit.h"

namespace sim {
namespace {

// The controller's end of the cable, with the unit running on its own thread at the other end.
class CableLine : public host::Line {
  public:
    CableLine(const Options& options, UnitState state, StateLock lock)
        : lock_(std::move(lock)),
          cable_(Cable::Config{options.pace, options.faults.ignore_rts, options.faults.cts_off}),
          unit_(cable_, options, std::move(state)),
          paced_(options.pace) {
        unit_.on_error = [this](const std::string& text) { report_once(text); };
        thread_ = host::signal_quiet_thread([this] { unit_.run(); });
    }

    ~CableLine() override {
        cable_.stop();
        cable_.close();
        thread_.join();
    }

    bool set_rate(std::uint32_t bps) override {
        if (cable_.set_rate(bps)) return true;
        error_ = "simulator: cannot set a rate of 0 bit/s";
        return false;
    }
    void set_dtr(bool on) override { cable_.set_dtr(on); }
    void set_rts(bool on) override { cable_.set_rts(on); }
    // While gathering, a window of what the cable takes is opened by one look and used up byte by
    // byte without another; the bytes reach the unit together when it is used up, so that the two
    // threads do not meet at every byte.
    bool cts() override { return gathering_ ? open_window() || cable_.cts() : cable_.cts(); }
    bool tx_ready() override { return gathering_ ? open_window() || cable_.tx_ready() : cable_.tx_ready(); }
    std::size_t tx_room() override {
        if (gathering_) return open_window() ? window_ : 0;
        return cable_.tx_room();
    }
    bool write_byte(std::uint8_t byte) override { return write_bytes(&byte, 1); }
    bool write_bytes(const std::uint8_t* data, std::size_t n) override {
        if (!gathering_) return cable_.write_bytes(data, n);
        if (n == 1)
            held_.push_back(*data);
        else
            held_.insert(held_.end(), data, data + n);
        window_ = n < window_ ? window_ - n : 0;
        flowing_ = true;
        return window_ > 0 || flush();
    }
    void set_gathering(bool on) override {
        flush();
        window_ = 0;
        gathering_ = on;
    }
    bool flush() override {
        if (held_.empty()) return true;
        const bool sent = cable_.write_bytes(held_.data(), held_.size());
        held_.clear();
        return sent;
    }
    // The unit raises the output wake-up as it frees its queue.
    void pause_for_room(unsigned ms) override {
        host::wait_ms(ms, host::line_output_wakeup(), [this] { return cts() && tx_room() > 0; });
    }
    // One wait, under the real clock: unpaced until the unit has freed half its queue (it raises the
    // output wake-up then, and when it has taken everything); paced until half the FIFO is free.
    bool wait_for_room(unsigned ms) override {
        if (!host::clock_is_real()) return Line::wait_for_room(ms);
        flush();
        if (!paced_)
            return host::wait_ms(ms, host::line_output_wakeup(), [this] { return cts() && tx_room() > 0; });
        if (window_ > 0) return true;
        return cable_.wait_for_room(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                                    cable_.fifo_size() / 2) ||
               (cts() && tx_room() > 0);
    }
    void start(Receiver receive) override {
        cable_.start([receive = std::move(receive)](const std::uint8_t* bytes, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) receive(bytes[i]);
            return std::size_t{1};  // a byte at a time, each only while the unit may send
        });
    }
    void start_bursts(Bursts receive) override { cable_.start(std::move(receive)); }
    void stop() override { cable_.stop(); }
    std::string last_error() const override { return error_; }

  private:
    bool open_window() {
        if (window_ > 0) return true;
        flush();
        window_ = cable_.tx_room();
        if (window_ == 0 && flowing_ && !paced_) wait_for_room_briefly();
        return window_ > 0;
    }

    // Unpaced, in a flowing stream the unit frees room a moment after the window is used up: a few
    // looks cost less than a sleep and a wake-up for each window. Once they find nothing (a unit that
    // has stopped taking bytes) the stream no longer counts as flowing until room comes at once
    // again, so that a long wait for room does not spin. Paced, room comes at known times, and the
    // wait for room sleeps until then.
    void wait_for_room_briefly() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        for (int i = 0; i < 64 && window_ == 0 && std::chrono::steady_clock::now() < until; ++i) {
            std::this_thread::yield();
            window_ = cable_.tx_room();
        }
        flowing_ = window_ > 0;
    }

    // A state that cannot be kept (a full disk, a directory gone read-only) is said once on standard
    // error: the controller goes on with the unit in memory, and the next saves would only repeat it.
    // One write of the whole line, from the unit's thread, so that it never interleaves.
    void report_once(const std::string& text) {
        if (reported_.exchange(true)) return;
        const std::string line = "simulator: " + text + "; the unit goes on, but its state is not kept\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }

    StateLock lock_;  // first in, last out: held until the unit's thread has ended
    Cable cable_;
    Unit unit_;
    std::thread thread_;
    std::string error_;
    std::atomic<bool> reported_{false};
    const bool paced_;
    // The driver's main flow only.
    bool gathering_ = false;
    std::size_t window_ = 0;  // bytes the last look allowed that have not been written
    bool flowing_ = false;    // bytes went since room was last waited for in vain
    std::vector<std::uint8_t> held_;
};

}  // namespace

std::unique_ptr<host::Line> start_in_process(const std::string& options, std::string* error) {
    Options parsed;
    if (!parse_options(options, parsed, error)) return nullptr;
    UnitState state;
    StateLock lock;
    if (!parsed.state_dir.empty() && !open_state_dir(parsed.state_dir, lock, state, error)) return nullptr;
    return std::make_unique<CableLine>(parsed, std::move(state), std::move(lock));
}

}  // namespace sim
