#include "r3/BinSegmenter.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Tessaly;

namespace {

const double rate = 44100.0;
const int fftSize = 2048;
const int bins = 743;
const double binHz = rate / fftSize;
const double nyquist = rate / 2.0;

std::vector<int> classes(const std::vector<std::pair<int, int>> &runs)
{
    // runs: (class, up-to-and-including bin)
    std::vector<int> v(bins, BinClassifier::Residual);
    int from = 0;
    for (const auto &r : runs) {
        for (int i = from; i <= r.second && i < bins; ++i) v[i] = r.first;
        from = r.second + 1;
    }
    return v;
}

// Mode of v over the window the filter is meant to use, smaller value on
// ties, computed the slow way.
std::vector<int> referenceMode(const std::vector<int> &v, int length)
{
    const int n = int(v.size());
    const int h = length / 2;
    std::vector<int> out(n);
    for (int k = 0; k < n; ++k) {
        int counts[3] = {0, 0, 0};
        for (int j = std::max(0, k + h - length + 1); j <= std::min(n - 1, k + h); ++j) {
            ++counts[v[j]];
        }
        out[k] = int(std::max_element(counts, counts + 3) - counts);
    }
    return out;
}

}

TEST(BinSegmenter, ModeFilterMatchesItsDefinition)
{
    BinSegmenter s({fftSize, bins, rate, 18});

    // Starting 0, 0, 0 then all 1: the 1s win from the first output.
    std::vector<int> v(40, 1);
    v[0] = v[1] = v[2] = 0;
    s.modeFilter(v.data(), v.data(), int(v.size()));
    EXPECT_EQ(v, std::vector<int>(40, 1));

    std::mt19937 rng(11);
    for (int n : {1, 5, 9, 18, 19, 100, 743}) {
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<int> in(n);
            // Runs of random length, as real classifications come.
            int value = 0;
            for (int i = 0; i < n; ++i) {
                if (rng() % 6 == 0) value = int(rng() % 3);
                in[i] = value;
            }
            std::vector<int> out = in;
            s.modeFilter(in.data(), out.data(), n);
            EXPECT_EQ(out, referenceMode(in, 18)) << "n " << n;
        }
    }
}

TEST(BinSegmenter, Segmentations)
{
    struct Case {
        const char *name;
        std::vector<int> classes;
        double lowPercussiveTop, highPercussiveStart, residualStart;
    };
    const int H = BinClassifier::Harmonic, P = BinClassifier::Percussive,
        R = BinClassifier::Residual;
    const std::vector<Case> cases = {
        {"all residual", classes({}), 0.0, nyquist, nyquist},
        // Bin 20's window holds nine of each and the smaller class wins.
        {"percussive low, harmonic above", classes({{P, 20}, {H, bins}}),
         20 * binHz, (bins - 1) * binHz, (bins - 1) * binHz},
        {"harmonic, percussive, residual", classes({{H, 99}, {P, 299}, {R, bins}}),
         0.0, 99 * binHz, 299 * binHz},
        // The percussive run reaches bin 1: no harmonic floor under it.
        {"percussive to the bottom", classes({{P, 299}, {R, bins}}),
         300 * binHz, 0.0, 299 * binHz},
        // No residual top and no harmonic floor: the start falls to 0.
        {"all percussive", classes({{P, bins}}), 0.0, 0.0, (bins - 1) * binHz},
        // Too narrow to survive the mode filter.
        {"isolated percussive bins", classes({{R, 200}, {P, 204}, {R, bins}}),
         0.0, nyquist, nyquist},
    };

    BinSegmenter s({fftSize, bins, rate, 18});
    for (const Case &k : cases) {
        BinSegmenter::Segmentation seg;
        {
            testutil::AllocationCounter allocations;
            seg = s.segment(k.classes.data());
            EXPECT_EQ(allocations.count(), 0u) << k.name;
        }
        EXPECT_DOUBLE_EQ(seg.lowPercussiveTop, k.lowPercussiveTop) << k.name;
        EXPECT_DOUBLE_EQ(seg.highPercussiveStart, k.highPercussiveStart) << k.name;
        EXPECT_DOUBLE_EQ(seg.residualStart, k.residualStart) << k.name;
    }
}

TEST(BinSegmenter, PercussiveFromBinZeroOnly)
{
    // Bins 0 and 1 percussive, bin 2 not: the top is one bin width when
    // bin 0 is percussive too. The mode filter would erase so short a run,
    // so a filter of length 1 leaves the classes as they are.
    BinSegmenter s({fftSize, bins, rate, 1});
    std::vector<int> v(bins, BinClassifier::Harmonic);
    v[0] = BinClassifier::Percussive;
    EXPECT_DOUBLE_EQ(s.segment(v.data()).lowPercussiveTop, binHz);
    v[0] = BinClassifier::Harmonic;
    EXPECT_DOUBLE_EQ(s.segment(v.data()).lowPercussiveTop, 0.0);
    v[1] = v[2] = BinClassifier::Percussive;
    EXPECT_DOUBLE_EQ(s.segment(v.data()).lowPercussiveTop, 3 * binHz);
}

// The scans from the top skip the residual run eight bins at a time:
// every place the run can end, and the percussive run below it, must be
// found as a bin-by-bin scan of the filtered classes finds them.
TEST(BinSegmenter, TopScansFindEveryBoundary)
{
    const int H = BinClassifier::Harmonic, P = BinClassifier::Percussive;
    BinSegmenter s({fftSize, bins, rate, 18});
    for (int top = 0; top < bins; ++top) {
        for (int percussive : {0, 30}) {
            const auto v = classes({{H, std::max(top - percussive, -1)}, {P, top}});
            const std::vector<int> f = referenceMode(v, 18);
            int i = bins - 1;
            while (i >= 1 && f[i] == 2) --i;
            const double residualStart = i >= 1 ? i * binHz : nyquist;
            double highPercussiveStart = i >= 1 && f[i] == 0 ? residualStart : nyquist;
            if (i >= 1 && f[i] == 1) {
                while (i >= 1 && f[i] == 1) --i;
                if (i >= 1) highPercussiveStart = i * binHz;
            }
            if (highPercussiveStart == nyquist && residualStart < nyquist) highPercussiveStart = 0.0;
            const BinSegmenter::Segmentation seg = s.segment(v.data());
            ASSERT_EQ(seg.residualStart, residualStart) << top << " " << percussive;
            ASSERT_EQ(seg.highPercussiveStart, highPercussiveStart) << top << " " << percussive;
        }
    }
}
