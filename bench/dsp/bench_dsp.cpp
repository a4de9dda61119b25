// Throughput of the DSP support: the FFT (fast path against the direct
// DFT, and the cost of FFTW planning modes), the running median and the
// resampler at the commonest device conversion.
#include "dsp/FFT.h"
#include "dsp/FFTDft.h"
#include "dsp/MovingMedian.h"
#include "dsp/Resampler.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<double> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double &x : v) x = dist(rng);
    return v;
}

template <typename Transform>
void forwardInverse(benchmark::State &state, Transform &fft, int n)
{
    const int h = n / 2 + 1;
    std::vector<double> in = noise(n, 1), re(h), im(h), out(n);
    for (auto _ : state) {
        fft.forward(in.data(), re.data(), im.data());
        fft.inverse(re.data(), im.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Forward + inverse, double precision, through the facade (the fast path
// for these sizes).
void BM_FFT_ForwardInverse(benchmark::State &state)
{
    const int n = int(state.range(0));
    brindlewick::FFT fft(n);
    fft.initDouble();
    forwardInverse(state, fft, n);
}
BENCHMARK(BM_FFT_ForwardInverse)->RangeMultiplier(2)->Range(512, 8192);

// The direct DFT at the sizes where it is still bearable, for comparison.
void BM_DFT_ForwardInverse(benchmark::State &state)
{
    const int n = int(state.range(0));
    brindlewick::FFTs::D_DFT dft(n);
    dft.initDouble();
    forwardInverse(state, dft, n);
}
BENCHMARK(BM_DFT_ForwardInverse)->RangeMultiplier(2)->Range(512, 2048)
    ->Unit(benchmark::kMicrosecond);

// What building an FFT costs with the planner flags in use: object,
// buffers and both plans.
void BM_FFT_Construct(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        brindlewick::FFT fft(n);
        fft.initDouble();
        benchmark::DoNotOptimize(&fft);
    }
}
BENCHMARK(BM_FFT_Construct)->Arg(512)->Arg(2048)->Arg(8192)
    ->Unit(benchmark::kMicrosecond);

// The alternative not taken: measured plans, built cold (no wisdom, as
// after start-up), and how fast they then run. Raw FFTW, split arrays as
// the FFT uses them.
fftw_plan splitPlan(int n, double *t, double *re, double *im, bool inverse, unsigned flags)
{
    fftw_iodim dim { n, 1, 1 };
    return inverse
        ? fftw_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, t, flags)
        : fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, t, re, im, flags);
}

void BM_FFTW_MeasurePlanCold(benchmark::State &state)
{
    const int n = int(state.range(0));
    double *t = fftw_alloc_real(std::size_t(n));
    double *re = fftw_alloc_real(std::size_t(n / 2 + 1));
    double *im = fftw_alloc_real(std::size_t(n / 2 + 1));
    for (auto _ : state) {
        fftw_forget_wisdom();
        fftw_plan f = splitPlan(n, t, re, im, false, FFTW_MEASURE);
        fftw_plan i = splitPlan(n, t, re, im, true, FFTW_MEASURE);
        fftw_destroy_plan(f);
        fftw_destroy_plan(i);
    }
    fftw_free(t);
    fftw_free(re);
    fftw_free(im);
}
BENCHMARK(BM_FFTW_MeasurePlanCold)->Arg(512)->Arg(2048)->Arg(8192)
    ->Unit(benchmark::kMillisecond);

void BM_FFTW_ForwardInverse(benchmark::State &state, unsigned flags)
{
    const int n = int(state.range(0));
    const int h = n / 2 + 1;
    double *t = fftw_alloc_real(std::size_t(n));
    double *re = fftw_alloc_real(std::size_t(h));
    double *im = fftw_alloc_real(std::size_t(h));
    fftw_forget_wisdom();
    fftw_plan f = splitPlan(n, t, re, im, false, flags);
    fftw_plan i = splitPlan(n, t, re, im, true, flags);
    const std::vector<double> in = noise(n, 1);
    std::vector<double> out(static_cast<std::size_t>(n)), sr(static_cast<std::size_t>(h)), si(static_cast<std::size_t>(h));
    // The same copies in and out as the FFT class makes.
    for (auto _ : state) {
        for (int j = 0; j < n; ++j) t[j] = in[j];
        fftw_execute(f);
        for (int k = 0; k < h; ++k) { sr[k] = re[k]; si[k] = im[k]; }
        for (int k = 0; k < h; ++k) { re[k] = sr[k]; im[k] = si[k]; }
        fftw_execute(i);
        for (int j = 0; j < n; ++j) out[j] = t[j];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(f);
    fftw_destroy_plan(i);
    fftw_free(t);
    fftw_free(re);
    fftw_free(im);
}
BENCHMARK_CAPTURE(BM_FFTW_ForwardInverse, estimate, FFTW_ESTIMATE)
    ->RangeMultiplier(2)->Range(512, 8192);
BENCHMARK_CAPTURE(BM_FFTW_ForwardInverse, measure, FFTW_MEASURE)
    ->RangeMultiplier(2)->Range(512, 8192);

// One push and one get: the per-bin, per-hop step of the classifier.
void BM_MovingMedian_PushGet(benchmark::State &state)
{
    const int length = int(state.range(0));
    brindlewick::MovingMedian<double> median(length);
    const std::vector<double> values = noise(4096, 2);
    std::size_t i = 0;
    double sink = 0.0;
    for (auto _ : state) {
        median.push(values[i]);
        sink += median.get();
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MovingMedian_PushGet)->Arg(10)->Arg(18);

// The classifier's two medians per hop at 2048 points: one over time
// for each of 1025 bins (length 9), one across the bins (length 10).
// Items are bins. The second argument picks the build: 0 plain, 1 AVX2.
brindlewick::medianpaths::Build medianBuild(const benchmark::State &state)
{
    return state.range(1) ? brindlewick::medianpaths::Build::Avx2
                          : brindlewick::medianpaths::Build::Plain;
}

void BM_MovingMedianStack_Push(benchmark::State &state)
{
    const int bins = 1025;
    brindlewick::MovingMedianStack stack(bins, int(state.range(0)));
    const std::vector<double> values = noise(bins * 16, 3);
    std::vector<double> out(bins);
    int row = 0;
    for (auto _ : state) {
        stack.push(values.data() + row * bins, out.data(), medianBuild(state));
        row = (row + 1) & 15;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * bins);
}
BENCHMARK(BM_MovingMedianStack_Push)->Args({9, 0})->Args({9, 1});

void BM_MovingMedian_FilterArray(benchmark::State &state)
{
    const int bins = 1025;
    brindlewick::MovingMedian<double> median(int(state.range(0)));
    const std::vector<double> values = noise(bins, 4);
    std::vector<double> out(bins);
    for (auto _ : state) {
        brindlewick::MovingMedian<double>::filterArray(median, values.data(), out.data(), bins,
                                                       medianBuild(state));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * bins);
}
BENCHMARK(BM_MovingMedian_FilterArray)->Args({10, 0})->Args({10, 1});

// 44.1 kHz to 48 kHz in 1024-frame blocks; items are input frames.
void BM_Resampler_44100To48000(benchmark::State &state)
{
    const auto quality = brindlewick::Resampler::Quality(state.range(0));
    const int channels = int(state.range(1));
    const int block = 1024;
    const double ratio = 48000.0 / 44100.0;

    brindlewick::Resampler::Parameters p;
    p.quality = quality;
    p.ratioChange = brindlewick::Resampler::SuddenRatioChange;
    p.maxBufferSize = block;
    brindlewick::Resampler r(p, channels);

    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels)), out(static_cast<std::size_t>(channels));
    std::vector<const float *> ip;
    std::vector<float *> op;
    const std::vector<double> source = noise(block, 3);
    for (int c = 0; c < channels; ++c) {
        in[c].assign(source.begin(), source.end());
        out[c].resize(std::size_t(block * 2));
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.resample(op.data(), block * 2, ip.data(), block, ratio));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Resampler_44100To48000)
    ->ArgNames({ "quality", "channels" })
    ->Args({ 1, 1 })->Args({ 1, 2 })->Args({ 0, 2 })->Args({ 2, 2 })
    ->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
