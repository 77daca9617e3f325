// The IBM PC serial driver: the cost of a byte through the ring, and a request and its reply through
// the simulated unit in this process.
#include "ibm/int14.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "mx40c/comunic.h"

namespace {

// One byte stored by the receive routine and taken by the main line.
void BM_RingByte(benchmark::State& state) {
    int14_reset();
    for (auto _ : state) {
        rs_receive(0x55);
        benchmark::DoNotOptimize(rs_getc());
    }
    state.SetItemsProcessed(state.iterations());
    int14_reset();
}
BENCHMARK(BM_RingByte);

// A full ring of 3840 bytes drained through rs_getc (RTS off and on again once per round).
void BM_RingBurst(benchmark::State& state) {
    int14_reset();
    for (auto _ : state) {
        for (int i = 0; i < 3840; ++i) rs_receive(static_cast<std::uint8_t>(i));
        while (rs_getc() < 256) {
        }
    }
    state.SetBytesProcessed(state.iterations() * 3840);
    int14_reset();
}
BENCHMARK(BM_RingBurst);

// "ON" and its reply over the in-process cable: send, the unit's answer, the line read.
void BM_RemoteOnOverSimulator(benchmark::State& state) {
    int14_reset();
    setenv("MXC_COM1", state.range(0) ? "sim:pace" : "sim", 1);
    if (!rsOpen(1, 115200)) {
        state.SkipWithError(rs_open_error().c_str());
        return;
    }
    for (auto _ : state)
        if (comu_on() != 0) state.SkipWithError("ON failed");
    rsClose();
    int14_reset();
}
BENCHMARK(BM_RemoteOnOverSimulator)->Arg(0)->Arg(1)->ArgName("paced_115200")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
