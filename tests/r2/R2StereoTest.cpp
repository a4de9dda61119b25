// Stereo processed as separate channels: sources panned across both keep
// their place in the image.

#include "R2TestSupport.h"
#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <gtest/gtest.h>

#include <cstdio>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;
using r2test::Signal;

TEST(R2Stereo, PannedSourcesHoldTheirPlace)
{
    // Each channel decides alone which bins take their phase from the bin
    // above. Taking it from a quieter bin, which holds mostly other
    // sources' leakage, or blending in the advance itself rather than the
    // bin's own phase offset, made the level difference between the
    // channels wander by 1.0-1.4 dB (0.6-1.0 with either fault alone).
    // Each channel's own level gain adds a little: 0.48 / 0.51 offline,
    // 0.64 / 0.49 in real time.
    const size_t rate = 44100;
    const auto stereo = testutil::pannedTones(double(rate));
    const Signal input = r2test::stereo(testutil::channel(stereo, 2, 0), testutil::channel(stereo, 2, 1));
    const struct {
        bool realTime;
        double ratio;
        double maxDb;
    } cases[] = {{false, 1.5, 0.52}, {false, 0.7, 0.56}, {true, 1.5, 0.68}, {true, 0.7, 0.53}};
    for (const auto &c : cases) {
        Signal out;
        if (c.realTime) {
            R2Stretcher s(rate, 2, TS::OptionProcessRealTime, c.ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
            out = r2test::runStreamed(s, input);
        } else {
            out = r2test::runOffline(input, rate, 0, c.ratio, 1.0);
        }
        const double db = testutil::imageInstabilityDb(out[0], out[1], double(rate));
        EXPECT_LT(db, c.maxDb) << (c.realTime ? "real time" : "offline") << " ratio " << c.ratio;
        std::printf("image instability %s x%.2f: %.3f dB\n", c.realTime ? "real time" : "offline", c.ratio, db);
    }
}
