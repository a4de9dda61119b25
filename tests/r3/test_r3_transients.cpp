// Transients: a click train stays one sharp click per click, at the
// scaled time, without pre-echo, offline and in real time; and the
// shortest frame, above the upper crossover, keeps tones and sweeps clean.
#include "R3TestSupport.h"

#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace r3test;
using TS = Tessaly::TessalyStretcher;

namespace {

const double rate = 44100;

struct ClickCase {
    const char *name;
    bool realTime;
    double ratio;
    double maxSpreadMs;
    double maxPreEchoDb;
};

class R3ClickTrain : public ::testing::TestWithParam<ClickCase> {};

// Real time as playback runs it: the start pad fed first, the start delay
// dropped, silence after the input to flush it.
std::vector<float> stretchRealTime(const std::vector<float> &x, double ratio)
{
    Engine e = makeEngine(rate, 1, TS::OptionProcessRealTime, ratio, 1.0);
    const size_t pad = e.stretcher->getPreferredStartPad();
    const size_t delay = e.stretcher->getStartDelay();
    std::vector<float> in(pad, 0.f);
    in.insert(in.end(), x.begin(), x.end());
    in.resize(in.size() + 16384, 0.f);
    const std::vector<float> out = runRealTime(*e.stretcher, { in }, 512)[0];
    return std::vector<float>(out.begin() + long(std::min(delay, out.size())), out.end());
}

}

// Before: a reset left each click where the frame that first classified it
// had it, 6-8 ms early at x2 and 20-26 ms at x4, smeared over 6.6 ms at x2
// and 21 ms at x4 (where every click also came out twice); the band above
// the classified bins (16 kHz) was never reset.
TEST_P(R3ClickTrain, EachClickIsOneSharpClickAtItsScaledTime)
{
    const ClickCase c = GetParam();
    const double seconds = 4.0;
    const std::vector<float> x = testutil::clickTrain(rate, seconds);
    const int expected = testutil::clickTrainCount(seconds);

    const std::vector<float> y = c.realTime ? stretchRealTime(x, c.ratio)
                                            : runOffline(rate, { x }, c.ratio, 1.0)[0];
    ASSERT_GE(y.size(), size_t(double(x.size()) * c.ratio));

    const testutil::ClickMeasures m = testutil::measureClicks(y, rate, expected);
    EXPECT_EQ(m.countError, 0);
    EXPECT_LE(m.spreadMs, c.maxSpreadMs);
    EXPECT_LE(m.preEchoDb, c.maxPreEchoDb);
    ASSERT_EQ(m.peakAt.size(), size_t(expected));
    for (int k = 0; k < expected; ++k) {
        const double at = (k + 0.5) * rate / 4.0 * c.ratio;
        EXPECT_LE(std::fabs(double(m.peakAt[size_t(k)]) - at), 0.005 * rate) << "click " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    R3, R3ClickTrain,
    ::testing::Values(ClickCase{ "x2", false, 2.0, 1.0, -18.0 },
                      ClickCase{ "x4", false, 4.0, 1.0, -17.0 },
                      ClickCase{ "x1_5", false, 1.5, 1.0, -21.0 },
                      ClickCase{ "x0_5", false, 0.5, 1.0, -25.0 },
                      ClickCase{ "realtime_x2", true, 2.0, 1.0, -18.0 },
                      ClickCase{ "realtime_x4", true, 4.0, 1.0, -17.0 }),
    [](const ::testing::TestParamInfo<ClickCase> &info) { return std::string(info.param.name); });

// Tones above the upper crossover come from the shortest frame. Before, its
// window pair did not add up to a constant at output hops other than 128 and
// 256: 1-1.6 dB of ripple at the hop rate, sidebands that held a 6 kHz tone
// at x0.7 to about 27 dB purity. (At x1.5, 43.8 dB: the locked bins'
// offsets from their peak are taken within half a turn before beta scales
// them, which gains 20 dB at 2-4 kHz and costs 1.2 dB here.)
TEST(R3HighBand, HighTonesStayPureAtEveryHop)
{
    const double freq = 6000.0;
    const std::vector<float> x = testutil::sine(freq, rate, size_t(2 * rate), 0.5);
    for (double ratio : { 0.7, 0.8, 1.0 / 1.5, 1.5 }) {
        SCOPED_TRACE(ratio);
        const std::vector<float> y = runOffline(rate, { x }, ratio, 1.0)[0];
        const double purity = testutil::sinePurityDb(y, rate, freq);
        std::printf("[ figure ] 6 kHz tone x%.3f: purity %.1f dB\n", ratio, purity);
        EXPECT_GT(purity, 43.0);
        EXPECT_NEAR(testutil::peakNear(y, rate, freq), freq, 1.0);
    }
}

// Stretched and back, a sweep through every frame size and crossover keeps
// its log-magnitude shape. Before: 0.62 dB at x1.5 and 0.60 dB at x0.7.
TEST(R3HighBand, SweepSurvivesARoundTrip)
{
    const std::vector<float> x = testutil::logSweep(100.0, 8000.0, 6.0, rate);
    for (double ratio : { 1.5, 0.7 }) {
        SCOPED_TRACE(ratio);
        const std::vector<float> there = runOffline(rate, { x }, ratio, 1.0)[0];
        const std::vector<float> back = runOffline(rate, { there }, 1.0 / ratio, 1.0)[0];
        const auto d = testutil::logSpectralDistance(x, back, rate, 1, 0.05);
        std::printf("[ figure ] sweep round trip x%.2f: %.3f dB, lag %ld\n", ratio, d.db, d.lag);
        EXPECT_LE(d.db, 0.5);
        EXPECT_LE(std::abs(d.lag), long(0.005 * rate));
    }
}
