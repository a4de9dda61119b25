#include "StretchCalculator.h"

#include "AllocationCounter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Tessaly;
using analysistest::LogCapture;
using analysistest::quietLog;

namespace {

const size_t rate = 44100;
const size_t increment = 256;

int64_t totalOf(const std::vector<int> &v)
{
    int64_t t = 0;
    for (int i : v) t += std::abs(i);
    return t;
}

// Isolated onsets of height 1 at the given chunks. (Over a zero
// background the smoothed onset is an exact plateau, with no soft peak
// beside the hard one.)
std::vector<float> spiky(size_t n, const std::vector<size_t> &at)
{
    std::vector<float> df(n, 0.0f);
    for (size_t i : at) df[i] = 1.0f;
    return df;
}

std::vector<size_t> chunksOf(const std::vector<StretchCalculator::Peak> &peaks,
                             bool hardOnly = false)
{
    std::vector<size_t> out;
    for (const auto &p : peaks) {
        if (!hardOnly || p.hard) out.push_back(p.chunk);
    }
    return out;
}

}

TEST(StretchCalculator, LogsItsDerivedLengths)
{
    struct Case { size_t rate; double amnesty; double median; bool adjusted; };
    const Case cases[] = {
        {44100, 9, 173, false},
        {1000, 1, 4, true},
    };
    for (const Case &k : cases) {
        LogCapture capture;
        StretchCalculator sc(k.rate, 256, true, capture.log(2));
        ASSERT_TRUE(capture.find("StretchCalculator: useHardPeaks"));
        sc.calculate(1.0, 256 * 20, std::vector<float>(20, 0.f));
        ASSERT_TRUE(capture.find("hardPeakAmnesty"));
        EXPECT_EQ(capture.find("hardPeakAmnesty")->first, k.amnesty);
        EXPECT_EQ(capture.find("mediansize")->first, k.median);
        if (k.adjusted) {
            ASSERT_TRUE(capture.find("adjusted mediansize"));
            EXPECT_EQ(capture.find("adjusted mediansize")->first, 7.0);
        } else {
            EXPECT_FALSE(capture.find("adjusted mediansize"));
        }
    }

    // Below the level nothing is written.
    LogCapture quiet;
    StretchCalculator sc(44100, 256, true, quiet.log(1));
    sc.calculate(1.0, 256 * 20, std::vector<float>(20, 0.f));
    EXPECT_FALSE(quiet.find("hardPeakAmnesty"));
    EXPECT_TRUE(quiet.find("StretchCalculator::calculate: df size and increment"));
}

TEST(StretchCalculator, CalculateDistributesExactlyTheRequestedDuration)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> uniform(0.f, 1.f);

    const size_t n = 1000;
    std::vector<float> noisy(n);
    for (auto &v : noisy) v = uniform(rng);

    struct Curve { const char *name; std::vector<float> df; };
    const std::vector<Curve> curves = {
        {"flat", std::vector<float>(n, 0.2f)},
        {"silent", std::vector<float>(n, 0.f)},
        {"spiky", spiky(n, {3, 100, 105, 250, 251, 400, 700, 998})},
        {"noisy", noisy},
        {"short", std::vector<float>{0.f, 1.f, 0.f}},
        {"single", std::vector<float>{1.f}},
    };

    using Map = std::map<size_t, size_t>;
    struct KeyFrames { const char *name; Map map; };
    const std::vector<KeyFrames> maps = {
        {"none", {}},
        {"regular", {{0, 0}, {200 * increment, 100000}, {600 * increment, 300000}}},
        {"no zero entry", {{300 * increment, 50000}}},
        {"backwards target", {{100 * increment, 90000}, {200 * increment, 40000},
                              {500 * increment, 200000}}},
        {"zero maps late", {{0, 5000}, {500 * increment, 60000}}},
        {"beyond end", {{5000 * increment, 10}}},
    };

    const double ratios[] = {0.25, 0.5, 0.7071, 1.0, 1.5, 2.0, 3.3, 8.0};

    for (const Curve &curve : curves) {
        for (const KeyFrames &kf : maps) {
            for (double ratio : ratios) {
                StretchCalculator sc(rate, increment, true, quietLog());
                sc.setKeyFrameMap(kf.map);
                const size_t chunks = curve.df.size();
                std::vector<int> out = sc.calculate(ratio, chunks * increment, curve.df);
                const int64_t expected = std::lrint(double(chunks) * increment * ratio);
                ASSERT_EQ(out.size(), chunks)
                    << curve.name << " / " << kf.name << " / " << ratio;
                EXPECT_EQ(totalOf(out), expected)
                    << curve.name << " / " << kf.name << " / " << ratio;
            }
        }
    }
}

TEST(StretchCalculator, FlatCurveSpreadsEvenly)
{
    for (double ratio : {0.37, 1.0, 1.9, 5.5}) {
        StretchCalculator sc(rate, increment, true, quietLog());
        const size_t n = 777;
        std::vector<int> out = sc.calculate(ratio, n * increment, std::vector<float>(n, 0.3f));
        EXPECT_TRUE(sc.getLastCalculatedPeaks().empty());
        const double D = double(std::lrint(n * increment * ratio));
        for (int i : out) {
            EXPECT_GE(i, 0);
            EXPECT_LE(std::abs(i - D / n), 1.0) << ratio;
        }
    }
}

TEST(StretchCalculator, HardPeaksResetPhasesWithOneIncrement)
{
    const size_t n = 600;
    const std::vector<size_t> onsets = {100, 300, 450};
    StretchCalculator sc(rate, increment, true, quietLog());
    const double ratio = 2.0;
    std::vector<int> out = sc.calculate(ratio, n * increment, spiky(n, onsets));

    EXPECT_EQ(chunksOf(sc.getLastCalculatedPeaks(), true), onsets);

    const double D = double(std::lrint(n * increment * ratio));
    int64_t position = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool onset = std::find(onsets.begin(), onsets.end(), i) != onsets.end();
        if (onset) {
            // Starts its region with a reset of exactly one input increment,
            // at the output position the onset maps to.
            EXPECT_EQ(out[i], -int(increment)) << i;
            EXPECT_EQ(position, std::lrint(i * D / n)) << i;
        } else {
            EXPECT_GE(out[i], 0) << i;
        }
        position += std::abs(out[i]);
    }
}

TEST(StretchCalculator, OneChunkRegionAtHardPeakTakesTheWholeRegion)
{
    // Onsets come at least an amnesty apart, so a one-chunk region needs a
    // key frame right after an onset.
    const size_t n = 100;
    StretchCalculator sc(rate, increment, true, quietLog());
    sc.setKeyFrameMap({{0, 0}, {51 * increment, 20000}});
    std::vector<int> out = sc.calculate(1.0, n * increment, spiky(n, {50}));
    ASSERT_EQ(out.size(), n);
    // Chunk 50 maps to lrint(50 / 51 * 20000) = 19608; its region ends at
    // the key frame, so its one chunk carries all 392 samples, more than
    // the single increment a longer region would start with.
    int64_t before = 0;
    for (size_t i = 0; i < 50; ++i) before += out[i];
    EXPECT_EQ(before, 19608);
    EXPECT_EQ(out[50], -392);
}

TEST(StretchCalculator, HardPeakAmnestyKeepsOnlyTheFirst)
{
    struct Case { std::vector<size_t> spikes; std::vector<size_t> expected; };
    const Case cases[] = {
        {{50, 55}, {50}},          // 5 chunks apart: inside the 9-chunk amnesty
        {{50, 58}, {50}},
        {{50, 60}, {50, 60}},      // 10 apart: both
        {{50, 51}, {51}},          // the bigger rise next pushes the peak on
    };
    for (const Case &k : cases) {
        std::vector<float> df(200, 0.0f);
        for (size_t i : k.spikes) df[i] = 1.0f;
        if (k.spikes[1] == 51) df[50] = 0.3f;
        StretchCalculator sc(rate, increment, true, quietLog());
        sc.calculate(1.0, 200 * increment, df);
        EXPECT_EQ(chunksOf(sc.getLastCalculatedPeaks(), true), k.expected)
            << k.spikes[0] << "," << k.spikes[1];
    }
}

TEST(StretchCalculator, SoftPeaksAndTheirMergeWithHardPeaks)
{
    // A broad bump: smoothed values rise over chunks 99..101 and fall
    // after, so there is a hard onset at 100 and a local maximum at 101.
    std::vector<float> df(400, 0.05f);
    df[100] = 0.5f;
    df[101] = 0.5f;
    df[102] = 0.9f;
    df[103] = 0.3f;

    {
        StretchCalculator sc(rate, increment, false, quietLog());
        sc.calculate(1.0, df.size() * increment, df);
        auto peaks = sc.getLastCalculatedPeaks();
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_EQ(peaks[0].chunk, 101u);
        EXPECT_FALSE(peaks[0].hard);
    }
    {
        // With hard peaks the soft one, one chunk after, is dropped.
        LogCapture capture;
        StretchCalculator sc(rate, increment, true, capture.log(3));
        sc.calculate(1.0, df.size() * increment, df);
        auto peaks = sc.getLastCalculatedPeaks();
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_EQ(peaks[0].chunk, 100u);
        EXPECT_TRUE(peaks[0].hard);
        EXPECT_TRUE(capture.find("ignoring, as we just had a hard peak"));
    }
}

TEST(StretchCalculator, SoftPeakIsFoundWhereItIs)
{
    // A gentle local maximum, too small for a hard peak, at several places
    // in curves of several lengths, including curves shorter than the
    // one-second median window.
    for (size_t rateHz : {size_t(44100), size_t(48000), size_t(1000)}) {
        for (size_t n : {size_t(20), size_t(150), size_t(1000)}) {
            for (size_t at : {size_t(5), n / 2, n - 4}) {
                std::vector<float> df(n, 0.1f);
                df[at - 1] = 0.15f;
                df[at] = 0.2f;
                df[at + 1] = 0.15f;
                StretchCalculator sc(rateHz, increment, true, quietLog());
                sc.calculate(1.0, n * increment, df);
                auto peaks = sc.getLastCalculatedPeaks();
                ASSERT_EQ(peaks.size(), 1u) << rateHz << " " << n << " " << at;
                EXPECT_EQ(peaks[0].chunk, at) << rateHz << " " << n;
                EXPECT_FALSE(peaks[0].hard);
            }
        }
    }
}

TEST(StretchCalculator, KeyFramesFixOutputPositions)
{
    const size_t n = 1000;
    std::vector<float> df = spiky(n, {150, 420, 800});

    // Source positions are in samples; key frames land exactly on target.
    const std::map<size_t, size_t> map = {
        {300 * increment, 100000}, {700 * increment, 150000}};
    StretchCalculator sc(rate, increment, true, quietLog());
    sc.setKeyFrameMap(map);
    std::vector<int> out = sc.calculate(1.0, n * increment, df);

    std::vector<int64_t> position(n + 1, 0);
    for (size_t i = 0; i < n; ++i) position[i + 1] = position[i] + std::abs(out[i]);
    EXPECT_EQ(position[300], 100000);
    EXPECT_EQ(position[700], 150000);
    EXPECT_EQ(position[n], int64_t(n * increment));

    // Peaks between key frames keep their resets, mapped linearly.
    EXPECT_LT(out[150], 0);
    EXPECT_LT(out[420], 0);
    EXPECT_LT(out[800], 0);
    EXPECT_EQ(position[150], std::lrint(150.0 / 300.0 * 100000));
    EXPECT_EQ(position[420], 100000 + std::lrint(120.0 / 400.0 * 50000));

    // The same map with an explicit 0 -> 0 entry gives the same plan.
    StretchCalculator withZero(rate, increment, true, quietLog());
    std::map<size_t, size_t> zeroMap = map;
    zeroMap[0] = 0;
    withZero.setKeyFrameMap(zeroMap);
    EXPECT_EQ(withZero.calculate(1.0, n * increment, df), out);
}

TEST(StretchCalculator, UnusableKeyFramesAreIgnoredWithANote)
{
    const size_t n = 500;
    LogCapture capture;
    StretchCalculator sc(rate, increment, true, capture.log(0));
    // The second entry's target is not before the third's.
    sc.setKeyFrameMap({{100 * increment, 30000}, {200 * increment, 90000},
                       {300 * increment, 80000}});
    std::vector<int> out = sc.calculate(1.0, n * increment, std::vector<float>(n, 0.f));

    ASSERT_EQ(capture.count("NOTE: ignoring key-frame mapping from chunk to sample"), 1);
    const auto *note = capture.find("NOTE: ignoring key-frame mapping from chunk to sample");
    EXPECT_EQ(note->first, 200.0);
    EXPECT_EQ(note->second, 90000.0);
    EXPECT_TRUE(capture.find("(source or target chunk exceeds total count, or end is not later than start)"));

    int64_t at100 = 0, at300 = 0;
    for (size_t i = 0; i < 300; ++i) {
        if (i < 100) at100 += out[i];
        at300 += out[i];
    }
    EXPECT_EQ(at100, 30000);
    EXPECT_EQ(at300, 80000);
    EXPECT_EQ(totalOf(out), int64_t(n * increment));

    // reset clears the map.
    sc.reset();
    std::vector<int> plain = sc.calculate(1.0, n * increment, std::vector<float>(n, 0.f));
    for (int i : plain) EXPECT_EQ(i, int(increment));
}

namespace {

struct Segment { size_t chunks; double timeRatio; double pitch; };

// Runs calculateSingle over the segments and checks that the output
// position stays close to where it ideally is: the input position times
// the time ratio, integrated over the segments.
void checkTracking(const std::vector<Segment> &segments, bool aligned,
                   size_t window, double tolerance)
{
    StretchCalculator sc(rate, increment, false, quietLog());
    double ideal = 0.0;    // input times time ratio, piecewise
    double produced = 0.0; // output, in the same time base
    double worst = 0.0;
    for (const Segment &s : segments) {
        // The unaligned form compares frame centres, which sit a quarter
        // window in on both sides; a ratio change moves that target, so
        // it is given time to settle.
        const double offset = aligned ? 0.0 : double(window) / 4.0 * (s.timeRatio - s.pitch);
        const size_t settle = aligned ? 0 : 60;
        const double hop = increment * s.timeRatio;
        for (size_t i = 0; i < s.chunks; ++i) {
            int incr = sc.calculateSingle(s.timeRatio, s.pitch, 0.f, increment,
                                          window, window, aligned);
            ASSERT_GE(incr, 0);
            const double exact = increment * s.timeRatio / s.pitch;
            EXPECT_GE(incr, std::lrint(exact * 0.3));
            EXPECT_LE(incr, std::lrint(exact * 2.0));
            produced += incr * s.pitch;
            ideal += increment * s.timeRatio;
            if (i < settle) continue;
            const double error = std::fabs(produced - (ideal + offset));
            ASSERT_LE(error, hop) << "chunk " << i << " ratio " << s.timeRatio;
            if (i > 50) worst = std::max(worst, error);
        }
    }
    EXPECT_LE(worst, tolerance);
}

}

TEST(StretchCalculator, CalculateSingleDoesNotDrift)
{
    const std::vector<std::vector<Segment>> runs = {
        {{20000, 1.0, 1.0}},
        {{20000, 1.37, 1.0}},
        {{20000, 0.5, 1.0}},
        {{20000, 3.3, 1.0}},
        {{20000, 1.0, 0.7}},
        {{3000, 1.0, 1.0}, {3000, 2.5, 1.0}, {3000, 0.61, 1.0}, {3000, 1.13, 1.0}},
        {{3000, 1.2, 1.0}, {3000, 1.2, 0.5}, {3000, 0.8, 1.5}},
    };
    // A few samples: each increment is whole, and small errors are
    // steered out a quarter at a time.
    for (const auto &run : runs) {
        checkTracking(run, true, 4096, 4.0);
    }
}

TEST(StretchCalculator, UnalignedFormTracksFrameCentres)
{
    checkTracking({{20000, 1.5, 1.0}}, false, 2048, 4.0);
    checkTracking({{5000, 1.0, 1.0}, {5000, 0.75, 1.0}, {5000, 2.0, 1.0}},
                  false, 2048, 4.0);
}

TEST(StretchCalculator, RealTimeTransientsAndAmnesty)
{
    // 44100 / (256 * 20) rounds up to 9 chunks of amnesty.
    StretchCalculator sc(rate, increment, true, quietLog());
    const double ratio = 1.5;
    const bool aligned = true;

    struct Step { float df; bool transient; };
    std::vector<Step> steps = {
        {0.0f, false}, {0.0f, false},
        {0.5f, true},              // a jump above 0.35
        {0.9f, false},             // refused: amnesty
    };
    for (int i = 0; i < 7; ++i) steps.push_back({0.1f, false});
    steps.push_back({0.6f, false}); // 9th chunk after the onset: still refused
    steps.push_back({0.1f, false});
    steps.push_back({0.6f, true});  // amnesty over
    steps.push_back({0.66f, false}); // amnesty again
    steps.push_back({0.1f, false});
    steps.push_back({0.3f, false}); // below 0.35

    for (size_t i = 0; i < steps.size(); ++i) {
        int incr = sc.calculateSingle(ratio, 1.0, steps[i].df, increment, 2048, 2048, aligned);
        if (steps[i].transient) {
            // Neither stretched nor squashed.
            EXPECT_EQ(incr, -int(increment)) << "step " << i;
        } else {
            EXPECT_GT(incr, 0) << "step " << i;
        }
    }

    // With hard peaks off nothing is a transient.
    StretchCalculator soft(rate, increment, false, quietLog());
    soft.calculateSingle(ratio, 1.0, 0.f, increment, 2048, 2048, true);
    EXPECT_GT(soft.calculateSingle(ratio, 1.0, 0.9f, increment, 2048, 2048, true), 0);
    soft.setUseHardPeaks(true);
    soft.calculateSingle(ratio, 1.0, 0.f, increment, 2048, 2048, true);
    EXPECT_LT(soft.calculateSingle(ratio, 1.0, 0.9f, increment, 2048, 2048, true), 0);
}

TEST(StretchCalculator, LargeDivergenceRefusesTransientsAndClampsIncrements)
{
    // Unaligned, the first frame centre is a quarter of a 65536 window in:
    // at ratio 4 that is far behind, so the calculator steers at its
    // maximum and refuses transients until it has caught up.
    LogCapture capture;
    StretchCalculator sc(rate, increment, true, capture.log(2));
    const double ratio = 4.0;
    const size_t window = 65536;
    const int maxIncr = std::lrint(increment * ratio * 2.0);
    const int minIncr = std::lrint(increment * ratio * 0.3);

    int first = sc.calculateSingle(ratio, 1.0, 0.f, increment, window, window, false);
    EXPECT_EQ(first, maxIncr);
    int onset = sc.calculateSingle(ratio, 1.0, 0.9f, increment, window, window, false);
    EXPECT_EQ(onset, maxIncr);
    EXPECT_TRUE(capture.find("StretchCalculator::calculateSingle: transient, but we're not permitting it because the divergence is too great"));

    for (int i = 0; i < 2000; ++i) {
        int incr = sc.calculateSingle(ratio, 1.0, 0.f, increment, window, window, false);
        EXPECT_GE(incr, minIncr);
        EXPECT_LE(incr, maxIncr);
    }
}

TEST(StretchCalculator, ResetRestartsAndCalculateSingleAllocatesNothing)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(0.f, 1.f);
    std::vector<float> dfs(500);
    for (auto &d : dfs) d = uniform(rng);

    // A logger that only counts, so that the trace itself may be checked
    // for allocation at the most verbose level.
    auto counter = std::make_shared<int>(0);
    StretcherLog log([counter](const char *) { ++*counter; },
                     [counter](const char *, double) { ++*counter; },
                     [counter](const char *, double, double) { ++*counter; },
                     3);
    StretchCalculator sc(rate, increment, true, log);

    std::vector<int> first, second;
    first.reserve(dfs.size());
    second.reserve(dfs.size());
    {
        testutil::AllocationCounter allocations;
        for (size_t i = 0; i < dfs.size(); ++i) {
            const double ratio = (i < 250) ? 1.3 : 0.9;
            first.push_back(sc.calculateSingle(ratio, 1.0, dfs[i], increment, 2048, 2048, false));
        }
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_GT(*counter, 1000);

    sc.reset();
    for (size_t i = 0; i < dfs.size(); ++i) {
        const double ratio = (i < 250) ? 1.3 : 0.9;
        second.push_back(sc.calculateSingle(ratio, 1.0, dfs[i], increment, 2048, 2048, false));
    }
    EXPECT_EQ(first, second);
}
