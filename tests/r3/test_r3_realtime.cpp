// Real-time mode: continuity under changing ratios, latency, allocation.

#include "R3TestSupport.h"
#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include "TessalyStretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace r3test;
using TS = Tessaly::TessalyStretcher;

namespace {

// Feeds synthetic signals to the stretcher in blocks of at most 512 samples and judges what comes
// out by measurement instead of against stored output. Most tests go through a shared
// block-feeding helper, and those that compare positions in time first pad the input and trim the
// start delay. The allocation test runs its own process and retrieve loop, so that little but
// engine calls happens while allocations are counted. Each case builds a new engine, so no state
// passes from one to the next.
const double rate = 44100.0;
const int rt = TS::OptionProcessRealTime;

// Pads the input as the engine prefers and drops its start delay, so that
// output time 0 is input time 0.
Channels runAligned(Tessaly::R3Stretcher &s, const Channels &input, size_t maxBlock)
{
    // Both figures are read after the engine has its ratio and pitch but before any input. The pad
    // counts input samples, the delay output samples.
    const size_t pad = s.getPreferredStartPad();
    const size_t delay = s.getStartDelay();
    Channels padded;
    for (const auto &ch : input) {
        std::vector<float> p(pad, 0.f);
        p.insert(p.end(), ch.begin(), ch.end());
        padded.push_back(p);
    }
    Channels out = runRealTime(s, padded, maxBlock);
    // The clamp keeps the erase within a channel shorter than the delay, which then ends up empty.
    for (auto &ch : out) ch.erase(ch.begin(), ch.begin() + long(std::min(delay, ch.size())));
    return out;
}

// Smallest and largest RMS over 10 ms windows of x[from, to).
std::pair<double, double> rmsRange(const std::vector<float> &x, size_t from, size_t to)
{
    // 441 samples are 10 ms at 44.1 kHz, and windows overlap by half. A range shorter than one
    // window yields {1e30, 0}, so callers must make sure it is longer.
    const size_t w = 441;
    double lo = 1e30, hi = 0.0;
    for (size_t i = from; i + w <= to; i += w / 2) {
        const double r = testutil::rms(x.data() + i, w);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    return {lo, hi};
}

}

TEST(R3RealTime, OutputIsContinuousWhileRatiosChange)
{
    const size_t n = 6 * 44100;
    const auto x = testutil::sine(440, rate, n, 0.5);
    const struct { int options; } cases[] = {
        {rt}, {rt | TS::OptionPitchHighQuality}, {rt | TS::OptionPitchHighConsistency},
        {rt | TS::OptionWindowShort},
    };
    // 0.15 takes the input hop past the readahead limit and back.
    const double ratios[] = {1.0, 1.5, 0.8, 2.0, 1.2, 0.15, 1.0, 1.3};
    const double pitches[] = {1.0, 1.2, 0.9, 1.0, 1.5, 0.7, 1.0, 1.1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        Engine e = makeEngine(rate, 1, c.options, 1.0, 1.0);
        e.stretcher->setMaxProcessSize(512);
        // Matches none of the steps 0 to 7, so the first callback applies the first ratio and
        // pitch.
        size_t step = size_t(-1);
        double expectedLength = 0.0;
        size_t last = 0;
        const Channels out = runRealTime(*e.stretcher, {x}, 512, [&](size_t pos) {
            // Input since the last callback was taken at the ratio still in force, so this sum
            // must come before setTimeRatio. For example, 13230 samples at 1.5 add 19845 to the
            // expected length.
            expectedLength += double(pos - last) * e.stretcher->getTimeRatio();
            last = pos;
            // Six seconds make 20 steps, so the tables are gone through two and a half times,
            // including the wrap from the last entry to the first.
            const size_t s = (pos / 13230) % 8; // every 300 ms
            if (s != step) {
                step = s;
                e.stretcher->setTimeRatio(ratios[s]);
                e.stretcher->setPitchScale(pitches[s]);
            }
        });
        for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
        const size_t delay = 4096;
        // Also guarantees that the RMS scan below, which starts 2048 samples later, has whole
        // windows to measure.
        ASSERT_GT(out[0].size(), delay + 44100);
        // No gap anywhere after the start: a lost or repeated block shows as
        // a run of zeros or a quiet or loud stretch. (Returning to ratio 1
        // resynchronises output phases with the input, which can cost a
        // pure sine up to about 10 dB for a few ms, so the floor is low.)
        size_t zeroRun = 0, longestZeroRun = 0;
        // A sine touches exact zero for isolated samples at most, so eight in a row mean missing
        // output.
        for (size_t i = delay; i < out[0].size(); ++i) {
            zeroRun = out[0][i] == 0.f ? zeroRun + 1 : 0;
            longestZeroRun = std::max(longestZeroRun, zeroRun);
        }
        EXPECT_LT(longestZeroRun, 8u);
        // Even at pitch 0.7 the tone is 308 Hz, about three cycles per window, so its RMS hardly
        // depends on phase. The limits are about 12 dB below and 3.5 dB above the input's level.
        const auto range = rmsRange(out[0], delay + 2048, out[0].size());
        EXPECT_GT(range.first, 0.25 * testutil::rms(x)) << "quietest 10 ms";
        EXPECT_LT(range.second, 1.5 * testutil::rms(x)) << "loudest 10 ms";
        // The output keeps up with the input at the ratios asked for.
        EXPECT_NEAR(double(out[0].size()), expectedLength, 0.02 * expectedLength);
        EXPECT_TRUE(e.logger->find("WARNING").empty());
    }
}

TEST(R3RealTime, OutputFollowsTheInputAfterTheStartDelay)
{
    const size_t n = 2 * 44100;
    const std::vector<size_t> positions = {11025, 33075, 55125, 77175};
    const auto x = impulseTrain(n, positions);
    const struct { int options; double ratio, pitch, toleranceMs; } cases[] = {
        {rt, 1.0, 1.0, 1}, {rt, 1.5, 1.0, 4}, {rt, 0.7, 1.0, 4},
        {rt, 1.0, 1.5, 4},                           // resampling before
        {rt, 1.0, 0.8, 4},                           // resampling after
        {rt | TS::OptionPitchHighQuality, 1.0, 1.5, 4},
        {rt | TS::OptionWindowShort, 1.0, 1.0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " ratio " << c.ratio << " pitch " << c.pitch);
        Engine e = makeEngine(rate, 1, c.options, c.ratio, c.pitch);
        const Channels out = runAligned(*e.stretcher, {x}, 512);
        for (size_t p : positions) {
            const double expected = double(p) * c.ratio;
            // 50 ms either side. At ratio 0.7 the impulses are still 15435 samples apart, so a
            // window holds just one, and the first, near 7717, leaves room for the unsigned
            // subtraction.
            const size_t half = size_t(0.05 * rate);
            ASSERT_GT(out[0].size(), size_t(expected) + half);
            const size_t found = peakIndex(out[0], size_t(expected) - half, size_t(expected) + half);
            EXPECT_NEAR(double(found), expected, c.toleranceMs * 0.001 * rate) << "impulse at " << p;
            // Timing alone would not show that the impulse survived, so its height is checked too.
            EXPECT_GT(std::fabs(out[0][found]), 0.1);
        }
    }
}

TEST(R3RealTime, ProcessAndRetrieveAllocateNothing)
{
    const size_t n = 3 * 44100;
    const auto left = testutil::harmonicTone(220, rate, n);
    const auto right = testutil::noise(n, 3, 0.3);
    const int optionSets[] = {
        rt, rt | TS::OptionChannelsTogether | TS::OptionFormantPreserved,
        rt | TS::OptionPitchHighConsistency, rt | TS::OptionPitchHighQuality,
    };
    for (int options : optionSets) {
        SCOPED_TRACE(options);
        Engine e = makeEngine(rate, 2, options, 1.0, 1.0);
        const size_t block = 512;
        e.stretcher->setMaxProcessSize(block);
        std::vector<float> out0(8192), out1(8192);
        float *out[] = {out0.data(), out1.data()};
        const float *in[2];
        size_t produced = 0;
        size_t changes = 0;

        // Created after the engine, signals and buffers, to keep setup out of the count.
        // Assertions wait until the loop ends because they may allocate themselves.
        testutil::AllocationCounter counter;
        for (size_t pos = 0; pos < n;) {
            // Pitch crosses 1 both ways, so the resampler moves between
            // before, after and out of the path.
            if ((pos / 8820) != changes) {
                // Settings change every 200 ms, the first stretch keeping 1.0 for both. The cycles
                // of 5, 4 and 3 drift apart, so combinations vary: step 4 gives ratio 1.5, pitch
                // 0.8 and formant scale 1.1.
                changes = pos / 8820;
                e.stretcher->setTimeRatio(0.7 + 0.2 * double(changes % 5));
                e.stretcher->setPitchScale(0.8 + 0.15 * double(changes % 4));
                e.stretcher->setFormantScale(changes % 3 == 0 ? 0.0 : 1.1);
            }
            // At least one sample is fed even when none is required, or the loop could stall. The
            // upper bound holds to the block size declared above.
            size_t k = std::min(std::max(e.stretcher->getSamplesRequired(), size_t(1)), block);
            k = std::min(k, n - pos);
            in[0] = left.data() + pos;
            in[1] = right.data() + pos;
            e.stretcher->process(in, k, false);
            pos += k;
            int avail;
            // Drained fully before the next block, in pieces of at most 8192 samples to fit the
            // output buffers.
            while ((avail = e.stretcher->available()) > 0) {
                produced += e.stretcher->retrieve(out, std::min(size_t(avail), out0.size()));
            }
        }
        EXPECT_EQ(counter.count(), 0u);
        // An engine that produced nothing could pass the allocation check trivially.
        EXPECT_GT(produced, n / 2);
    }
}

TEST(R3RealTime, NonFiniteInputDoesNotPoisonTheStream)
{
    const size_t n = 3 * 44100;
    auto x = testutil::sine(440, rate, n);
    // About 7 ms of alternating infinity and NaN, starting one second in.
    for (size_t i = 44100; i < 44100 + 300; ++i) {
        x[i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN()
                       : std::numeric_limits<float>::infinity();
    }
    const double pitches[] = {1.0, 1.3, 0.8};
    for (double pitch : pitches) {
        SCOPED_TRACE(pitch);
        Engine e = makeEngine(rate, 1, rt, 1.2, pitch);
        const Channels out = runAligned(*e.stretcher, {x}, 512);
        for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
        // Measures from 1.6 s of input time, about 0.6 s after the bad samples, scaled by the
        // ratio of 1.2. By then the tone must be back at its pitch, 572 Hz for 1.3, and pure.
        const size_t from = size_t(1.6 * 44100 * 1.2), len = 32768;
        ASSERT_GT(out[0].size(), from + len);
        EXPECT_NEAR(testutil::peakFrequency(out[0].data() + from, len, rate), 440.0 * pitch, 1.0);
        EXPECT_GT(testutil::purityDb(out[0].data() + from, len, rate, 440.0 * pitch), 40.0);
    }
}

TEST(R3RealTime, SilenceGivesExactSilence)
{
    const std::vector<float> x(44100, 0.f);
    Engine e = makeEngine(rate, 2, rt | TS::OptionChannelsTogether, 1.3, 1.4);
    const Channels out = runRealTime(*e.stretcher, {x, x}, 512);
    // Without enough output the peak check would prove nothing. The comparison with zero is exact,
    // so even a tiny residue from resampling or phase work fails.
    ASSERT_GT(out[0].size(), 20000u);
    for (const auto &ch : out) EXPECT_EQ(testutil::peakAbs(ch.data(), ch.size()), 0.0);
}
