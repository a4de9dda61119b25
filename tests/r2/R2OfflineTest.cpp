// Offline stretching: exact output length, threading, signal fidelity.
#include "R2TestSupport.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;
using r2test::Signal;

namespace {

const size_t rate = 44100;

// A tone with harmonics over quiet noise: partials for the phase vocoder,
// onsets nowhere.
std::vector<float> musicLike(size_t n, unsigned seed)
{
    std::vector<float> x = testutil::harmonicTone(220.0, rate, n, 6, 0.4);
    const std::vector<float> hiss = testutil::noise(n, seed, 0.02);
    for (size_t i = 0; i < n; ++i) x[i] += hiss[i];
    return x;
}

std::vector<float> steadyPart(const std::vector<float> &x, double skipSeconds)
{
    const size_t skip = size_t(skipSeconds * rate);
    if (x.size() <= 2 * skip) return {};
    return std::vector<float>(x.begin() + long(skip), x.end() - long(skip));
}

struct LengthCase { double ratio; double pitch; };

class ExactLength : public ::testing::TestWithParam<LengthCase> {};

}

TEST_P(ExactLength, OutputLengthIsInputTimesRatioAndThreadsChangeNothing)
{
    const LengthCase c = GetParam();
    const size_t n = 40013; // not a multiple of any hop
    const Signal monoIn = r2test::mono(musicLike(n, 1));
    const Signal stereoIn = r2test::stereo(musicLike(n, 2), musicLike(n, 3));
    const size_t expected = size_t(lrint(double(n) * c.ratio));

    const Signal monoOut = r2test::runOffline(monoIn, rate, 0, c.ratio, c.pitch);
    EXPECT_EQ(monoOut[0].size(), expected) << "mono";

    const Signal serial = r2test::runOffline(
        stereoIn, rate, TS::OptionThreadingNever, c.ratio, c.pitch);
    const Signal threaded = r2test::runOffline(
        stereoIn, rate, TS::OptionThreadingAlways, c.ratio, c.pitch);
    for (size_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(serial[ch].size(), expected) << "unthreaded channel " << ch;
        EXPECT_EQ(threaded[ch].size(), expected) << "threaded channel " << ch;
        EXPECT_TRUE(serial[ch] == threaded[ch])
            << "threaded and unthreaded output differ on channel " << ch;
    }

    // The output is sound, not silence or garbage.
    const double inRms = testutil::rms(monoIn[0]);
    const double outRms = testutil::rms(monoOut[0]);
    EXPECT_GT(outRms, inRms * 0.5);
    EXPECT_LT(outRms, inRms * 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    R2, ExactLength,
    ::testing::Values(LengthCase{ 0.25, 1.0 }, LengthCase{ 0.5, 1.0 },
                      LengthCase{ 0.75, 1.0 }, LengthCase{ 1.0, 1.0 },
                      LengthCase{ 1.5, 1.0 }, LengthCase{ 2.0, 1.0 },
                      LengthCase{ 4.0, 1.0 },
                      LengthCase{ 1.0, 0.5 }, LengthCase{ 1.0, 2.0 },
                      LengthCase{ 0.25, 2.0 }, LengthCase{ 4.0, 0.5 },
                      LengthCase{ 1.5, 1.4983 }, LengthCase{ 0.75, 0.7491 }),
    [](const ::testing::TestParamInfo<LengthCase> &info) {
        std::string n = "ratio_" + std::to_string(info.param.ratio) +
            "_pitch_" + std::to_string(info.param.pitch);
        for (char &ch : n) if (!isalnum(ch)) ch = '_';
        return n;
    });

TEST(R2Offline, ShortAndEmptyInputsStillGiveTheExactLength)
{
    for (size_t n : { size_t(0), size_t(1), size_t(100), size_t(1500), size_t(3000) }) {
        for (double ratio : { 0.5, 2.0 }) {
            std::vector<float> x = testutil::sine(440.0, rate, n);
            if (n == 0) x.clear();
            Signal in = r2test::mono(x);
            // runOffline needs at least one call to study and process.
            const Signal out = r2test::runOffline(in, rate, 0, ratio, 1.0);
            EXPECT_EQ(out[0].size(), size_t(lrint(double(n) * ratio)))
                << "n " << n << " ratio " << ratio;
        }
    }
}

namespace {

// A 440 Hz sine over a noise floor 60 dB down, as in a recording. Pure
// tones have their own tests (R2PureToneTest.cpp).
std::vector<float> recordedSine(double freq, size_t n)
{
    std::vector<float> x = testutil::sine(freq, rate, n, 0.5);
    const std::vector<float> floor = testutil::noise(n, 3, 0.0005);
    for (size_t i = 0; i < n; ++i) x[i] += floor[i];
    return x;
}

}

TEST(R2Offline, StretchedSineKeepsItsFrequencyAndPurity)
{
    const std::vector<float> x = recordedSine(440.0, 3 * rate);
    for (double ratio : { 0.75, 1.5, 2.0 }) {
        const Signal out = r2test::runOffline(r2test::mono(x), rate, 0, ratio, 1.0);
        const std::vector<float> steady = steadyPart(out[0], 0.5);
        ASSERT_FALSE(steady.empty());
        const double f = testutil::peakFrequency(steady, rate);
        const double purity = testutil::purityDb(steady.data(), steady.size(), rate, 440.0);
        EXPECT_NEAR(f, 440.0, 1.0) << "ratio " << ratio;
        EXPECT_GE(purity, 30.0) << "ratio " << ratio;
        std::printf("ratio %.2f: peak %.3f Hz, purity %.1f dB\n", ratio, f, purity);
    }
}

TEST(R2Offline, PitchShiftLandsOnTheInterval)
{
    const std::vector<float> x = recordedSine(440.0, 3 * rate);
    for (int semitones : { 7, -5 }) {
        const double scale = std::pow(2.0, semitones / 12.0);
        const double target = 440.0 * scale;
        for (double ratio : { 1.0, 1.5 }) {
            const Signal out = r2test::runOffline(r2test::mono(x), rate, 0, ratio, scale);
            const std::vector<float> steady = steadyPart(out[0], 0.5);
            const double f = testutil::peakFrequency(steady, rate);
            const double cents = testutil::cents(f, target);
            const double purity = testutil::purityDb(steady.data(), steady.size(), rate, target);
            EXPECT_LT(std::fabs(cents), 5.0) << semitones << " semitones, ratio " << ratio;
            EXPECT_GE(purity, 30.0) << semitones << " semitones, ratio " << ratio;
            std::printf("%+d semitones ratio %.1f: %.3f Hz (%+.2f cents), purity %.1f dB\n",
                        semitones, ratio, f, cents, purity);
        }
    }
}

TEST(R2Offline, ChannelsTogetherWithIdenticalChannelsGivesIdenticalOutputs)
{
    const std::vector<float> x = musicLike(rate, 7);
    for (int threading : { int(TS::OptionThreadingNever), int(TS::OptionThreadingAlways) }) {
        const Signal out = r2test::runOffline(
            r2test::stereo(x, x), rate, TS::OptionChannelsTogether | threading, 1.5, 1.0);
        ASSERT_EQ(out[0].size(), out[1].size());
        EXPECT_TRUE(out[0] == out[1]);
        EXPECT_GT(testutil::rms(out[0]), 0.05);
    }
}

TEST(R2Offline, ChannelsTogetherWithMonoBehavesAsWithout)
{
    const std::vector<float> x = musicLike(rate, 8);
    const Signal a = r2test::runOffline(r2test::mono(x), rate, 0, 1.5, 1.0);
    const Signal b = r2test::runOffline(r2test::mono(x), rate, TS::OptionChannelsTogether, 1.5, 1.0);
    EXPECT_TRUE(a[0] == b[0]);
}

namespace {

// Clicks every quarter second over faint noise. For each click of the
// output, the share of its energy (within +-50 ms) that lies within
// +-3 ms of the strongest sample. The input's clicks score 1.
double clickSharpness(int transientsOption)
{
    const size_t n = 2 * rate;
    std::vector<float> x = testutil::noise(n, 11, 0.002);
    const size_t spacing = rate / 4;
    for (size_t t = spacing / 2; t + 8 < n; t += spacing) {
        for (int k = 0; k < 8; ++k) x[t + size_t(k)] += (k % 2 ? -0.8f : 0.8f) * float(8 - k) / 8.f;
    }
    const Signal out = r2test::runOffline(r2test::mono(x), rate, transientsOption, 2.0, 1.0);
    const std::vector<float> &y = out[0];

    const size_t wide = rate / 20, narrow = 3 * rate / 1000;
    double sum = 0;
    int clicks = 0;
    for (size_t t = spacing / 2; t + 8 < n; t += spacing) {
        const size_t centre = 2 * t;
        if (centre < wide || centre + wide >= y.size()) continue;
        size_t peak = centre - wide;
        for (size_t i = centre - wide; i < centre + wide; ++i) {
            if (std::fabs(y[i]) > std::fabs(y[peak])) peak = i;
        }
        if (peak < wide || peak + wide >= y.size()) continue;
        double all = 0, near = 0;
        for (size_t i = peak - wide; i < peak + wide; ++i) {
            const double e = double(y[i]) * y[i];
            all += e;
            if (i + narrow >= peak && i <= peak + narrow) near += e;
        }
        sum += near / all;
        ++clicks;
    }
    return clicks ? sum / clicks : 0.0;
}

}

TEST(R2Offline, CrispTransientsKeepClicksSharperThanSmooth)
{
    const double crisp = clickSharpness(TS::OptionTransientsCrisp);
    const double smooth = clickSharpness(TS::OptionTransientsSmooth);
    std::printf("energy within 3 ms of each click: crisp %.3f, smooth %.3f\n", crisp, smooth);
    // Crisp resets phases at each click, so the frame that holds it is
    // resynthesised as it came in; the overlapping frames still smear a
    // little of it. Without resets the click spreads over the window.
    EXPECT_GT(crisp, 0.4);
    EXPECT_LT(smooth, crisp * 0.6);
}

TEST(R2Offline, ResetAllowsASecondRunOfADifferentLength)
{
    R2Stretcher s(rate, 1, 0, 1.5, 1.0, Tessaly::StretcherLog(nullptr, -1));
    for (size_t n : { size_t(30000), size_t(12345) }) {
        const std::vector<float> x = musicLike(n, 5);
        const float *in[] = { x.data() };
        s.study(in, n, true);
        s.process(in, n, true);
        std::vector<float> y(size_t(n * 2) + 10000);
        float *out[] = { y.data() };
        size_t got = 0;
        int avail;
        while ((avail = s.available()) > 0) got += s.retrieve(out, size_t(avail)), out[0] = y.data() + got;
        EXPECT_EQ(avail, -1);
        EXPECT_EQ(got, size_t(lrint(n * 1.5))) << n;
        s.reset();
    }
}

TEST(R2Offline, ProcessAfterFinalIsRefused)
{
    r2test::CapturingLog log;
    R2Stretcher s(rate, 1, 0, 1.0, 1.0, log.make(0));
    const std::vector<float> x = musicLike(10000, 1);
    const float *in[] = { x.data() };
    s.study(in, x.size(), true);
    s.process(in, x.size(), true);
    const int before = s.available();
    s.process(in, x.size(), true);
    EXPECT_TRUE(log.contains("R2Stretcher::process: Cannot process again after final chunk"));
    EXPECT_EQ(s.available(), before);
    s.study(in, x.size(), true);
    EXPECT_TRUE(log.contains("R2Stretcher::study: Cannot study after processing"));
}

TEST(R2Offline, KeyFrameMapStretchingBeyondOneWindowKeepsTheLevel)
{
    // The first sixteenth is stretched tenfold: its output hops exceed
    // the analysis window, so each chunk is synthesised in several pieces.
    // The rest is squashed to fit the overall ratio of 1.5.
    const size_t n = 2 * rate;
    const std::vector<float> x = musicLike(n, 9);
    r2test::CapturingLog log;
    R2Stretcher s(rate, 1, 0, 1.5, 1.0, log.make(2));
    s.setKeyFrameMap({ { 0, 0 }, { n / 16, 10 * n / 16 } });
    const float *in[] = { x.data() };
    s.study(in, n, true);
    s.process(in, n, true);
    std::vector<float> y(4 * n);
    float *out[] = { y.data() };
    size_t got = 0;
    int avail;
    while ((avail = s.available()) > 0) got += s.retrieve(out, size_t(avail)), out[0] = y.data() + got;
    EXPECT_EQ(got, 3 * n / 2);
    EXPECT_TRUE(log.contains("breaking down overlong increment into chunks from and to"));

    // No section of the long stretch collapses or blows up.
    const double inRms = testutil::rms(x);
    const size_t block = rate / 20;
    // The first blocks are the start-up frames, spread tenfold.
    for (size_t b = 5; b < (10 * n / 16) / block - 2; ++b) {
        const double level = testutil::rms(y.data() + b * block, block);
        EXPECT_GT(level, inRms * 0.5) << "block " << b;
        EXPECT_LT(level, inRms * 2.0) << "block " << b;
    }
}

namespace {

struct FarCase { size_t frames; double ratio; double pitch; };

}

// The frames that reach past either end of the input hold the signal off
// their centre. At large ratios those frames make much of the output, and
// taking their phases as analysed, or advancing their offset into later
// frames, left the tone out of tune and partly cancelled: 4097 frames at
// x4 and an octave and a fifth up came out 115 cents sharp and 29 dB down.
TEST(R2Offline, FirstFramesStretchedFarKeepTheToneWhole)
{
    const double tone = 441.0;
    const double inRms = 0.5 / std::sqrt(2.0);
    const FarCase cases[] = {
        { 4097, 2.0, 1.0 }, { 4097, 4.0, 1.0 }, { 4097, 6.0, 1.0 }, { 4097, 4.0, 1.5 },
        { 20000, 2.0, 1.0 }, { 20000, 6.0, 1.0 }, { 20000, 4.0, 1.5 },
    };
    for (const FarCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames x" << c.ratio
                     << " pitch " << c.pitch);
        const std::vector<float> x = testutil::sine(tone, rate, c.frames, 0.5);
        const Signal out = r2test::runOffline(r2test::mono(x), rate, 0, c.ratio, c.pitch);
        const std::vector<float> &y = out[0];
        const double f = testutil::peakFrequency(y, rate);
        const double middle = testutil::toDb(
            testutil::rms(y.data() + y.size() / 4, y.size() / 2) / inRms);
        std::printf("%5zu frames x%.0f pitch %.1f: %.2f Hz (%+.1f cents), middle %.2f dB\n",
                    c.frames, c.ratio, c.pitch, f, testutil::cents(f, tone * c.pitch), middle);
        EXPECT_LT(std::fabs(testutil::cents(f, tone * c.pitch)), 3.0);
        EXPECT_NEAR(middle, 0.0, 1.0);
        // A window that reaches past the input holds less of the tone, so
        // the ends fade a little; cancellation took them down 20 dB and more.
        const size_t eighth = y.size() / 8;
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_GT(testutil::toDb(testutil::rms(y.data() + k * eighth, eighth) / inRms), -6.0)
                << "eighth " << k;
        }
    }
}
