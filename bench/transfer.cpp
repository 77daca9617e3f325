// Loads and saves of a whole buffer RAM (512 KiB) over the IBM PC driver and the simulated unit in
// this process, in each format: the rate, and how much the process grew while doing it (the files
// stream through fixed buffers, so it should not grow with the image).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/keyboard.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"
#include "mx40c/chkfil.h"
#include "mx40c/lfilec.h"
#include "sim/records.h"

namespace {

constexpr std::uint32_t image_size = 0x80000;

// No terminal output and no keys: only the transfer is measured.
class Silent : public host::ConsoleBackend {
  public:
    void write(host::Stream, std::string_view) override {}
    void flush_out() override {}
    bool read_line(char*, int) override { return false; }
};
class NoKeys : public host::KeyboardBackend {
  public:
    bool key_waiting() override { return false; }
    int key_read() override { return -1; }
    bool present() override { return false; }
};

long max_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The image as a file of the given form, in a temporary file; its path.
std::string image_file(char form) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> data(image_size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::string path = std::string("/tmp/mx40bench_") + form;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (form == 'H') {
        std::string text;
        sim::IhexWriter writer;
        writer.data(0, data.data(), data.size(), text);
        writer.end(text);
        std::fwrite(text.data(), 1, text.size(), f);
    } else {
        std::fwrite(data.data(), 1, data.size(), f);
    }
    std::fclose(f);
    return path;
}

bool open_unit(benchmark::State& state) {
    static Silent silent;
    static NoKeys no_keys;
    host::set_console_backend(&silent);
    host::set_keyboard_backend(&no_keys);
    Build = &ibm_build;
    int14_reset();
    setenv("MXC_COM1", "sim:optime=0", 1);
    if (rsOpen(1, 115200)) return true;
    state.SkipWithError(rs_open_error().c_str());
    return false;
}

void close_unit() {
    int14_reset();
    host::set_console_backend(nullptr);
    host::set_keyboard_backend(nullptr);
}

void BM_Load(benchmark::State& state, char form) {
    const std::string path = image_file(form);
    if (!open_unit(state)) return;
    const long before = max_rss_kb();
    for (auto _ : state) {
        std::FILE* fp = std::fopen(path.c_str(), "rb");
        if (comu_load(static_cast<TransferForm>(form), fp, 0) != 0xFD) state.SkipWithError("the load failed");
        std::fclose(fp);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(max_rss_kb() - before);
    state.SetBytesProcessed(state.iterations() * image_size);
    close_unit();
    std::remove(path.c_str());
}
BENCHMARK_CAPTURE(BM_Load, binary, 'B')->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Load, intel_hex, 'H')->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Save(benchmark::State& state, char form) {
    if (!open_unit(state)) return;
    const std::string path = std::string("/tmp/mx40bench_out_") + form;
    const long before = max_rss_kb();
    for (auto _ : state) {
        std::FILE* fp = std::fopen(path.c_str(), "wb");
        if (comu_save(static_cast<TransferForm>(form), fp, 0, image_size - 1, 0) != 0xFD)
            state.SkipWithError("the save failed");
        std::fclose(fp);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(max_rss_kb() - before);
    state.SetBytesProcessed(state.iterations() * image_size);
    close_unit();
    std::remove(path.c_str());
}
BENCHMARK_CAPTURE(BM_Save, binary, 'B')->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Save, intel_hex, 'H')->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Save, motorola_s, 'S')->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
