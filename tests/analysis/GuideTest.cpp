/*
 * Feeds Guide hand-made magnitudes and segmentations and checks the frequency bands, locks, resets
 * and kicks it returns, with no audio involved. The sizes chosen at construction are checked
 * first; later tests use Fixture, whose default frame is flat and has no percussive region, so a
 * test changes just the inputs it is about. One Fixture stands for one channel over successive
 * hops. Its Guide and Guidance persist between updates, and several tests depend on what an
 * earlier update left, so the order of those calls matters.
 */
#include "r3/Guide.h"

#include "AllocationCounter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Tessaly;
using analysistest::LogCapture;
using analysistest::quietLog;
using Segmentation = BinSegmenter::Segmentation;

TEST(Guide, ConfigurationPerRate)
{
    struct Case {
        double rate;
        bool single;
        int longest, classification, shortest, count;
        int b1[3]; // highest bin of each band limit
        int b0[3]; // lowest bin of each band limit
    };
    // Upper bins are rounded up and lower bins down, so a band's edge frequency falls inside its
    // bin range. At 44100 Hz, 1100 * 4096 / 44100 = 102.2 gives 103, and 4000 * 1024 / 44100 =
    // 92.9 gives 92. Doubling both rate and size, as from 48000 to 96000, leaves these two bins
    // unchanged. Zeros past the band count are padding and are not compared.
    const Case cases[] = {
        {44100, false, 4096, 2048, 1024, 3, {103, 1024, 512}, {0, 0, 92}},
        {48000, false, 4096, 2048, 1024, 3, {94, 1024, 512}, {0, 0, 85}},
        {96000, false, 8192, 4096, 2048, 3, {94, 2048, 1024}, {0, 0, 85}},
        {192000, false, 16384, 8192, 4096, 3, {94, 4096, 2048}, {0, 0, 85}},
        {16000, false, 2048, 1024, 512, 3, {141, 512, 256}, {0, 0, 128}},
        {44100, true, 2048, 2048, 2048, 1, {1024, 0, 0}, {0, 0, 0}},
        {8000, true, 1024, 1024, 1024, 1, {512, 0, 0}, {0, 0, 0}},
    };
    for (const Case &k : cases) {
        Guide g({k.rate, k.single}, quietLog());
        const Guide::Configuration &c = g.getConfiguration();
        EXPECT_EQ(c.longestFftSize, k.longest) << k.rate;
        EXPECT_EQ(c.classificationFftSize, k.classification) << k.rate;
        EXPECT_EQ(c.shortestFftSize, k.shortest) << k.rate;
        ASSERT_EQ(c.fftBandLimitCount, k.count);
        for (int i = 0; i < k.count; ++i) {
            EXPECT_EQ(c.fftBandLimits[i].b1max, k.b1[i]) << k.rate << " band " << i;
            EXPECT_EQ(c.fftBandLimits[i].b0min, k.b0[i]) << k.rate << " band " << i;
        }
        // The crossover limits are fixed in Hz whatever the rate; the middle band's top and the
        // FFT sizes are what vary.
        if (k.count == 3) {
            EXPECT_EQ(c.fftBandLimits[0].fftSize, k.longest);
            EXPECT_EQ(c.fftBandLimits[0].f1max, 1100.0);
            EXPECT_EQ(c.fftBandLimits[1].f1max, k.rate / 2);
            EXPECT_EQ(c.fftBandLimits[2].f0min, 4000.0);
            EXPECT_EQ(c.fftBandLimits[2].fftSize, k.shortest);
        }
    }

    // Low rates round the classification size up, and say so.
    LogCapture capture;
    Guide g({16000, false}, capture.log(1));
    // This check is fatal because the next line dereferences the result of the same search.
    ASSERT_TRUE(capture.find("Guide: rounding up classification FFT size from and to"));
    EXPECT_EQ(capture.find("Guide: rounding up classification FFT size from and to")->first, 512.0);
    EXPECT_TRUE(capture.find("Guide: sample rate is too low to work well"));
    EXPECT_EQ(capture.find("Guide: classification FFT size")->first, 1024.0);
}

namespace {

// A guide at 44100 Hz with the arrays and state of one channel.
struct Fixture {
    explicit Fixture(bool single = false, double rate = 44100.0)
        : guide({rate, single}, quietLog()),
          nyquist(rate / 2),
          mag(guide.getConfiguration().classificationFftSize / 2 + 1, 0.01),
          prevMag(mag), nextMag(mag)
    {
        // The same values BinSegmenter gives for an all-residual frame. Current, previous and next
        // start out equal, so no region appears new from one hop to the next.
        seg = {0.0, nyquist, nyquist};
        prevSeg = seg;
        nextSeg = seg;
    }

    // The last two flags come in the opposite order to updateGuidance(), which takes tighter
    // before detectSilence. Both are bool, so swapping them would still compile.
    void update(double ratio, int outhop = 256, int unity = 0, bool realtime = true,
                double meanMag = 0.01, bool detectSilence = true, bool tighter = false)
    {
        guide.updateGuidance(ratio, outhop, mag.data(), prevMag.data(), nextMag.data(),
                             seg, prevSeg, nextSeg, meanMag, unity, realtime,
                             tighter, detectSilence, g);
    }

    // Must stay ahead of the vectors: members are initialised in declaration order, and mag takes
    // its length from this guide's configuration before prevMag and nextMag copy it.
    Guide guide;
    double nyquist;
    std::vector<double> mag, prevMag, nextMag;
    Segmentation seg, prevSeg, nextSeg;
    Guide::Guidance g;
};

// The middle band covers the whole spectrum while the outer two shrink to zero width, one at 0 and
// one at Nyquist. The reset spans the same range, and neither channel lock nor unlocked band
// remains.
void expectFullBandReset(const Fixture &f)
{
    EXPECT_EQ(f.g.fftBands[0].f1, 0.0);
    EXPECT_EQ(f.g.fftBands[1].f0, 0.0);
    EXPECT_EQ(f.g.fftBands[1].f1, f.nyquist);
    EXPECT_EQ(f.g.fftBands[2].f0, f.nyquist);
    EXPECT_EQ(f.g.fftBands[2].f1, f.nyquist);
    EXPECT_TRUE(f.g.phaseReset.present);
    EXPECT_EQ(f.g.phaseReset.f0, 0.0);
    EXPECT_EQ(f.g.phaseReset.f1, f.nyquist);
    EXPECT_FALSE(f.g.channelLock.present);
    EXPECT_FALSE(f.g.highUnlocked.present);
}

}

// Ratio 1.5 keeps the silence cases clear of unity, so the mean magnitude of 1e-7 alone causes the
// reset. Offline, unity resets the full band from its first hop, unlike the gradual widening in
// real time.
TEST(Guide, SilenceAndOfflineUnityResetTheWholeBand)
{
    {
        Fixture f;
        f.update(1.5, 256, 0, true, 1e-7);
        expectFullBandReset(f);
    }
    {
        // The side channel of a mid/side pair is not tested for silence.
        Fixture f;
        // The same quiet mean with detection switched off gets ordinary guidance: no reset, and
        // the channel lock is back.
        f.update(1.5, 256, 0, true, 1e-7, false);
        EXPECT_FALSE(f.g.phaseReset.present);
        EXPECT_TRUE(f.g.channelLock.present);
    }
    {
        Fixture f;
        for (int hop = 0; hop < 3; ++hop) {
            f.update(1.0, 256, 1 + hop, false);
            expectFullBandReset(f);
        }
    }
}

TEST(Guide, RealTimeUnityWidensTheResetDownward)
{
    Fixture f;
    f.update(1.0, 256, 1, true);
    EXPECT_TRUE(f.g.phaseReset.present);
    EXPECT_EQ(f.g.phaseReset.f0, 16000.0);
    EXPECT_EQ(f.g.phaseReset.f1, f.nyquist);
    // The minimum crossovers.
    EXPECT_EQ(f.g.fftBands[0].f1, 500.0);
    EXPECT_EQ(f.g.fftBands[1].f1, 4000.0);
    EXPECT_EQ(f.g.fftBands[2].f0, 4000.0);

    // Tracks the expected lower edge alongside the guide: 16000, 14400, 12960 and so on, down to
    // about 101.8 after 48 hops. The next step gives 91.6, which is under 100 and becomes exactly
    // 0, ending the loop.
    double expected = 16000.0;
    int hops = 0;
    while (f.g.phaseReset.f0 > 0.0) {
        f.update(1.0, 256, 2 + hops, true);
        expected *= 0.9;
        if (expected < 100.0) expected = 0.0;
        EXPECT_NEAR(f.g.phaseReset.f0, expected, 1e-9) << hops;
        EXPECT_EQ(f.g.phaseReset.f1, f.nyquist);
        // Counts the hop and also bounds the loop, which would otherwise run for ever if the edge
        // never reached 0.
        ASSERT_LT(++hops, 100);
    }
    // 16000 * 0.9^49 is the first value below 100 Hz.
    EXPECT_EQ(hops, 49);
}

TEST(Guide, BandsAndLocksAwayFromUnity)
{
    struct Case {
        double ratio;
        int outhop;
        bool shortestUsed;
        double channelLockTop;
        double unlockedFrom; // < 0: no unlocked band
    };
    const Case cases[] = {
        {1.5, 256, true, 600.0, -1.0},
        {1.5, 512, false, 600.0, -1.0},
        {2.0, 256, true, 600.0, -1.0},
        {4.0, 512, false, 300.0, 11200.0},
        {8.0, 512, false, 100.0, 9600.0},
    };
    for (const Case &k : cases) {
        Fixture f;
        f.update(k.ratio, k.outhop);
        const Guide::Guidance &g = f.g;
        // Ratio 1.5 gives r = 1/6 and ratio 4 gives r = 1, for which the four betas below are
        // 1.03, 1.16, 1.5 and 2. The excess over 1 grows with both the ratio and the band's
        // frequency.
        const double r = (k.ratio + 2.0) / 3.0 - 1.0;
        ASSERT_EQ(g.fftBandCount, 3);
        EXPECT_EQ(g.fftBands[0].fftSize, 4096);
        EXPECT_EQ(g.fftBands[1].fftSize, 2048);
        EXPECT_EQ(g.fftBands[2].fftSize, 1024);
        // First hop: the default crossovers.
        EXPECT_EQ(g.fftBands[0].f1, 700.0);
        EXPECT_EQ(g.fftBands[1].f0, 700.0);
        // At an output hop of 512 the shortest size gets an empty band at Nyquist and the middle
        // size takes over its range.
        if (k.shortestUsed) {
            EXPECT_EQ(g.fftBands[1].f1, 4800.0);
            EXPECT_EQ(g.fftBands[2].f0, 4800.0);
        } else {
            EXPECT_EQ(g.fftBands[1].f1, f.nyquist);
            EXPECT_EQ(g.fftBands[2].f0, f.nyquist);
        }
        EXPECT_EQ(g.fftBands[2].f1, f.nyquist);

        ASSERT_EQ(g.phaseLockBandCount, 4);
        const int p[4] = {1, 2, 2, 1};
        const double beta[4] = {1 + r * 0.03, 1 + r * 0.16, 1 + r * 0.5, 1 + r};
        // The lock bands meet without gaps. Their 4800 Hz edge stays put even in the cases where
        // the FFT crossover has moved up to Nyquist.
        const double edges[5] = {0.0, 700.0, 1600.0, 4800.0, f.nyquist};
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(g.phaseLockBands[b].p, p[b]) << k.ratio << " band " << b;
            EXPECT_NEAR(g.phaseLockBands[b].beta, beta[b], 1e-12);
            EXPECT_EQ(g.phaseLockBands[b].f0, edges[b]);
            EXPECT_EQ(g.phaseLockBands[b].f1, edges[b + 1]);
        }

        EXPECT_TRUE(g.channelLock.present);
        EXPECT_EQ(g.channelLock.f0, 0.0);
        EXPECT_DOUBLE_EQ(g.channelLock.f1, k.channelLockTop) << k.ratio;
        if (k.unlockedFrom < 0) {
            EXPECT_FALSE(g.highUnlocked.present) << k.ratio;
        } else {
            EXPECT_TRUE(g.highUnlocked.present);
            EXPECT_DOUBLE_EQ(g.highUnlocked.f0, k.unlockedFrom);
            EXPECT_EQ(g.highUnlocked.f1, f.nyquist);
        }
        EXPECT_FALSE(g.phaseReset.present);
        EXPECT_FALSE(g.kick.present);
        EXPECT_FALSE(g.preKick.present);
    }

    // Channels together lock the whole spectrum.
    Fixture f;
    f.update(1.5, 256, 0, true, 0.01, true, true);
    EXPECT_EQ(f.g.channelLock.f1, f.nyquist);
}

TEST(Guide, SegmentationDrivesUnlockingResetsAndKicks)
{
    {
        // A residual top well above a percussive start: unlocked between
        // them, and reset where that opens up.
        Fixture f;
        // The unlocked band follows the current frame, 3000 to 9000, while the reset reaches out
        // to the next frame's 2500 and 9500. It fires because the previous segmentation had no
        // such region.
        f.seg = {0.0, 3000.0, 9000.0};
        f.nextSeg = {0.0, 2500.0, 9500.0};
        f.update(1.5);
        EXPECT_TRUE(f.g.highUnlocked.present);
        EXPECT_EQ(f.g.highUnlocked.f0, 3000.0);
        EXPECT_EQ(f.g.highUnlocked.f1, 9000.0);
        EXPECT_TRUE(f.g.phaseReset.present);
        EXPECT_EQ(f.g.phaseReset.f0, 2500.0);
        EXPECT_EQ(f.g.phaseReset.f1, 9500.0);

        // The same again next hop is no longer new: no reset.
        f.prevSeg = f.seg;
        f.update(1.5);
        EXPECT_FALSE(f.g.phaseReset.present);
        // ... and at ratio 4 the unlocked band starts at the lower of the
        // two candidates.
        f.update(4.0);
        // The candidates are 3000 from the segmentation and 11200, the start that ratio 4 gives
        // when there is no such region.
        EXPECT_EQ(f.g.highUnlocked.f0, 3000.0);
    }
    {
        // A reset starting under 200 Hz starts at 0.
        Fixture f;
        f.seg = {0.0, 150.0, 9000.0};
        f.update(1.5);
        EXPECT_EQ(f.g.phaseReset.f0, 0.0);
    }

    const int lowBins = int(std::round(2048 * 200.0 / 44100)); // 9
    {
        // A kick: a new low percussive region with a jump in the low bins.
        Fixture f;
        // The previous segmentation still has a low percussive top of 0, which makes this region
        // new. The low bins then jump from 0.01 to 0.5, so both conditions for a kick hold.
        f.seg.lowPercussiveTop = 120.0;
        for (int i = 1; i <= lowBins; ++i) f.mag[i] = 0.5;
        f.update(1.5);
        EXPECT_TRUE(f.g.kick.present);
        EXPECT_EQ(f.g.kick.f1, 120.0);
        EXPECT_FALSE(f.g.preKick.present);

        // Too little rise (under 1.4 times): no kick.
        for (int i = 1; i <= lowBins; ++i) f.prevMag[i] = 0.4;
        f.update(1.5);
        EXPECT_FALSE(f.g.kick.present);
    }
    {
        // The kick is in the next frame: a pre-kick now.
        Fixture f;
        // Here the rise is measured from the current frame to the next, and the range comes from
        // the next segmentation.
        f.nextSeg.lowPercussiveTop = 90.0;
        for (int i = 1; i <= lowBins; ++i) f.nextMag[i] = 0.5;
        f.update(1.5);
        EXPECT_TRUE(f.g.preKick.present);
        EXPECT_EQ(f.g.preKick.f1, 90.0);
        EXPECT_FALSE(f.g.kick.present);
        // Not present on the next hop, but the range is remembered.
        f.nextSeg.lowPercussiveTop = 0.0;
        // The next frame's low bins are still loud, but without a percussive region there is no
        // pre-kick. The stale f1 shows that the range alone does not tell whether one is due;
        // present does.
        f.update(1.5);
        EXPECT_FALSE(f.g.preKick.present);
        EXPECT_EQ(f.g.preKick.f1, 90.0);
    }
    {
        // No kicks in single-window mode.
        Fixture f(true);
        // These inputs produced a kick above, and the classification size is 2048 in both modes at
        // this rate, so the mode is the one difference.
        f.seg.lowPercussiveTop = 120.0;
        for (int i = 1; i <= lowBins; ++i) f.mag[i] = 0.5;
        f.update(1.5);
        EXPECT_FALSE(f.g.kick.present);
    }
}

TEST(Guide, LowerCrossoverDescendsThreeBinsPerHop)
{
    Fixture f;
    // Magnitude grows with bin number, so the bins below the crossover are quieter than those
    // above it and the crossover keeps moving down.
    for (size_t i = 0; i < f.mag.size(); ++i) f.mag[i] = 0.001 * double(i);
    const double binHz = 44100.0 / 2048;
    // A bin is about 21.5 Hz wide, so 700 Hz lies near bin 32.5 and the steps land on 646, 581 and
    // 517 Hz. Three bins lower would be 452 Hz, under the 500 Hz minimum, so the crossover returns
    // to its default and the descent starts again.
    const double expected[] = {700.0, 30 * binHz, 27 * binHz, 24 * binHz, 700.0, 30 * binHz};
    for (double e : expected) {
        f.update(1.5);
        EXPECT_DOUBLE_EQ(f.g.fftBands[0].f1, e);
        EXPECT_DOUBLE_EQ(f.g.fftBands[1].f0, e);
        EXPECT_DOUBLE_EQ(f.g.phaseLockBands[0].f1, e);
    }
}

// One FFT band covers everything, yet there are still three lock bands. At 8000 Hz the second edge
// is cut to Nyquist, leaving the third band empty but still counted. The output hop changes the
// top band's p: 5 at 256 and 4 at 512.
TEST(Guide, SingleWindowBands)
{
    struct Case { double rate; int outhop; double e1, e2; int p2; };
    const Case cases[] = {
        {44100, 256, 1600, 7000, 5},
        {44100, 512, 1600, 7000, 4},
        {8000, 256, 1600, 4000, 5},   // 7000 Hz is past Nyquist
    };
    for (const Case &k : cases) {
        Fixture f(true, k.rate);
        f.update(4.0, k.outhop);
        ASSERT_EQ(f.g.fftBandCount, 1);
        EXPECT_EQ(f.g.fftBands[0].fftSize, f.guide.getConfiguration().classificationFftSize);
        EXPECT_EQ(f.g.fftBands[0].f1, k.rate / 2);
        ASSERT_EQ(f.g.phaseLockBandCount, 3);
        EXPECT_EQ(f.g.phaseLockBands[0].f1, k.e1);
        EXPECT_EQ(f.g.phaseLockBands[1].f0, k.e1);
        EXPECT_EQ(f.g.phaseLockBands[1].f1, k.e2);
        EXPECT_EQ(f.g.phaseLockBands[2].f0, k.e2);
        EXPECT_EQ(f.g.phaseLockBands[2].p, k.p2);
        // r = 1 at ratio 4.
        EXPECT_DOUBLE_EQ(f.g.phaseLockBands[0].beta, 1.12);
        EXPECT_DOUBLE_EQ(f.g.phaseLockBands[1].beta, 1.5);
        EXPECT_DOUBLE_EQ(f.g.phaseLockBands[2].beta, 2.0);
    }
}

TEST(Guide, UpdateAllocatesNothing)
{
    Fixture f;
    f.seg = {200.0, 3000.0, 9000.0};
    // Counting begins after the fixture is built, because its vectors allocate. The loop then
    // varies ratio and unity count over a segmentation with a low percussive region, so more than
    // one kind of hop is measured.
    testutil::AllocationCounter allocations;
    for (int hop = 0; hop < 50; ++hop) {
        f.update(hop % 2 ? 4.0 : 0.7, 256, hop % 7 == 0 ? 1 : 0, true);
    }
    EXPECT_EQ(allocations.count(), 0u);
}
