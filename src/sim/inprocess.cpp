#include "sim/inprocess.h"

#include <unistd.h>

#include <atomic>
#include <thread>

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
          unit_(cable_, options, std::move(state)) {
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
    bool cts() override { return cable_.cts(); }
    bool tx_ready() override { return cable_.tx_ready(); }
    bool write_byte(std::uint8_t byte) override { return cable_.write_byte(byte); }
    void start(Receiver receive) override { cable_.start(std::move(receive)); }
    void stop() override { cable_.stop(); }
    std::string last_error() const override { return error_; }

  private:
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
