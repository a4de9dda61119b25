#include "r3/BinClassifier.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Tessaly;

namespace {

const int bins = 743; // 16 kHz at 44100 Hz with a 2048-point FFT

BinClassifier::Parameters standardParameters()
{
    return BinClassifier::Parameters(bins, 9, 1, 10, 2.0, 2.0);
}

std::vector<int> classify(BinClassifier &c, const std::vector<double> &mag)
{
    std::vector<int> out(bins, -1);
    c.classify(mag.data(), out.data());
    return out;
}

int countOf(const std::vector<int> &v, int cls, int from = 0, int to = bins)
{
    int n = 0;
    for (int i = from; i < to; ++i) n += (v[i] == cls);
    return n;
}

}

TEST(BinClassifier, SteadyFlatSpectrumIsResidual)
{
    BinClassifier c(standardParameters());
    std::vector<double> flat(bins, 0.3);
    std::vector<int> out;
    for (int i = 0; i < 20; ++i) out = classify(c, flat);
    EXPECT_EQ(countOf(out, BinClassifier::Residual), bins);
}

TEST(BinClassifier, SteadyIsolatedPartialIsHarmonic)
{
    BinClassifier c(standardParameters());
    std::vector<double> mag(bins, 1e-4);
    for (int hop = 0; hop < 12; ++hop) classify(c, mag);
    mag[100] = 1.0;
    std::vector<int> out;
    for (int hop = 0; hop < 9; ++hop) {
        out = classify(c, mag);
        // Until the partial fills more than half the horizontal window its
        // time median is still the near-silence before it.
        if (hop < 4) {
            EXPECT_NE(out[100], BinClassifier::Harmonic) << hop;
        }
    }
    EXPECT_EQ(out[100], BinClassifier::Harmonic);
    // Its neighbours are small beside nothing but the partial's skirt.
    EXPECT_NE(out[95], BinClassifier::Harmonic);
}

TEST(BinClassifier, BroadbandBurstAfterSilenceIsPercussiveAfterTheLag)
{
    BinClassifier c(standardParameters());
    std::vector<double> silence(bins, 0.0);
    std::vector<double> burst(bins, 1.0);
    for (int i = 0; i < 12; ++i) classify(c, silence);

    // The burst's own hop is compared with the vertical median of the hop
    // before (silence): nothing stands out.
    std::vector<int> atBurst = classify(c, burst);
    EXPECT_EQ(countOf(atBurst, BinClassifier::Percussive), 0);

    // One hop later the burst's vertical median meets a time median still
    // near zero.
    std::vector<int> after = classify(c, silence);
    EXPECT_EQ(countOf(after, BinClassifier::Percussive), bins);
}

TEST(BinClassifier, WithoutLagTheBurstIsPercussiveAtOnce)
{
    BinClassifier c(BinClassifier::Parameters(bins, 9, 0, 10, 2.0, 2.0));
    std::vector<double> silence(bins, 0.0);
    std::vector<double> burst(bins, 1.0);
    for (int i = 0; i < 12; ++i) classify(c, silence);
    EXPECT_EQ(countOf(classify(c, burst), BinClassifier::Percussive), bins);
}

TEST(BinClassifier, AllocatesNothingAndResetStartsAfresh)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::vector<double>> frames(40, std::vector<double>(bins));
    for (auto &f : frames) {
        for (auto &v : f) v = u(rng) * u(rng);
    }

    BinClassifier c(standardParameters());
    std::vector<std::vector<int>> first(frames.size(), std::vector<int>(bins));
    {
        testutil::AllocationCounter allocations;
        for (size_t i = 0; i < frames.size(); ++i) {
            c.classify(frames[i].data(), first[i].data());
        }
        EXPECT_EQ(allocations.count(), 0u);
    }

    c.reset();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(classify(c, frames[i]), first[i]) << "hop " << i;
    }

    // The random frames do give every class somewhere, so the comparison
    // above means something.
    int seen[3] = {0, 0, 0};
    for (const auto &f : first) {
        for (int v : f) ++seen[v];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}
