/*
 * Stereo WAV files are written with known tones, read back through a stream set to a given rate,
 * and judged by length, pitch and level. A different frequency in each channel exposes swapped or
 * mixed channels as well as a wrong pitch. The retrieval rate is set before the first read, and a
 * second test compares the native rate with a stream that never set one.
 */
#include "StreamTestUtil.h"

#include "SignalAnalysis.h"

#include "zmaudiostream/SimpleWavFileReadStream.h"
#include "zmaudiostream/SimpleWavFileWriteStream.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace brindlewick;
using namespace streamtest;

namespace {

void writeStereoTone(const std::string &path, size_t n, double rate, double fl, double fr)
{
    auto l = testutil::sine(fl, rate, n, 0.5);
    auto r = testutil::sine(fr, rate, n, 0.5);
    std::vector<float> frames(2 * n);
    for (size_t i = 0; i < n; ++i) { frames[2 * i] = l[i]; frames[2 * i + 1] = r[i]; }
    SimpleWavFileWriteStream w(AudioWriteStream::Target(path, 2, size_t(rate)));
    w.putInterleavedFrames(n, frames.data());
}

}

TEST(ReadStreamRetrievalRate, ConvertsToTheRequestedRateKeepingPitchAndLength)
{
    TempDir dir;
    const size_t n = 44100 * 2;
    writeStereoTone(dir.path("t.wav"), n, 44100, 1000.0, 3000.0);

    struct Case { size_t rate; size_t block; };
    for (const Case c : { Case { 48000, 256 }, Case { 22050, 1000 }, Case { 96000, 4096 } }) {
        SimpleWavFileReadStream s(dir.path("t.wav"));
        s.setRetrievalSampleRate(c.rate);
        auto got = readAll(s, c.block);
        const double expected = double(n) * double(c.rate) / 44100.0;
        // At 48000, 88200 frames should become 96000, and the margin is 0.002 * 96000 + 64 = 256
        // frames.
        EXPECT_NEAR(double(got.size() / 2), expected, 0.002 * expected + 64) << c.rate;
        auto left = testutil::channel(got, 2, 0);
        auto right = testutil::channel(got, 2, 1);
        // The middle half is measured, so edge effects of conversion stay out.
        const size_t mid = left.size() / 4, len = left.size() / 2;
        EXPECT_NEAR(testutil::peakFrequency(left.data() + mid, len, double(c.rate)), 1000.0, 1.0) << c.rate;
        EXPECT_NEAR(testutil::peakFrequency(right.data() + mid, len, double(c.rate)), 3000.0, 1.0) << c.rate;
        // A sine of amplitude 0.5 has RMS 0.5/√2, hence 0 dB.
        EXPECT_NEAR(testutil::toDb(testutil::rms(left.data() + mid, len) / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
    }
}

TEST(ReadStreamRetrievalRate, NativeRateOrZeroReadsDirectly)
{
    TempDir dir;
    writeStereoTone(dir.path("t.wav"), 1000, 44100, 500.0, 500.0);
    SimpleWavFileReadStream a(dir.path("t.wav"));
    SimpleWavFileReadStream b(dir.path("t.wav"));
    b.setRetrievalSampleRate(44100);
    EXPECT_EQ(readAll(a), readAll(b));
}
