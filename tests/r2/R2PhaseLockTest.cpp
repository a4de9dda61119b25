// The phase locking done in passes must give exactly what the bin-by-bin
// rule gives, frame after frame, for every band layout the engine meets.
#include "r2/R2PhaseLock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using Tessaly::PhaseLockBands;

namespace {

struct LockCase
{
    const char *name;
    PhaseLockBands bands;
};

PhaseLockBands bands(int count, int l0, int l1, int l2, bool laminar = true,
                     bool bandlimited = false, int low = -1, int high = -1)
{
    return PhaseLockBands { count, l0, l1, l2, laminar, bandlimited, low, high };
}

// One channel's phase state, run through either implementation.
struct State
{
    explicit State(int count) :
        mag(count + 1), phase(count + 1), unwrapped(count + 1), prevPhase(count + 1),
        prevError(count + 1), change(count + 1),
        candidates(size_t(Tessaly::lockCandidateWords(count))) {}
    std::vector<double> mag, phase, unwrapped, prevPhase, prevError, change;
    std::vector<uint64_t> candidates;
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() &&
        std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class PhaseLockPasses : public ::testing::TestWithParam<LockCase> {};

TEST_P(PhaseLockPasses, MatchBinByBinExactlyOverManyFrames)
{
    const PhaseLockBands b = GetParam().bands;
    const int n = b.count + 1;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    // Some frames deviate by few distinct amounts, so that equal
    // instabilities (which must not inherit) and long runs of candidates
    // both occur.
    std::uniform_int_distribution<int> level(-3, 3);
    // Magnitudes from a few levels, so that neighbours often tie (a tie
    // may inherit).
    std::uniform_int_distribution<int> loudness(0, 3);
    const double omegaStep = 2.0 * M_PI * 256 / 2048;
    const double scale = 1.5;

    State byBin(b.count), passes(b.count);
    std::vector<double> deviation(n), advance(n), passesAdvance(n);
    double inherited = 0.0;
    for (int frame = 0; frame < 40; ++frame) {
        for (int i = 0; i < n; ++i) {
            const double ph = (frame % 3 == 0)
                ? byBin.prevPhase[i] + omegaStep * i + level(rng) * 0.25
                : angle(rng);
            byBin.phase[i] = passes.phase[i] = ph;
            byBin.mag[i] = passes.mag[i] = loudness(rng);
        }
        Tessaly::phaseDeviations(deviation.data(), advance.data(),
                                 byBin.phase.data(), byBin.prevPhase.data(),
                                 omegaStep, scale, n);
        const double sumByBin = Tessaly::lockPhasesByBin(
            b, byBin.mag.data(), deviation.data(), advance.data(), byBin.phase.data(),
            byBin.unwrapped.data(), byBin.prevPhase.data(), byBin.prevError.data());
        const double sumPasses = Tessaly::lockPhases(
            b, omegaStep, scale, passes.mag.data(), passes.phase.data(), passes.unwrapped.data(),
            passes.prevPhase.data(), passes.prevError.data(),
            passesAdvance.data(), passes.change.data(),
            passes.candidates.data());
        ASSERT_TRUE(sameBits(advance, passesAdvance)) << "frame " << frame;
        ASSERT_EQ(sumByBin, sumPasses) << "frame " << frame;
        ASSERT_TRUE(sameBits(byBin.unwrapped, passes.unwrapped)) << "frame " << frame;
        ASSERT_TRUE(sameBits(byBin.phase, passes.unwrapped)) << "frame " << frame;
        ASSERT_TRUE(sameBits(passes.phase, passes.prevPhase)) << "frame " << frame;
        ASSERT_TRUE(sameBits(byBin.prevPhase, passes.prevPhase)) << "frame " << frame;
        ASSERT_TRUE(sameBits(byBin.prevError, passes.prevError)) << "frame " << frame;
        inherited += sumByBin;
    }
    // The comparison only means something if chains deeper than one bin
    // formed (a bin inheriting at distance 0 adds nothing to the sum).
    if (b.laminar && b.limit2 < b.count) {
        EXPECT_GT(inherited, 0.0);
    }
    if (!b.laminar) {
        EXPECT_EQ(inherited, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bands, PhaseLockPasses,
    ::testing::Values(
        // 2048-point FFT at 44.1 kHz, standard bands and widened for x1.5.
        LockCase{"standard", bands(1024, 28, 56, 557)},
        LockCase{"widened", bands(1024, 35, 70, 697)},
        // Mixed transients: two bins kept from inheriting.
        LockCase{"bandlimited", bands(1024, 28, 56, 557, true, true, 7, 46)},
        // Independent phases: every bin free.
        LockCase{"independent", bands(1024, 28, 56, 557, false)},
        // Bands reaching past the top at a high ratio, and equal limits.
        LockCase{"beyondTop", bands(256, 200, 700, 5000)},
        LockCase{"equalLimits", bands(512, 40, 40, 40)},
        // Every bin may inherit eight deep; a tiny frame.
        LockCase{"allDeep", bands(300, -1, -1, -1)},
        LockCase{"tiny", bands(3, -1, -1, -1)}),
    [](const ::testing::TestParamInfo<LockCase> &info) { return info.param.name; });

}

// The candidate bits, four bins at a time and one by one, for changes
// and magnitudes that tie, change sign, are zero or NaN, at sizes around
// the word and group boundaries.
TEST(PhaseLockCandidates, FourAtATimeMatchesOneByOne)
{
    std::mt19937 rng(99);
    const double values[] = { 0.0, -0.0, 0.25, -0.25, 0.5, -0.5, 1e-300, -1e-300,
                              3.0, -3.0, std::nan("") };
    std::uniform_int_distribution<int> pick(0, int(std::size(values)) - 1);
    std::uniform_real_distribution<double> any(-6.0, 6.0);
    for (int count : { 0, 1, 3, 4, 5, 63, 64, 65, 66, 127, 128, 1024 }) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> change(size_t(count) + 1), mag(size_t(count) + 1);
            for (double &c : change) c = (trial % 2) ? values[pick(rng)] : any(rng);
            for (double &m : mag) m = (trial % 3) ? std::fabs(values[pick(rng)]) : std::fabs(any(rng));
            const size_t words = size_t(Tessaly::lockCandidateWords(count));
            // Stale bits from an earlier frame must not survive.
            std::vector<uint64_t> fast(words, ~uint64_t(0)), portable(words, ~uint64_t(0));
            Tessaly::lockCandidates(fast.data(), change.data(), mag.data(), count);
            Tessaly::lockCandidatesPortable(portable.data(), change.data(), mag.data(), count);
            ASSERT_EQ(fast, portable) << "count " << count << " trial " << trial;
            for (size_t i = size_t(count); i < words * 64; ++i) {
                ASSERT_FALSE((portable[i / 64] >> (i % 64)) & 1) << "bit " << i << " past the top";
            }
        }
    }
}
