// The output's level: stretched noise comes out as loud as it went in.
#include "R2TestSupport.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;

namespace {

const size_t rate = 44100;

// Level in dB of x[from, from + n), overall and per octave from 1 kHz up.
std::vector<double> levels(const std::vector<float> &x, size_t from, size_t n)
{
    std::vector<double> db = testutil::octaveLevelsDb(x.data() + from, n, rate, 1000.0, 16000.0);
    db.insert(db.begin(), 20.0 * std::log10(testutil::rms(x.data() + from, n)));
    return db;
}

}

// Frames whose phases no longer agree across hops add partly out of step
// in the overlap-add. Before the output was kept at its level, this noise
// came out 1.6 to 2.7 dB quieter over these ratios, offline and in real
// time alike, and every octave from 1 kHz up as much.
TEST(R2Level, StretchedNoiseKeepsItsLevel)
{
    const std::vector<float> x = testutil::noise(4 * rate, 7, 0.3);
    const size_t edge = 8192;
    const std::vector<double> in = levels(x, edge, x.size() - 2 * edge);
    for (const bool realTime : { false, true }) {
        for (const double ratio : { 0.5, 0.7, 1.5, 2.0 }) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio
                         << (realTime ? ", real time" : ", offline"));
            std::vector<float> y;
            if (realTime) {
                R2Stretcher s(rate, 1, TS::OptionProcessRealTime, ratio, 1.0,
                              Tessaly::StretcherLog(nullptr, -1));
                y = r2test::runStreamed(s, r2test::mono(x))[0];
            } else {
                y = r2test::runOffline(r2test::mono(x), rate, 0, ratio, 1.0)[0];
            }
            ASSERT_GT(y.size(), 4 * edge);
            const std::vector<double> out = levels(y, edge, y.size() - 2 * edge);
            std::printf("[ figure ] %s x%.1f: overall %+.2f dB, octaves from 1 kHz",
                        realTime ? "real time" : "offline", ratio, out[0] - in[0]);
            for (size_t b = 1; b < in.size(); ++b) std::printf(" %+.2f", out[b] - in[b]);
            std::printf("\n");
            EXPECT_NEAR(out[0], in[0], 0.6) << "overall";
            for (size_t b = 1; b < in.size(); ++b) {
                EXPECT_NEAR(out[b], in[b], 0.5) << "octave from " << (1000 << (b - 1)) << " Hz";
            }
        }
    }
}
