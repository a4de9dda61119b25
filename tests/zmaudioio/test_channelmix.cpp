// The per-block channel work of the device callback: mapping the source's
// channels onto the device's, gain and balance, peaks, interleaving.
#include "zmaudioio/ChannelMix.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brindlewick;

namespace {

constexpr int frames = 8;

// Channel c holds the constant c + 1, so every output value says where it
// came from.
struct Block {
    explicit Block(int channels) : data(channels, std::vector<float>(frames)), ptrs(channels)
    {
        for (int c = 0; c < channels; ++c) {
            std::fill(data[c].begin(), data[c].end(), float(c + 1));
            ptrs[c] = data[c].data();
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float *> ptrs;
};

}

TEST(ChannelMix, MapsSourceChannelsOntoDeviceChannels)
{
    struct Case { int from, to; std::vector<float> expected; };
    const Case cases[] = {
        { 2, 2, { 1, 2 } },
        { 2, 1, { 1.5f } },          // mono device: average
        { 3, 1, { 2 } },
        { 1, 2, { 1, 1 } },          // mono source: copied to all
        { 1, 4, { 1, 1, 1, 1 } },
        { 2, 4, { 1, 2, 0, 0 } },    // extra device channels silent
        { 4, 2, { 1, 2 } },          // first channels kept
        { 6, 3, { 1, 2, 3 } },
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + " -> " + std::to_string(k.to));
        Block b(std::max(k.from, k.to));
        mapChannels(b.ptrs.data(), k.from, k.to, frames);
        for (int c = 0; c < k.to; ++c) {
            for (int i = 0; i < frames; ++i) {
                ASSERT_FLOAT_EQ(b.data[c][i], k.expected[c]) << "channel " << c << " frame " << i;
            }
        }
    }
}

TEST(ChannelMix, GainAndBalanceScaleChannelsAndReportPeaksAfterwards)
{
    struct Case { float gain, balance, left, right; };
    const Case cases[] = {
        { 1.0f, 0.0f, 1.0f, 1.0f },
        { 0.5f, 0.0f, 0.5f, 0.5f },
        { 1.0f, 0.5f, 0.5f, 1.0f },    // towards the right: left turned down
        { 1.0f, -0.25f, 1.0f, 0.75f }, // towards the left: right turned down
        { 2.0f, 1.0f, 0.0f, 2.0f },
        { 1.0f, -1.0f, 1.0f, 0.0f },
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("gain " + std::to_string(k.gain) + " balance " + std::to_string(k.balance));
        std::vector<float> left(frames, 1.0f), right(frames, -1.0f);
        left[3] = -1.0f; // peaks are of absolute values
        float *ptrs[] = { left.data(), right.data() };
        ChannelPeaks p = applyGainAndBalance(ptrs, 2, frames, k.gain, k.balance);
        EXPECT_FLOAT_EQ(left[0], k.left);
        EXPECT_FLOAT_EQ(left[3], -k.left);
        EXPECT_FLOAT_EQ(right[0], -k.right);
        EXPECT_FLOAT_EQ(p.left, k.left);
        EXPECT_FLOAT_EQ(p.right, k.right);
    }
}

TEST(ChannelMix, SingleChannelDeviceReportsItsPeakForBothSides)
{
    std::vector<float> mono = { 0.1f, -0.7f, 0.3f };
    float *ptrs[] = { mono.data() };
    // A balance to the left would turn channel 1 down: there is none.
    ChannelPeaks p = applyGainAndBalance(ptrs, 1, 3, 0.5f, -0.5f);
    EXPECT_FLOAT_EQ(p.left, 0.35f);
    EXPECT_FLOAT_EQ(p.right, 0.35f);
}

TEST(ChannelMix, InterleaveRoundTrip)
{
    Block b(3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < frames; ++i) b.data[c][i] = float(10 * c + i);
    std::vector<float> inter(3 * frames);
    interleave(b.ptrs.data(), 3, frames, inter.data());
    EXPECT_EQ(inter[0], 0.0f);
    EXPECT_EQ(inter[1], 10.0f);
    EXPECT_EQ(inter[2], 20.0f);
    EXPECT_EQ(inter[3 * 5 + 2], 25.0f);

    Block back(3);
    deinterleave(inter.data(), 3, frames, back.ptrs.data());
    EXPECT_EQ(back.data, b.data);
}
