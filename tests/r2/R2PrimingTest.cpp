// A real-time engine that has met other ratios and pitches before it plays
// (as the application primes it, so that turning a dial allocates nothing)
// plays exactly as a fresh one, fed in blocks the way the application
// feeds it.
#include "R2TestSupport.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;

namespace {

const size_t rate = 44100;
const size_t block = 256;

// The application's real-time options at its default crispness.
const int playbackOptions = TS::OptionProcessRealTime | TS::OptionPitchHighConsistency;

// What the application does to a stretcher it has just built.
void prime(R2Stretcher &s, double ratio, double pitch, bool reset)
{
    s.setMaxProcessSize(block);
    for (double r = 0.1; r <= 10.0 * 1.01; r *= 1.25) {
        for (double p : { 0.125, 0.5, 1.0, 2.0, 8.0 }) {
            s.setPitchScale(p);
            s.setTimeRatio(r);
        }
    }
    s.setTimeRatio(ratio);
    s.setPitchScale(pitch);
    if (reset) s.reset();
}

// Whole blocks, never final, taking all that is available after each: the
// end of a section that does not loop.
r2test::Signal playInBlocks(R2Stretcher &s, const r2test::Signal &x)
{
    const size_t channels = x.size(), n = x[0].size();
    r2test::Signal y(channels);
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(1 << 16));
    std::vector<const float *> in(channels);
    std::vector<float *> out(channels);
    for (size_t pos = 0; pos < n; pos += block) {
        for (size_t c = 0; c < channels; ++c) in[c] = x[c].data() + pos;
        s.process(in.data(), std::min(block, n - pos), false);
        int avail;
        while ((avail = s.available()) > 0) {
            for (size_t c = 0; c < channels; ++c) out[c] = scratch[c].data();
            const size_t got = s.retrieve(out.data(), std::min(size_t(avail), scratch[0].size()));
            for (size_t c = 0; c < channels; ++c) {
                y[c].insert(y[c].end(), scratch[c].begin(), scratch[c].begin() + long(got));
            }
        }
    }
    return y;
}

}

TEST(R2Priming, PrimedEnginePlaysAsAFreshOne)
{
    struct Case { size_t channels; int options; double ratio; int semitones; bool reset; };
    const Case cases[] = {
        { 1, 0, 1.5, 7, true },
        { 1, 0, 1.5, 7, false },
        { 2, 0, 0.75, -5, true },
        { 1, TS::OptionWindowShort, 2.0, 12, true },
        { 1, TS::OptionWindowLong, 1.25, -12, true },
    };
    const size_t n = 2 * rate;
    const std::vector<float> tone = testutil::sine(440.0, rate, n, 0.5);
    for (const Case &c : cases) {
        const double pitch = std::pow(2.0, c.semitones / 12.0);
        const r2test::Signal x(c.channels, tone);
        const int options = playbackOptions | c.options;
        const Tessaly::StretcherLog quiet(nullptr, -1);

        R2Stretcher fresh(rate, c.channels, options, c.ratio, pitch, quiet);
        R2Stretcher primed(rate, c.channels, options, c.ratio, pitch, quiet);
        prime(primed, c.ratio, pitch, c.reset);
        const r2test::Signal a = playInBlocks(fresh, x);
        const r2test::Signal b = playInBlocks(primed, x);

        const std::vector<float> &y = b[0];
        const std::vector<float> mid(y.begin() + long(y.size() / 4), y.end() - long(y.size() / 4));
        const double f = testutil::peakFrequency(mid, rate);
        std::printf("ratio %.2f, %+d st: fresh %zu, primed %zu frames (input x ratio %.0f), %.2f Hz\n",
                    c.ratio, c.semitones, a[0].size(), y.size(), double(n) * c.ratio, f);

        const std::string what = "ratio " + std::to_string(c.ratio) + ", " +
            std::to_string(c.semitones) + " st, options " + std::to_string(c.options) +
            (c.reset ? ", reset" : "");
        // Deterministic: the same input gives the same output, sample for sample.
        EXPECT_TRUE(a == b) << what;
        // Not out yet: at most one analysis window and one block of input,
        // and the quarter synthesis window by which the output is steered
        // to follow the frame centres.
        const double expected = double(n) * c.ratio;
        const double held = double(primed.getAnalysisWindowSize() + block) * c.ratio +
            double(primed.getSynthesisWindowSize()) / 4 / pitch;
        EXPECT_GT(double(y.size()), expected - held) << what;
        EXPECT_LE(double(y.size()), expected) << what;
        EXPECT_LT(std::fabs(testutil::cents(f, 440.0 * pitch)), 5.0) << what << ": " << f << " Hz";
    }
}
