// The finer engine's per-bin loops that come in two builds, or whose
// fast form replaced a plainer one, against the plain statement of what
// they compute.
#include "r3/BinClassifier.h"
#include "r3/BinSegmenter.h"
#include "r3/GuidedPhaseAdvance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

using namespace Tessaly;

namespace {

int referenceClass(double h, double v, double harmonic, double percussive)
{
    const double eps = 1.0e-7;
    if (h / (v + eps) > harmonic) return BinClassifier::Harmonic;
    if (v / (h + eps) > percussive) return BinClassifier::Percussive;
    return BinClassifier::Residual;
}

}

// Both builds of the decision give the branchy rule's class for every
// bin, including silence, exact ties with the threshold and NaN (which
// compares false and so is residual).
TEST(R3Paths, ClassifierDecisionMatchesTheRuleOnBothBuilds)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> level(0.0, 4.0);
    std::vector<double> h, v;
    for (int i = 0; i < 1001; ++i) {
        h.push_back(level(rng));
        v.push_back(level(rng));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double edges[][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {2.0, 1.0}, {1.0, 2.0},
                               {2.0 * (1.0 + 1.0e-7), 1.0}, {nan, 1.0}, {1.0, nan}, {1e300, 1e-300}};
    for (const auto &e : edges) {
        h.push_back(e[0]);
        v.push_back(e[1]);
    }
    const int n = int(h.size());
    for (const auto &thresholds : {std::pair{2.0, 2.0}, std::pair{1.0, 3.5}}) {
        std::vector<int> plain(n, -1), avx2(n, -1);
        classifierpaths::decidePlain(plain.data(), h.data(), v.data(), n, thresholds.first, thresholds.second);
        classifierpaths::decideAvx2(avx2.data(), h.data(), v.data(), n, thresholds.first, thresholds.second);
        int seen[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
            const int want = referenceClass(h[i], v[i], thresholds.first, thresholds.second);
            ASSERT_EQ(plain[i], want) << i;
            ASSERT_EQ(avx2[i], want) << i;
            ++seen[want];
        }
        // The table reaches every class.
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[1], 0);
        EXPECT_GT(seen[2], 0);
    }
}

// The mode filter on both builds and through the segmenter in place, at
// filter lengths other than the engine's, odd and even, on arrays
// shorter and longer than the window and long enough for the packed
// counts of zeros to run into those of ones, against counting each
// window afresh (smaller class on ties; out-of-range values count as
// residual).
TEST(R3Paths, ModeFilterMatchesCountingEachWindow)
{
    std::mt19937 rng(23);
    for (int length : {1, 2, 5, 8, 18}) {
        const int bins = 300;
        BinSegmenter segmenter({2048, bins, 44100.0, length});
        for (int n : {1, 3, length, length + 1, 77, bins, 140000}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " n " << n);
            std::vector<int> in(n);
            int value = 0;
            for (int i = 0; i < n; ++i) {
                // Mostly 0 on the long array; 3 and -1 are out of range.
                if (rng() % (n > bins ? 64 : 4) == 0) value = int(rng() % 5) - 1;
                in[i] = n > bins && rng() % 8 ? 0 : value;
            }
            const int h = length / 2;
            std::vector<int> want(n);
            for (int k = 0; k < n; ++k) {
                int counts[3] = {0, 0, 0};
                for (int j = std::max(0, k + h - length + 1); j <= std::min(n - 1, k + h); ++j) {
                    ++counts[(in[j] == 0 || in[j] == 1) ? in[j] : 2];
                }
                want[k] = int(std::max_element(counts, counts + 3) - counts);
            }
            std::vector<std::uint32_t> counts(n + 1);
            std::vector<int> plain(n, -1), avx2(n, -1);
            segmenterpaths::modeFilterPlain(in.data(), plain.data(), n, length, counts.data());
            segmenterpaths::modeFilterAvx2(in.data(), avx2.data(), n, length, counts.data());
            ASSERT_EQ(plain, want);
            ASSERT_EQ(avx2, want);
            if (n <= bins) {
                std::vector<int> inPlace = in;
                segmenter.modeFilter(inPlace.data(), inPlace.data(), n);
                EXPECT_EQ(inPlace, want);
            }
        }
    }
}

// The AVX2 build of the locked advance writes exactly the plain
// loop's phases, for runs of any length and offset, and nothing outside
// the run.
TEST(R3Paths, LockedAdvanceBuildsAgree)
{
    namespace paths = phaseadvancepaths;
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    const int bins = 1025;
    std::vector<double> phase(bins), peakAdvance(bins), prevSynthesis(bins);
    std::vector<int> peakOfBin(bins), prevPeakOfBin(bins);
    for (int i = 0; i < bins; ++i) {
        phase[i] = angle(rng);
        peakAdvance[i] = angle(rng) * 40.0;
        prevSynthesis[i] = angle(rng);
        peakOfBin[i] = int(rng() % bins);
        prevPeakOfBin[i] = int(rng() % bins);
    }
    for (auto [from, to] : {std::pair{0, bins}, {3, 4}, {5, 12}, {100, 107}, {1020, 1025}, {7, 7}}) {
        SCOPED_TRACE(testing::Message() << from << " to " << to);
        const double beta = 1.0 + 0.03 * from;
        std::vector<double> plain(bins, 99.0), avx2(bins, 99.0);
        paths::lockedAdvancePlain(plain.data(), phase.data(), peakAdvance.data(), prevSynthesis.data(),
                                  peakOfBin.data(), prevPeakOfBin.data(), beta, from, to);
        paths::lockedAdvanceAvx2(avx2.data(), phase.data(), peakAdvance.data(), prevSynthesis.data(),
                                 peakOfBin.data(), prevPeakOfBin.data(), beta, from, to);
        EXPECT_EQ(avx2, plain);
        for (int j = 0; j < bins; ++j) {
            const int p = peakOfBin[j];
            // The offset from the peak as an angle in (-pi, pi].
            double offset = phase[j] - phase[p];
            if (offset > M_PI) offset -= 2.0 * M_PI;
            if (offset <= -M_PI) offset += 2.0 * M_PI;
            const double want = beta * offset + peakAdvance[p] +
                prevSynthesis[prevPeakOfBin[p]];
            ASSERT_EQ(plain[j], j >= from && j < to ? want : 99.0) << j;
        }
    }
}

// The packing AVX2 build of the peak test lists exactly the plain loop's
// bins, for every width (those built for it and others, and none), on
// plateaus (ties) and NaN too, after a list already begun, and writes
// nothing past the slot of the last bin.
TEST(R3Paths, PeakSearchBuildsAgree)
{
    namespace paths = peaksearchpaths;
    std::mt19937 rng(31);
    const int bins = 600;
    std::vector<double> mag(bins);
    for (int i = 0; i < bins; ++i) mag[i] = double(rng() % 6);
    mag[200] = std::numeric_limits<double>::quiet_NaN();
    mag[333] = std::numeric_limits<double>::quiet_NaN();
    for (int width : {0, 1, 2, 3, 4, 5, 7}) {
        const int w = std::max(width, 1);
        for (auto [from, to, start] : {std::tuple{w, bins - 1 - w, 0}, {w, w + 3, 0}, {w + 4, w + 10, 3},
                                       {198, 203, 2}, {330, 337, 0}, {590 - w, 598 - w, 9}, {17, 16, 1}}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", " << from << " to " << to
                                            << " after " << start);
            const int limit = start + std::max(to - from, 0);
            std::vector<int> plain(bins + 8, -7), avx2(bins + 8, -7);
            const int plainCount = paths::appendPeaksPlain(plain.data(), start, mag.data(), from, to, width);
            const int avx2Count = paths::appendPeaksAvx2(avx2.data(), start, mag.data(), from, to, width);
            std::vector<int> want;
            for (int s = from; s <= to; ++s) {
                bool peak = true;
                for (int t = 1; t <= width; ++t) peak = peak && mag[s] > mag[s - t] && mag[s] >= mag[s + t];
                if (peak) want.push_back(s);
            }
            ASSERT_EQ(plainCount, start + int(want.size()));
            ASSERT_EQ(avx2Count, plainCount);
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(plain[start + i], want[i]);
                EXPECT_EQ(avx2[start + i], want[i]);
            }
            for (int i = 0; i < start; ++i) EXPECT_EQ(avx2[i], -7);
            for (int i = limit + 1; i < bins + 8; ++i) ASSERT_EQ(avx2[i], -7) << i;
        }
    }
}

namespace {

// A different mark in each bin, none of them a bin number.
std::vector<int> marked(int bins)
{
    std::vector<int> v(bins);
    for (int i = 0; i < bins; ++i) v[i] = -1 - i;
    return v;
}

// The nearest of the peaks to each bin, by distance; a tie goes to the
// higher peak, and with no peaks each bin is its own. Marks elsewhere.
std::vector<int> nearestByDistance(const std::vector<int> &peaks, int lo, int hi, int bins)
{
    std::vector<int> want = marked(bins);
    for (int k = lo; k <= hi; ++k) {
        want[k] = k;
        int best = -1;
        for (int p : peaks) {
            if (best < 0 || std::abs(p - k) <= std::abs(best - k)) best = p;
        }
        if (best >= 0) want[k] = best;
    }
    return want;
}

}

// The block-filling nearest-peak map against measuring each distance:
// no peaks, one peak, peaks on lo and hi, adjacent peaks, odd and even
// gaps, gaps shorter and longer than a block, ranges not starting at 0,
// and nothing left changed outside [lo, hi] (the slack after the last
// bin included).
TEST(R3Paths, NearestPeakMapMatchesDistances)
{
    const int bins = 200;
    struct Case {
        int lo, hi;
        std::vector<int> peaks;
    };
    std::vector<Case> cases = {
        {0, 0, {}}, {5, 40, {}}, {0, 0, {0}}, {3, 3, {3}}, {7, 90, {7}}, {7, 90, {90}},
        {7, 90, {50}}, {7, 90, {7, 90}}, {10, 30, {10, 11, 12, 13, 14}},
        {10, 60, {20, 21, 40, 41}}, {0, 99, {10, 13, 16, 20, 25, 31, 38, 46, 55, 65, 76, 88, 99}},
        {1, 9, {4, 5}}, {12, 25, {13, 24}}, {12, 26, {13, 16}}, {0, 198, {1, 197}},
        {33, 41, {33, 35, 37, 39, 41}}, {50, 57, {50, 57}}, {50, 58, {50, 58}},
    };
    std::mt19937 rng(37);
    for (int n = 0; n < 300; ++n) {
        const int lo = int(rng() % 60);
        const int hi = lo + int(rng() % 120);
        // From every bin a peak to long gaps between few.
        const int spacing = 1 + int(rng() % 24);
        std::vector<int> peaks;
        for (int k = lo; k <= hi; ++k) {
            if (int(rng() % spacing) == 0) peaks.push_back(k);
        }
        cases.push_back({lo, hi, peaks});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " to " << c.hi << ", " << c.peaks.size() << " peaks");
        std::vector<int> map = marked(bins + nearestPeakSlack);
        mapToNearestPeaks(c.peaks.data(), int(c.peaks.size()), c.lo, c.hi, map.data());
        ASSERT_EQ(map, nearestByDistance(c.peaks, c.lo, c.hi, bins + nearestPeakSlack));
    }
}
