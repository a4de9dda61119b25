// Transients: a click train stays one click per click, sharp and without
// pre-echo, at the scaled time; and the output length is exact for every
// input length.
#include "R2TestSupport.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;
using r2test::Signal;

namespace {

const size_t rate = 44100;

// Single-sample clicks four times a second, not all on the same phase of
// the hop.
std::vector<size_t> clickPositions(size_t n)
{
    std::vector<size_t> at;
    for (size_t k = 0;; ++k) {
        const size_t p = rate / 8 + k * rate / 4 + (k % 5) * 163;
        if (p + rate / 10 >= n) break;
        at.push_back(p);
    }
    return at;
}

std::vector<float> clickTrain(size_t n)
{
    std::vector<float> x(n, 0.f);
    for (size_t p : clickPositions(n)) x[p] = 0.9f;
    return x;
}

struct ClickFigures {
    int countError = 0;        // peaks found minus clicks expected
    double spreadMs = 0;       // median width holding 80 % of the energy
    double preEchoDb = 0;      // median energy before against at/after
    double worstOffsetMs = 0;  // furthest click from its scaled time
};

// Peaks are local maxima of the 1 ms RMS envelope above 30 % of the
// loudest, at least 30 ms apart (the louder wins). Spread and pre-echo
// are taken within 40 ms of the loudest sample near each click's scaled
// time.
ClickFigures measureClicks(const std::vector<float> &y, const std::vector<size_t> &clicks,
                           double ratio)
{
    ClickFigures f;
    if (y.empty() || clicks.empty()) return f;
    const long n = long(y.size());
    const long w = long(rate / 1000);
    std::vector<double> sum(y.size() + 1, 0.0);
    for (size_t i = 0; i < y.size(); ++i) sum[i + 1] = sum[i] + double(y[i]) * y[i];
    auto energy = [&](long a, long b) {
        a = std::clamp(a, 0L, n);
        b = std::clamp(b, a, n);
        return sum[size_t(b)] - sum[size_t(a)];
    };
    std::vector<double> env(sum.size() - 1);
    for (long i = 0; i < n; ++i) env[size_t(i)] = std::sqrt(energy(i - w / 2, i + w / 2) / double(w));
    const double loudest = *std::max_element(env.begin(), env.end());

    std::vector<long> candidates;
    for (long i = 1; i + 1 < n; ++i) {
        const double e = env[size_t(i)];
        if (e > 0.3 * loudest && e >= env[size_t(i - 1)] && e > env[size_t(i + 1)]) {
            candidates.push_back(i);
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](long a, long b) { return env[size_t(a)] > env[size_t(b)]; });
    std::vector<long> peaks;
    const long gap = long(0.03 * rate);
    for (long c : candidates) {
        if (std::none_of(peaks.begin(), peaks.end(),
                         [&](long p) { return std::labs(p - c) < gap; })) {
            peaks.push_back(c);
        }
    }

    f.countError = int(peaks.size()) - int(clicks.size());
    std::vector<double> spreads, preEchoes;
    const long w40 = long(0.04 * rate), w2 = long(0.002 * rate);
    for (size_t c : clicks) {
        const long at = long(std::lrint(double(c) * ratio));
        // The click is the loudest sample within 100 ms of its scaled time
        // (real-time output leads by up to a window).
        const long w100 = long(0.1 * rate);
        long peak = std::clamp(at - w100, 0L, n - 1);
        for (long i = peak; i < std::min(n, at + w100); ++i) {
            if (std::fabs(y[size_t(i)]) > std::fabs(y[size_t(peak)])) peak = i;
        }
        f.worstOffsetMs = std::max(f.worstOffsetMs, 1000.0 * double(std::labs(peak - at)) / rate);
        const double total = energy(peak - w40, peak + w40 + 1);
        long lo = -1, hi = -1;
        for (long i = std::max(0L, peak - w40); i <= std::min(n - 1, peak + w40); ++i) {
            const double e = energy(peak - w40, i + 1);
            if (lo < 0 && e >= 0.1 * total) lo = i;
            if (e >= 0.9 * total) { hi = i; break; }
        }
        spreads.push_back(1000.0 * double(hi - lo + 1) / rate);
        const double before = energy(peak - w40, peak - w2);
        const double after = energy(peak - w2, peak + w40);
        preEchoes.push_back(10.0 * std::log10(std::max(before, 1e-30) / after));
    }
    std::sort(spreads.begin(), spreads.end());
    std::sort(preEchoes.begin(), preEchoes.end());
    f.spreadMs = spreads[spreads.size() / 2];
    f.preEchoDb = preEchoes[preEchoes.size() / 2];
    return f;
}

struct ClickCase {
    const char *name;
    int options;
    double ratio;
};

class ClickTrain : public ::testing::TestWithParam<ClickCase> {};

}

// Before: the default options gave +20 extra peaks at x2, clicks smeared
// over 39 ms and pre-echo as loud as the click; every click also landed
// half a window early (23 ms at x2).
TEST_P(ClickTrain, EveryClickStaysOneSharpClickAtItsScaledTime)
{
    const ClickCase c = GetParam();
    const size_t n = rate * 5;
    const std::vector<float> x = clickTrain(n);

    std::vector<float> y;
    if (c.options & TS::OptionProcessRealTime) {
        R2Stretcher s(rate, 1, c.options, c.ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
        const size_t delay = s.getStartDelay();
        const Signal out = r2test::runRealTime(s, r2test::mono(x));
        y.assign(out[0].begin() + long(std::min(delay, out[0].size())), out[0].end());
    } else {
        y = r2test::runOffline(r2test::mono(x), rate, c.options, c.ratio, 1.0)[0];
    }
    ASSERT_GT(y.size(), size_t(double(n) * c.ratio * 0.9));

    const ClickFigures f = measureClicks(y, clickPositions(n), c.ratio);
    EXPECT_EQ(f.countError, 0);
    EXPECT_LE(f.spreadMs, 5.0);
    EXPECT_LE(f.preEchoDb, -15.0);
    if (!(c.options & TS::OptionProcessRealTime)) {
        // Within a hop of where the input's timing puts it.
        EXPECT_LE(f.worstOffsetMs, 6.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    R2, ClickTrain,
    ::testing::Values(
        ClickCase{ "default_x2", 0, 2.0 }, ClickCase{ "default_x0_5", 0, 0.5 },
        ClickCase{ "default_x1_5", 0, 1.5 }, ClickCase{ "default_x0_75", 0, 0.75 },
        ClickCase{ "mixed_x2", TS::OptionTransientsMixed, 2.0 },
        ClickCase{ "short_independent_x2",
                   TS::OptionWindowShort | TS::OptionPhaseIndependent, 2.0 },
        ClickCase{ "realtime_x2", TS::OptionProcessRealTime, 2.0 },
        ClickCase{ "realtime_x0_5", TS::OptionProcessRealTime, 0.5 }),
    [](const ::testing::TestParamInfo<ClickCase> &info) { return std::string(info.param.name); });

// Every input length from a single frame up gives lrint(n x ratio) frames
// offline. Before, a 14-frame input at x1.25 gave none.
TEST(R2Lengths, OfflineOutputIsExactForEveryInputLength)
{
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 80; ++n) lengths.push_back(n);
    for (size_t n = 81; n <= 6000; n += 97) lengths.push_back(n);
    for (double ratio : { 0.5, 1.25, 2.0 }) {
        for (size_t n : lengths) {
            const std::vector<float> x = testutil::sine(330.0, rate, n, 0.5);
            const Signal out = r2test::runOffline(r2test::mono(x), rate, 0, ratio, 1.0);
            ASSERT_EQ(out[0].size(), size_t(std::lrint(double(n) * ratio)))
                << "n " << n << " ratio " << ratio;
        }
    }
}

// In real time the stream, fed silence after the input as playback does,
// reaches lrint(n x ratio) frames after the start delay within a bounded
// amount of padding, and the input's sound is in it.
TEST(R2Lengths, RealTimeStreamReachesTheExactLengthForEveryInputLength)
{
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 40; ++n) lengths.push_back(n);
    for (size_t n = 41; n <= 6000; n += 211) lengths.push_back(n);
    std::vector<float> scratch(1 << 16);
    for (double ratio : { 0.5, 1.25, 2.0 }) {
        for (size_t n : lengths) {
            R2Stretcher s(rate, 1, TS::OptionProcessRealTime, ratio, 1.0,
                          Tessaly::StretcherLog(nullptr, -1));
            const size_t delay = s.getStartDelay();
            const size_t target = size_t(std::lrint(double(n) * ratio));
            const std::vector<float> x(n, 0.5f);
            const std::vector<float> silence(1 << 14, 0.f);
            std::vector<float> y;
            size_t fed = 0;
            while (y.size() < delay + target && fed < n + 16384) {
                const size_t want = std::max<size_t>(s.getSamplesRequired(), 1);
                const float *in = fed < n ? x.data() + fed : silence.data();
                const size_t k = fed < n ? std::min(want, n - fed) : std::min(want, silence.size());
                s.process(&in, k, false);
                fed += k;
                int avail;
                while ((avail = s.available()) > 0) {
                    float *out = scratch.data();
                    const size_t got = s.retrieve(&out, std::min(size_t(avail), scratch.size()));
                    y.insert(y.end(), scratch.data(), scratch.data() + got);
                }
            }
            ASSERT_GE(y.size(), delay + target) << "n " << n << " ratio " << ratio;
            if (n >= 1024) {
                const double sound = testutil::peakAbs(y.data() + delay, target);
                EXPECT_GT(sound, 0.25) << "n " << n << " ratio " << ratio;
            }
        }
    }
}
