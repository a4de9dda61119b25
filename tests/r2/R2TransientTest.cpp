// Transients: a click train stays one click per click, sharp and without
// pre-echo, at the scaled time; and the output length is exact for every
// input length.
#include "R2TestSupport.h"

#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;
using r2test::Signal;

namespace {

const size_t rate = 44100;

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
    const double seconds = 5.0;
    const std::vector<float> x = testutil::clickTrain(rate, seconds);
    const int expected = testutil::clickTrainCount(seconds);

    std::vector<float> y;
    if (c.options & TS::OptionProcessRealTime) {
        R2Stretcher s(rate, 1, c.options, c.ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
        const size_t delay = s.getStartDelay();
        const Signal out = r2test::runRealTime(s, r2test::mono(x));
        y.assign(out[0].begin() + long(std::min(delay, out[0].size())), out[0].end());
    } else {
        y = r2test::runOffline(r2test::mono(x), rate, c.options, c.ratio, 1.0)[0];
    }
    ASSERT_GT(y.size(), size_t(double(x.size()) * c.ratio * 0.9));

    const testutil::ClickMeasures m = testutil::measureClicks(y, rate, expected);
    EXPECT_EQ(m.countError, 0);
    EXPECT_LE(m.spreadMs, 5.0);
    EXPECT_LE(m.preEchoDb, -15.0);
    if (!(c.options & TS::OptionProcessRealTime)) {
        // Each click within a hop of where the input's timing puts it
        // (real-time output leads by up to a window).
        ASSERT_EQ(m.peakAt.size(), size_t(expected));
        for (int k = 0; k < expected; ++k) {
            const double at = (k + 0.5) * double(rate) / 4.0 * c.ratio;
            EXPECT_LE(std::fabs(double(m.peakAt[size_t(k)]) - at), 0.006 * rate) << "click " << k;
        }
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
