// Stereo processed as separate channels: sources panned across both keep
// their place in the image, and what sounds in one channel only leaves the
// other alone.

#include "R3TestSupport.h"
#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace r3test;

namespace {

const double rate = 44100.0;

}

TEST(R3Stereo, PannedSourcesHoldTheirPlace)
{
    // Every source's onsets sound in both channels; where the channels
    // reset for them on different hops, the level difference jumps. The
    // bounds sit just above what resets tied across channels achieve
    // (0.238 and 0.203 dB; 0.251 and 0.213 untied).
    const auto stereo = testutil::pannedTones(rate);
    const Channels input = {testutil::channel(stereo, 2, 0), testutil::channel(stereo, 2, 1)};
    const struct {
        double ratio;
        double maxDb;
    } cases[] = {{1.5, 0.240}, {0.7, 0.205}};
    for (const auto &c : cases) {
        const Channels out = runOffline(rate, input, c.ratio, 1.0);
        const double db = testutil::imageInstabilityDb(out[0], out[1], rate);
        EXPECT_LT(db, c.maxDb) << "ratio " << c.ratio;
    }
}

TEST(R3Stereo, HitsInOneChannelLeaveASteadyToneInTheOther)
{
    // Hi-hat-like hits on the right, four a second, and a steady 10 kHz tone
    // on the left, inside the band the hits reset. Resetting the tone's
    // channel with them would break its phase at every hit: about 17 and
    // 37 dB less pure.
    const auto n = std::size_t(6 * rate);
    const auto tone = testutil::sine(10000.0, rate, n, 0.3);
    std::vector<float> hits(n, 0.f);
    const auto hiss = testutil::noise(n, 4, 0.5);
    for (std::size_t at = std::size_t(rate / 8); at < n; at += std::size_t(rate / 4)) {
        for (std::size_t i = 1; i < std::size_t(0.08 * rate) && at + i < n; ++i) {
            hits[at + i] = float((hiss[at + i] - hiss[at + i - 1]) * std::exp(-double(i) / rate / 0.015));
        }
    }
    for (const double ratio : {1.5, 0.7}) {
        const Channels alone = runOffline(rate, {tone}, ratio, 1.0);
        const Channels out = runOffline(rate, {tone, hits}, ratio, 1.0);
        EXPECT_GT(testutil::sinePurityDb(out[0], rate, 10000.0), testutil::sinePurityDb(alone[0], rate, 10000.0) - 1.0)
            << "ratio " << ratio;
    }
}
