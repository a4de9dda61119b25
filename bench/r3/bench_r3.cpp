// Finer engine speed on a music-like stereo signal, one thread:
//  - offline, as multiples of real time;
//  - real time, the time to deliver each 512-frame callback as a fraction
//    of that callback's duration (mean and worst), both on the wall clock
//    and on this thread's CPU clock, which leaves out time the thread spent
//    preempted on a busy machine.

#include "r3/R3Stretcher.h"
#include "TessalyStretcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <time.h>
#include <vector>

namespace {

const double rate = 44100.0;

// The count belongs to the calling thread, so only the difference of two calls made on one thread
// means anything, and work done on other threads is left out.
double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Chords that change every quarter second, a kick every half second and a
// noisy hi-hat every eighth, mixed differently into each channel.
const std::vector<std::vector<float>> &music(size_t seconds)
{
    // Only the last length asked for is kept. A call with another length refills the same vectors,
    // so references and pointers from an earlier call must not be used after it. The fixed seed
    // gives the same samples again each time a length is rebuilt.
    static std::vector<std::vector<float>> cached;
    const size_t n = size_t(rate) * seconds;
    if (cached.size() == 2 && cached[0].size() == n) return cached;
    cached.assign(2, std::vector<float>(n, 0.f));
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> uniform(-1.f, 1.f);
    const double roots[] = {220.0, 246.9, 196.0, 261.6, 174.6};
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // 11025 frames are a quarter second at 44100 Hz, so the five roots repeat every 55125
        // frames, or 1.25 s.
        const double root = roots[(i / 11025) % 5];
        double chord = 0.0;
        for (double interval : {1.0, 1.26, 1.5}) {
            for (int k = 1; k <= 5; ++k) {
                // Partial k has amplitude 1/(12k): five of them sum to at most 0.19 per note, and
                // the three notes to about 0.57.
                chord += std::sin(2.0 * M_PI * root * interval * k * t) / (k * 12.0);
            }
        }
        const double sinceKick = double(i % 22050) / rate;
        // The sine starts at 130 Hz and settles at 50 Hz. By the next kick, half a second later,
        // the envelope is down to exp(-10), so the restart makes no audible jump.
        const double kick = 0.5 * std::exp(-sinceKick * 20.0) *
            std::sin(2.0 * M_PI * (50.0 + 80.0 * std::exp(-sinceKick * 30.0)) * sinceKick);
        // An eighth of a second is 5512.5 frames, cut to 5512 here, so the hats slowly drift ahead
        // of the kick: four of them take 22048 frames against its 22050.
        const double sinceHat = double(i % 5512) / rate;
        const double hat = 0.15 * std::exp(-sinceHat * 60.0) * uniform(random);
        cached[0][i] = float(0.6 * chord + kick + 1.2 * hat);
        cached[1][i] = float(0.4 * chord + kick + 0.6 * hat);
    }
    return cached;
}

void offline(benchmark::State &state, double ratio, double pitch)
{
    const size_t seconds = 60;
    const auto &input = music(seconds);
    const size_t n = input[0].size();
    const size_t block = 4096;
    std::vector<float> out0(1 << 16), out1(1 << 16);
    float *out[] = {out0.data(), out1.data()};

    for (auto _ : state) {
        // Built inside the timed loop, so each iteration pays for construction and the study pass
        // as well as for processing.
        Tessaly::R3Stretcher s(Tessaly::R3Stretcher::Parameters(rate, 2, 0),
                               ratio, pitch, Tessaly::StretcherLog());
        const float *in[] = {input[0].data(), input[1].data()};
        s.study(in, n, true);
        s.setMaxProcessSize(block);
        size_t produced = 0;
        for (size_t pos = 0; pos < n; pos += block) {
            const size_t k = std::min(block, n - pos);
            in[0] = input[0].data() + pos;
            in[1] = input[1].data() + pos;
            // The final flag is true for the last block alone: 2646000 frames make 645 full blocks
            // and one of 4080.
            s.process(in, k, pos + k >= n);
            int avail;
            // Emptied after every block, in pieces no larger than the output buffers, so that
            // finished audio does not pile up in the stretcher.
            while ((avail = s.available()) > 0) {
                produced += s.retrieve(out, std::min(size_t(avail), out0.size()));
            }
        }
        benchmark::DoNotOptimize(produced);
    }
    // The library divides this by the time measured, which is the thread's CPU time because
    // UseRealTime is not set: 120 s of audio in 4 s gives 30.
    state.counters["xRealTime"] = benchmark::Counter(
        double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void realTime(benchmark::State &state, double ratio, double pitch)
{
    const size_t seconds = 30;
    const auto &input = music(seconds);
    const size_t n = input[0].size();
    const size_t callback = 512;
    const double callbackSeconds = double(callback) / rate;
    std::vector<float> out0(callback), out1(callback);
    double worst = 0.0, total = 0.0, worstCpu = 0.0, totalCpu = 0.0;
    size_t callbacks = 0;

    for (auto _ : state) {
        Tessaly::R3Stretcher s(Tessaly::R3Stretcher::Parameters(rate, 2, Tessaly::TessalyStretcher::OptionProcessRealTime),
                               ratio, pitch, Tessaly::StretcherLog());
        s.setMaxProcessSize(callback);
        size_t pos = 0;
        while (pos < n) {
            const auto start = std::chrono::steady_clock::now();
            const double startCpu = threadCpuSeconds();
            size_t got = 0;
            // Normally ends with a full callback; when the input runs out first, the last callback
            // stays short but still counts in the mean.
            while (got < callback && pos < n) {
                int avail = s.available();
                if (avail <= 0) {
                    // At least one frame, so that pos advances even when nothing is asked for, and
                    // at most the size declared to setMaxProcessSize. A request for 2048 is thus
                    // fed 512 at a time.
                    size_t k = std::min(std::max(s.getSamplesRequired(), size_t(1)), callback);
                    k = std::min(k, n - pos);
                    const float *in[] = {input[0].data() + pos, input[1].data() + pos};
                    s.process(in, k, false);
                    pos += k;
                    continue;
                }
                // Output is appended after what this callback already holds: with 300 frames
                // taken, the next retrieve writes at offset 300 and asks for at most 212.
                float *out[] = {out0.data() + got, out1.data() + got};
                got += s.retrieve(out, std::min(size_t(avail), callback - got));
            }
            const double elapsedCpu = threadCpuSeconds() - startCpu;
            const double elapsed = std::chrono::duration<double>(
                std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, elapsed);
            total += elapsed;
            worstCpu = std::max(worstCpu, elapsedCpu);
            totalCpu += elapsedCpu;
            ++callbacks;
        }
    }
    state.counters["meanFraction"] = total / double(callbacks) / callbackSeconds;
    // One callback lasts 512 / 44100 s, about 11.6 ms, so a worst case of 2.9 ms reads as 0.25,
    // and a value above 1 means a block that came too late.
    state.counters["worstFraction"] = worst / callbackSeconds;
    state.counters["meanCpuFraction"] = totalCpu / double(callbacks) / callbackSeconds;
    state.counters["worstCpuFraction"] = worstCpu / callbackSeconds;
}

}

BENCHMARK_CAPTURE(offline, ratio_1_5, 1.5, 1.0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(offline, ratio_0_75, 0.75, 1.0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(offline, pitch_up_5_semitones, 1.0, std::pow(2.0, 5.0 / 12.0))
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(realTime, ratio_1_5, 1.5, 1.0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(realTime, ratio_1_pitch_up, 1.0, std::pow(2.0, 5.0 / 12.0))
    ->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
