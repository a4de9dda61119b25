/*
 * Measures the throughput of two building blocks: converting a frame of complex bins to magnitude
 * and phase, and passing blocks through a ring buffer. The conversion runs once through the vector
 * routine and once through a plain loop on identical input, in float and double, so their rates
 * compare directly.
 */
#include "dsp/RingBuffer.h"
#include "dsp/VectorOps.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

template <typename T>
struct Bins
{
    explicit Bins(int n) : re(n), im(n), mag(n), phase(n)
    {
        // The fixed seed gives every benchmark of one type the same bins, so differences in time
        // come from the code under test.
        std::mt19937 rng(7);
        std::normal_distribution<double> d(0.0, 1.0);
        for (int i = 0; i < n; ++i) {
            re[i] = T(d(rng));
            im[i] = T(d(rng));
        }
    }
    std::vector<T> re, im, mag, phase;
};

// One hop of the engines: 2049 bins of a 4096-point frame.
constexpr int FrameBins = 2049;

template <typename T>
void BM_toPolar(benchmark::State &state)
{
    Bins<T> b(FrameBins);
    for (auto _ : state) {
        brindlewick::vtoPolar(b.mag.data(), b.phase.data(), b.re.data(), b.im.data(), FrameBins);
        benchmark::DoNotOptimize(b.phase.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FrameBins);
}

// The same conversion through the standard library, for comparison.
template <typename T>
void BM_toPolarStd(benchmark::State &state)
{
    Bins<T> b(FrameBins);
    for (auto _ : state) {
        for (int i = 0; i < FrameBins; ++i) {
            b.mag[i] = std::sqrt(b.re[i] * b.re[i] + b.im[i] * b.im[i]);
            b.phase[i] = std::atan2(b.im[i], b.re[i]);
        }
        // Exposing the pointer and then clobbering memory makes the compiler treat the results as
        // read; otherwise it could drop the loop's stores.
        benchmark::DoNotOptimize(b.phase.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FrameBins);
}

void BM_ringBufferWriteRead(benchmark::State &state)
{
    const int block = int(state.range(0));
    // Each pass reads back what it wrote, so the buffer never holds more than one block of its
    // four.
    brindlewick::RingBuffer<float> rb(4 * block);
    std::vector<float> in(block, 0.5f), out(block);
    for (auto _ : state) {
        rb.write(in.data(), block);
        rb.read(out.data(), block);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

}

BENCHMARK_TEMPLATE(BM_toPolar, float);
BENCHMARK_TEMPLATE(BM_toPolarStd, float);
BENCHMARK_TEMPLATE(BM_toPolar, double);
BENCHMARK_TEMPLATE(BM_toPolarStd, double);
BENCHMARK(BM_ringBufferWriteRead)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
