// The in-process cable to the simulated unit: throughput unpaced, and the byte rate when paced.
//
//   build/bench/cable
//
// Unpaced the cable must move well over 20 MB/s each way; paced at 38400 bit/s it must deliver
// 3840 bytes a second (10 bits a byte) to within 1%.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "sim/inprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// A controller end that counts what arrives and notes when the first and the last byte came. Its
// receiver stays cheap (no lock per byte) so that the cable, not the receiver, is measured.
class Controller {
  public:
    // `timed`: note the time of every byte (paced runs only; the clock costs more than the cable).
    Controller(const std::string& options, bool timed) {
        std::string error;
        line_ = sim::start_in_process(options, &error);
        if (!line_) throw std::runtime_error(error);
        line_->start([this, timed](std::uint8_t b) {
            const std::size_t n = count_.fetch_add(1) + 1;
            if (timed) {
                const auto now = Clock::now();
                if (n == 1) first_ = now;
                last_ = now;
            }
            tail_.store(tail_.load() << 8 | b);
            if (n == target_.load() || b == '\n') {
                std::lock_guard lock(m_);
                cv_.notify_all();
            }
        });
    }
    ~Controller() { line_->stop(); }

    host::Line& line() { return *line_; }
    void send(std::string_view bytes) {
        for (char c : bytes) {
            while (!line_->cts() || !line_->tx_ready()) std::this_thread::yield();
            line_->write_byte(static_cast<std::uint8_t>(c));
        }
    }
    // Starts counting afresh; wait_bytes() waits for `target` bytes.
    void reset(std::size_t target = 0) {
        count_.store(0);
        tail_.store(0);
        target_.store(target);
    }
    void wait_bytes() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return count_.load() >= target_.load(); });
    }
    // Waits for a reply line of two characters.
    void wait_reply(const char* status) {
        const std::uint32_t want = std::uint32_t(status[0]) << 24 | std::uint32_t(status[1]) << 16 | 0x0D0A;
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return tail_.load() == want; });
    }
    // Seconds from the first to the last byte received.
    double span() const { return std::chrono::duration<double>(last_ - first_).count(); }

  private:
    std::unique_ptr<host::Line> line_;
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> target_{0};
    std::atomic<std::uint32_t> tail_{0};
    Clock::time_point first_, last_;
};

// Unit to controller: a dump of the whole buffer RAM, 512 KiB.
void UnpacedUnitToController(benchmark::State& state) {
    Controller c("optime=0", false);
    constexpr std::size_t n = 0x80000;
    for (auto _ : state) {
        c.reset(n);
        const auto start = Clock::now();
        c.send("SB0,7FFFF\r\n");
        c.wait_bytes();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(UnpacedUnitToController)->UseManualTime()->Unit(benchmark::kMillisecond);

// Controller to unit: a binary load of 8 MiB, written byte by byte as a driver does (CTS and the
// transmitter tested before every byte). The unit keeps the last 512 KiB; the 20 ms it waits
// before its final status are left out of the time.
void UnpacedControllerToUnit(benchmark::State& state) {
    Controller c("optime=0", false);
    constexpr std::size_t n = 8u << 20;
    const std::string data(n, 'x');
    for (auto _ : state) {
        c.reset();
        c.send("LB8388608,780000\r\n");
        c.wait_reply("01");
        const auto start = Clock::now();
        c.send(data);
        c.wait_reply("00");
        const double settle = 0.020;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() - settle);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(UnpacedControllerToUnit)->UseManualTime()->Unit(benchmark::kMillisecond);

// Paced at 38400 bit/s: 3840 bytes from the unit should take one second; the rate is measured from
// the first byte to the last.
void PacedUnitToController(benchmark::State& state) {
    Controller c("optime=0,pace", true);
    c.line().set_rate(38400);
    constexpr std::size_t n = 3840;
    double bytes_per_second = 0;
    for (auto _ : state) {
        c.reset(n);
        c.send("SBF,F0E\r\n");
        c.wait_bytes();
        const double span = c.span();
        bytes_per_second = (n - 1) / span;
        state.SetIterationTime(span);
    }
    state.counters["bytes_per_second_vs_3840"] = bytes_per_second / 3840.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (n - 1)));
}
BENCHMARK(PacedUnitToController)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Paced at 38400 bit/s the other way: a binary load of 3840 bytes. Time from the first byte written
// to the final status, less the settling (20 ms) and the status line itself (4 bytes).
void PacedControllerToUnit(benchmark::State& state) {
    Controller c("optime=0,pace", true);
    c.line().set_rate(38400);
    constexpr std::size_t n = 3840;
    const std::string data(n, 'x');
    double bytes_per_second = 0;
    for (auto _ : state) {
        c.reset();
        c.send("LB3840,0\r\n");
        c.wait_reply("01");
        const auto start = Clock::now();
        c.send(data);
        c.wait_reply("00");
        const double t = std::chrono::duration<double>(Clock::now() - start).count() - 0.020 - 4 / 3840.0;
        bytes_per_second = n / t;
        state.SetIterationTime(t);
    }
    state.counters["bytes_per_second_vs_3840"] = bytes_per_second / 3840.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(PacedControllerToUnit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
