// Faster engine: offline speed in multiples of real time on a minute of
// music-like stereo, single-threaded and with a worker per channel, by the
// wall clock (x_realtime) and by the process's CPU time (x_realtime_cpu,
// the figure to compare on a shared machine); and
// in real time, the mean and worst cost of a 512-frame block; and the
// phase locking of one 2048-point frame, in passes and bin by bin.
//
//   bench_r2 --benchmark_filter=Offline
//   bench_r2 --benchmark_filter=RealTime
//   bench_r2 --benchmark_filter=PhaseLock
#include "r2/R2PhaseLock.h"
#include "r2/R2Stretcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;

namespace {

const size_t rate = 44100;
const size_t seconds = 60;

// Chords that change every half second, a noise bed, and a click on every
// beat: partials, onsets and noise, as in music.
const std::vector<std::vector<float>> &music()
{
    static std::vector<std::vector<float>> signal;
    if (!signal.empty()) return signal;
    const size_t n = rate * seconds;
    signal.assign(2, std::vector<float>(n, 0.f));
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    const double roots[] = { 110.0, 146.83, 164.81, 98.0, 130.81, 174.61 };
    for (size_t i = 0; i < n; ++i) {
        const size_t bar = i / (rate / 2);
        const double root = roots[bar % 6];
        const double t = double(i) / rate;
        double l = 0, r = 0;
        for (int h = 1; h <= 8; ++h) {
            const double a = 0.12 / h;
            l += a * std::sin(2 * M_PI * root * h * t);
            r += a * std::sin(2 * M_PI * root * 1.5 * h * t + 0.3 * h);
        }
        const size_t sinceBeat = i % (rate / 2);
        const double click = sinceBeat < 400 ? 0.5 * std::exp(-double(sinceBeat) / 60.0) : 0.0;
        signal[0][i] = float(l + click * noise(rng) + 0.01 * noise(rng));
        signal[1][i] = float(r + click * noise(rng) + 0.01 * noise(rng));
    }
    return signal;
}

void runOffline(double ratio, double pitch, int options)
{
    const auto &in = music();
    const size_t n = in[0].size();
    R2Stretcher s(rate, 2, options, ratio, pitch, Tessaly::StretcherLog(nullptr, -1));
    const size_t block = 16384;
    std::vector<std::vector<float>> out(2, std::vector<float>(1 << 18));
    float *outp[] = { out[0].data(), out[1].data() };

    for (size_t pos = 0; pos < n; pos += block) {
        const size_t k = std::min(block, n - pos);
        const float *inp[] = { in[0].data() + pos, in[1].data() + pos };
        s.study(inp, k, pos + k == n);
    }
    auto drain = [&]() {
        int avail;
        while ((avail = s.available()) > 0) {
            s.retrieve(outp, std::min(size_t(avail), out[0].size()));
        }
        return avail;
    };
    for (size_t pos = 0; pos < n; pos += block) {
        const size_t k = std::min(block, n - pos);
        const float *inp[] = { in[0].data() + pos, in[1].data() + pos };
        s.process(inp, k, pos + k == n);
        drain();
    }
    while (drain() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void BM_Offline(benchmark::State &state)
{
    const double ratio = double(state.range(0)) / 100.0;
    const double pitch = std::pow(2.0, double(state.range(1)) / 12.0);
    const int options = state.range(2) ? int(TS::OptionThreadingAlways)
                                       : int(TS::OptionThreadingNever);
    music();
    // The machine is shared: the process's CPU time (all threads) is the
    // engine's own cost, whatever else runs.
    auto cpuNow = []() {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = cpuNow();
        runOffline(ratio, pitch, options);
        cpu += cpuNow() - c0;
    }
    // Seconds of audio per second of wall clock: multiples of real time.
    state.counters["x_realtime"] = benchmark::Counter(
        double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds of audio per second of CPU.
    state.counters["x_realtime_cpu"] = double(seconds) * double(state.iterations()) / cpu;
}

// ratio x 100, semitones, threaded
BENCHMARK(BM_Offline)
    ->Args({ 150, 0, 0 })->Args({ 150, 0, 1 })
    ->Args({ 75, 0, 0 })->Args({ 75, 0, 1 })
    ->Args({ 100, 5, 0 })->Args({ 100, 5, 1 })
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// As the playback path runs it: for each 512-frame device block, feed
// what the stretcher asks for until a block is ready, then take it.
void BM_RealTime(benchmark::State &state)
{
    const double ratio = double(state.range(0)) / 100.0;
    const double pitch = std::pow(2.0, double(state.range(1)) / 12.0);
    const auto &in = music();
    const size_t n = rate * 20;
    const size_t blockFrames = 512;
    const double blockSeconds = double(blockFrames) / rate;

    double worst = 0, total = 0, worstCpu = 0, totalCpu = 0;
    size_t blocks = 0;
    // Wall time includes whatever else the machine runs; the thread's CPU
    // time is the engine's own cost.
    auto cpuNow = []() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };

    for (auto _ : state) {
        R2Stretcher s(rate, 2, TS::OptionProcessRealTime, ratio, pitch,
                      Tessaly::StretcherLog(nullptr, -1));
        std::vector<std::vector<float>> out(2, std::vector<float>(blockFrames));
        float *outp[] = { out[0].data(), out[1].data() };
        size_t pos = 0;
        while (pos < n) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = cpuNow();
            while (s.available() < int(blockFrames) && pos < n) {
                const size_t k = std::min(std::max<size_t>(s.getSamplesRequired(), 1), n - pos);
                const float *inp[] = { in[0].data() + pos, in[1].data() + pos };
                s.process(inp, k, false);
                pos += k;
            }
            s.retrieve(outp, blockFrames);
            const double dt = std::chrono::duration<double>(
                std::chrono::steady_clock::now() - t0).count();
            const double dc = cpuNow() - c0;
            worst = std::max(worst, dt);
            total += dt;
            worstCpu = std::max(worstCpu, dc);
            totalCpu += dc;
            ++blocks;
        }
    }
    state.counters["mean_us"] = total / double(blocks) * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["worst_pct_of_block"] = 100.0 * worst / blockSeconds;
    state.counters["mean_pct_of_block"] = 100.0 * total / double(blocks) / blockSeconds;
    state.counters["worst_cpu_us"] = worstCpu * 1e6;
    state.counters["worst_cpu_pct_of_block"] = 100.0 * worstCpu / blockSeconds;
    state.counters["mean_cpu_pct_of_block"] = 100.0 * totalCpu / double(blocks) / blockSeconds;
}

// One frame's phase locking as the engine runs it at x1.5 (bands widened
// for the ratio), on frames of random phases: arg 1 in passes, 0 bin by
// bin with its separate deviation pass.
void BM_PhaseLock(benchmark::State &state)
{
    const bool passes = state.range(0) != 0;
    const int count = 1024;
    const int n = count + 1;
    Tessaly::PhaseLockBands bands;
    bands.count = count;
    bands.limit0 = 35;
    bands.limit1 = 70;
    bands.limit2 = 697;
    const double omegaStep = 2.0 * M_PI * 227 / 2048;
    const double scale = 341.0 / 227.0;

    const int frames = 64;
    std::vector<std::vector<double>> analysed(frames, std::vector<double>(n));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    for (auto &frame : analysed) {
        for (double &p : frame) p = angle(rng);
    }
    // Magnitudes rising and falling bin by bin, as around peaks.
    std::vector<double> mag(n);
    for (int i = 0; i < n; ++i) mag[size_t(i)] = 1.0 + 0.5 * std::sin(i * 0.7);
    std::vector<double> phase(n), unwrapped(n), prevPhase(n), prevError(n),
        deviation(n), advance(n), change(n);
    std::vector<uint64_t> candidates(size_t(Tessaly::lockCandidateWords(count)));

    int f = 0;
    for (auto _ : state) {
        std::copy(analysed[f].begin(), analysed[f].end(), phase.begin());
        f = (f + 1) % frames;
        if (passes) {
            benchmark::DoNotOptimize(Tessaly::lockPhases(
                bands, omegaStep, scale, mag.data(), phase.data(), unwrapped.data(),
                prevPhase.data(), prevError.data(), advance.data(),
                change.data(), candidates.data()));
        } else {
            Tessaly::phaseDeviations(deviation.data(), advance.data(), phase.data(),
                                     prevPhase.data(), omegaStep, scale, n);
            benchmark::DoNotOptimize(Tessaly::lockPhasesByBin(
                bands, mag.data(), deviation.data(), advance.data(), phase.data(),
                unwrapped.data(), prevPhase.data(), prevError.data()));
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_PhaseLock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RealTime)
    ->Args({ 150, 0 })->Args({ 75, 0 })->Args({ 100, 5 })->Args({ 100, 0 })
    ->Unit(benchmark::kMillisecond)->Iterations(2);

}

BENCHMARK_MAIN();
