// ResamplerWrapper driven directly, without a device: the rate conversion
// keeps tones where they were, leftovers carry across blocks of any size,
// the source is asked for just enough, and the steady state allocates
// nothing.
#include "zmaudioio/ResamplerWrapper.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using namespace brindlewick;
using zmtest::LogCollector;
using zmtest::ToneSource;

namespace {

// Pulls `total` frames through the wrapper in blocks cycling through
// `sizes`, and returns them per channel.
std::vector<std::vector<float>> pull(ResamplerWrapper &w, int channels, long total,
                                     const std::vector<int> &sizes)
{
    std::vector<std::vector<float>> out(channels);
    std::vector<std::vector<float>> block(channels, std::vector<float>(32768));
    std::vector<float *> ptrs(channels);
    for (int c = 0; c < channels; ++c) ptrs[c] = block[c].data();
    long done = 0;
    for (std::size_t k = 0; done < total; ++k) {
        const int n = int(std::min<long>(sizes[k % sizes.size()], total - done));
        const int got = w.getSourceSamples(ptrs.data(), channels, n);
        EXPECT_EQ(got, n);
        for (int c = 0; c < channels; ++c) {
            out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + n);
        }
        done += n;
    }
    return out;
}

// One block beyond the wrapper's buffers, which it converts in parts.
const std::vector<int> oddSizes = { 1, 7, 333, 1024, 4097, 64, 2, 513, 23000 };

}

TEST(ResamplerWrapper, ConvertsToTheDeviceRateKeepingEachChannelsTone)
{
    struct Case { int sourceRate, deviceRate; };
    const Case cases[] = { { 44100, 48000 }, { 48000, 44100 }, { 22050, 48000 }, { 96000, 44100 } };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.sourceRate) + " -> " + std::to_string(k.deviceRate));
        LogCollector logs;
        ToneSource source(k.sourceRate, { 1000.0, 1500.0 }, 0.5f, 1L << 30, k.sourceRate, 2);
        ResamplerWrapper wrapper(&source);
        wrapper.setSystemPlaybackChannelCount(2);
        wrapper.setSystemPlaybackSampleRate(k.deviceRate);

        const long total = long(k.deviceRate) * 3 / 2;
        auto out = pull(wrapper, 2, total, oddSizes);

        // Skip the converter's start-up; the rest must be clean tones.
        const std::size_t skip = 4096;
        const std::size_t n = out[0].size() - skip;
        const double left = testutil::peakFrequency(out[0].data() + skip, n, k.deviceRate);
        const double right = testutil::peakFrequency(out[1].data() + skip, n, k.deviceRate);
        EXPECT_NEAR(left, 1000.0, 0.5);
        EXPECT_NEAR(right, 1500.0, 0.5);
        // A frame lost or repeated between blocks shows up as a click.
        EXPECT_GT(testutil::purityDb(out[0].data() + skip, n, k.deviceRate, 1000.0), 60.0);
        EXPECT_GT(testutil::purityDb(out[1].data() + skip, n, k.deviceRate, 1500.0), 60.0);
        EXPECT_NEAR(testutil::rms(out[0].data() + skip, n), 0.5 / std::sqrt(2.0), 0.01);

        // The source is asked for the input the output needs, no more.
        const double expectedInput = double(total) * k.sourceRate / k.deviceRate;
        EXPECT_NEAR(double(source.position()), expectedInput, 200.0);
    }
}

TEST(ResamplerWrapper, BlockSizesDoNotChangeTheOutputStream)
{
    ToneSource a(44100, { 440.0 }, 0.5f, 1L << 30, 44100, 1);
    ToneSource b(44100, { 440.0 }, 0.5f, 1L << 30, 44100, 1);
    ResamplerWrapper wa(&a), wb(&b);
    for (ResamplerWrapper *w : { &wa, &wb }) {
        w->setSystemPlaybackChannelCount(1);
        w->setSystemPlaybackSampleRate(48000);
    }
    auto even = pull(wa, 1, 96000, { 1024 });
    auto odd = pull(wb, 1, 96000, oddSizes);
    ASSERT_EQ(even[0].size(), odd[0].size());

    // Until the converter has taken in its look-ahead, blocks come out
    // short and are padded with silence, more or less depending on the
    // first block sizes. After that the streams must agree sample for
    // sample, only shifted: any loss or repetition of leftover frames
    // between blocks would break that.
    const long from = 8192, to = long(even[0].size()) - 2048;
    float best = 1e9f;
    long bestShift = 0;
    for (long shift = -2000; shift <= 2000; ++shift) {
        float worst = 0.0f;
        for (long i = from; i < to && worst < best; ++i) {
            worst = std::max(worst, std::fabs(odd[0][i] - even[0][i - shift]));
        }
        if (worst < best) { best = worst; bestShift = shift; }
    }
    EXPECT_LT(best, 1e-4f) << "best shift " << bestShift;
}

TEST(ResamplerWrapper, AsksTheSourceForAboutOneBlockAtTheSourceRate)
{
    ToneSource source(44100, { 1000.0 }, 0.5f, 1L << 30, 44100, 2);
    ResamplerWrapper wrapper(&source);
    wrapper.setSystemPlaybackChannelCount(2);
    wrapper.setSystemPlaybackSampleRate(48000);

    const int n = 512;
    std::vector<float> l(n), r(n);
    float *ptrs[] = { l.data(), r.data() };
    const double expected = n * 44100.0 / 48000.0 + 2.0; // about 472.4
    for (int k = 0; k < 200; ++k) {
        EXPECT_EQ(wrapper.getSourceSamples(ptrs, 2, n), n);
        if (k >= 4) {
            EXPECT_NEAR(source.lastRequest.load(), expected, 2.5) << "call " << k;
        }
    }
}

TEST(ResamplerWrapper, DeliversSilenceUntilTheSourceHasARate)
{
    LogCollector logs;
    ToneSource source(44100, { 1000.0 }, 0.5f, 1L << 30, 0, 0); // like the application
    ResamplerWrapper wrapper(&source);
    EXPECT_TRUE(logs.has("Channel count is 0; not constructing a resampler"));
    wrapper.setSystemPlaybackChannelCount(2);
    wrapper.setSystemPlaybackSampleRate(48000);
    EXPECT_EQ(source.systemChannels, 2);
    EXPECT_EQ(source.systemRate, 0); // told its own rate, still unknown

    std::vector<float> l(300, 1.0f), r(300, 1.0f);
    float *ptrs[] = { l.data(), r.data() };
    EXPECT_EQ(wrapper.getSourceSamples(ptrs, 2, 300), 300);
    EXPECT_EQ(source.calls.load(), 0);
    EXPECT_EQ(testutil::peakAbs(l.data(), l.size()), 0.0);
    EXPECT_EQ(testutil::peakAbs(r.data(), r.size()), 0.0);

    wrapper.changeApplicationSampleRate(44100);
    EXPECT_TRUE(logs.has("ResamplerWrapper: Source rate changing from 0 to 44100"));
    EXPECT_EQ(wrapper.getSourceSamples(ptrs, 2, 300), 300);
    EXPECT_GT(source.calls.load(), 0);
}

TEST(ResamplerWrapper, EqualRatesPassStraightThrough)
{
    LogCollector logs;
    ToneSource source(48000, { 1000.0 }, 0.5f, 1L << 30, 0, 0);
    ToneSource reference(48000, { 1000.0 }, 0.5f, 1L << 30, 0, 0);
    ResamplerWrapper wrapper(&source);
    wrapper.setSystemPlaybackChannelCount(1);
    wrapper.setSystemPlaybackSampleRate(48000);
    wrapper.changeApplicationSampleRate(48000);
    EXPECT_TRUE(logs.has("ResamplerWrapper::changeApplicationSampleRate: Note: Source rate is "
                         "equal to target rate, won't be resampling"));

    wrapper.setSystemPlaybackLatency(9600);
    EXPECT_EQ(source.latency, 9600);

    std::vector<float> got(777), want(777);
    float *g[] = { got.data() };
    float *w[] = { want.data() };
    EXPECT_EQ(wrapper.getSourceSamples(g, 1, 777), 777);
    reference.getSourceSamples(w, 1, 777);
    EXPECT_EQ(got, want);
    EXPECT_EQ(source.lastRequest.load(), 777);
}

TEST(ResamplerWrapper, TellsTheSourceRateAndLatencyInItsOwnTerms)
{
    LogCollector logs;
    ToneSource source(44100, { 1000.0 }, 0.5f, 1L << 30, 44100, 2);
    ResamplerWrapper wrapper(&source);
    wrapper.setSystemPlaybackBlockSize(1024);
    wrapper.setSystemPlaybackSampleRate(48000);
    wrapper.setSystemPlaybackChannelCount(2);
    wrapper.setSystemPlaybackLatency(4800);

    EXPECT_EQ(source.blockSize, -1); // block sizes vary after resampling
    EXPECT_TRUE(logs.has("NOTE: ResamplerWrapper::setSystemPlaybackBlockSize called with size = "
                         "1024; not passing to wrapped source, as actual block size will vary"));
    EXPECT_EQ(source.systemRate, 44100);
    EXPECT_EQ(source.systemChannels, 2);
    EXPECT_EQ(source.latency, 4410);
}

TEST(ResamplerWrapper, OtherChannelCountThanDeclaredIsALogicError)
{
    LogCollector logs;
    ToneSource source(44100, { 1000.0 }, 0.5f, 1L << 30, 44100, 2);
    ResamplerWrapper wrapper(&source);
    wrapper.setSystemPlaybackSampleRate(48000);

    std::vector<std::vector<float>> data(3, std::vector<float>(64));
    float *ptrs[] = { data[0].data(), data[1].data(), data[2].data() };
    try {
        wrapper.getSourceSamples(ptrs, 3, 64);
        FAIL() << "no exception";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Different number of channels requested than ResamplerWrapper declared");
    }
    EXPECT_TRUE(logs.has("ERROR: ResamplerWrapper::getSourceSamples: nchannels = 3 but m_channels = 2"));

    // After the device reports three channels, three is right.
    wrapper.setSystemPlaybackChannelCount(3);
    EXPECT_EQ(wrapper.getSourceSamples(ptrs, 3, 64), 64);
}

// Buffers are sized when a rate changes, outside the callback: from the
// very first callback on, blocks of any size (beyond the buffers too) and a
// new source rate allocate nothing there.
TEST(ResamplerWrapper, CallbackAllocatesNothingFromTheFirstBlock)
{
    ToneSource source(44100, { 1000.0 }, 0.5f, 1L << 30, 44100, 2);
    ResamplerWrapper wrapper(&source);
    wrapper.setSystemPlaybackChannelCount(2);
    wrapper.setSystemPlaybackSampleRate(48000);

    std::vector<float> l(32768), r(32768);
    float *ptrs[] = { l.data(), r.data() };
    auto run = [&] {
        testutil::AllocationCounter counter;
        for (int k = 0; k < 200; ++k) {
            wrapper.getSourceSamples(ptrs, 2, oddSizes[k % oddSizes.size()]);
        }
        return counter.count();
    };
    EXPECT_EQ(run(), 0u);
    wrapper.changeApplicationSampleRate(22050);
    EXPECT_EQ(run(), 0u);
}
