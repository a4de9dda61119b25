// Real-time use: convergence at unity, allocation-free processing, the
// end of the stream, mid/side.
#include "R2TestSupport.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;
using r2test::Signal;

namespace {

const size_t rate = 44100;
const int RT = TS::OptionProcessRealTime;

std::vector<float> musicLike(size_t n, unsigned seed)
{
    std::vector<float> x = testutil::harmonicTone(196.0, rate, n, 8, 0.4);
    const std::vector<float> hiss = testutil::noise(n, seed, 0.05);
    for (size_t i = 0; i < n; ++i) x[i] += hiss[i];
    return x;
}

// Error of y against x delayed by `delay`, over [from, to), in dB
// relative to x.
double errorDb(const std::vector<float> &x, const std::vector<float> &y,
               size_t delay, size_t from, size_t to)
{
    double err = 0, ref = 0;
    for (size_t i = from; i < to; ++i) {
        const double d = double(y[i]) - double(x[i - delay]);
        err += d * d;
        ref += double(x[i - delay]) * x[i - delay];
    }
    return 10.0 * std::log10(err / ref);
}

}

TEST(R2RealTime, UnityRatioConvergesOntoTheDelayedInput)
{
    const size_t n = 3 * rate;
    const std::vector<float> x = musicLike(n, 21);
    R2Stretcher s(rate, 1, RT, 1.0, 1.0, Tessaly::StretcherLog(nullptr, -1));
    const size_t pad = s.getPreferredStartPad();
    const size_t delay = s.getStartDelay();
    EXPECT_EQ(pad, 1024u);
    EXPECT_EQ(delay, 1024u);
    const std::vector<float> y = r2test::runStreamed(s, r2test::mono(x))[0];
    ASSERT_EQ(y.size(), n);

    // Phases are reset from the top of the spectrum down, a little lower
    // each frame: the first frames differ, after one second the output
    // is the input.
    const double early = errorDb(x, y, 0, 2048, 2048 + rate / 20);
    const double late = errorDb(x, y, 0, rate, 2 * rate);
    std::printf("error against the input: 50 ms in %.1f dB, 1-2 s %.1f dB\n",
                early, late);
    EXPECT_LT(late, -80.0);
}

// A sweep through the whole band stretched and back in real time keeps
// its log-magnitude shape: 1.01 / 1.32 / 0.90 dB at x1.5 / 0.7 / 1.25,
// bounded a little above. (Before bins stopped taking their phase from
// quieter neighbours: 1.03 / 1.18 / 0.91, but returning 240 rather than
// 817 samples off at x0.7.)
TEST(R2RealTime, SweepRoundTripComesBackClose)
{
    const std::vector<float> x = testutil::logSweep(100.0, 8000.0, 6.0, rate);
    const struct { double ratio; double bound; } cases[] = {
        { 1.5, 1.10 }, { 0.7, 1.38 }, { 1.25, 0.97 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ratio);
        const int options = 0x10 | RT | TS::OptionPitchHighConsistency;
        R2Stretcher there(rate, 1, options, c.ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
        R2Stretcher back(rate, 1, options, 1.0 / c.ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
        const Signal y = r2test::runStreamed(back, r2test::runStreamed(there, r2test::mono(x)));
        const testutil::SpectralDistance d = testutil::logSpectralDistance(x, y[0], rate);
        std::printf("sweep round trip x%.2f: %.3f dB, lag %ld\n", c.ratio, d.db, d.lag);
        EXPECT_LE(d.db, c.bound);
    }
}

TEST(R2RealTime, ReturningToUnityConverges)
{
    const size_t n = 4 * rate;
    const std::vector<float> x = musicLike(n, 22);
    R2Stretcher s(rate, 1, RT, 1.25, 1.0, Tessaly::StretcherLog(nullptr, -1));

    // One second at 1.25, then the ratio goes back to 1.
    std::vector<float> y;
    std::vector<float> block(1 << 16);
    size_t pos = 0;
    size_t inputAtSwitch = 0, outputAtSwitch = 0;
    while (pos < n) {
        if (inputAtSwitch == 0 && pos >= rate) {
            s.setTimeRatio(1.0);
            inputAtSwitch = pos;
            outputAtSwitch = y.size();
        }
        const size_t k = std::min(s.getSamplesRequired(), n - pos);
        const float *in[] = { x.data() + pos };
        s.process(in, k, pos + k == n);
        pos += k;
        int avail;
        while ((avail = s.available()) > 0) {
            float *out[] = { block.data() };
            const size_t got = s.retrieve(out, size_t(avail));
            y.insert(y.end(), block.begin(), block.begin() + long(got));
        }
    }
    ASSERT_GT(inputAtSwitch, 0u);

    // After the switch the output runs one to one with the input, at a
    // fixed offset. Find it, then measure how closely the output matches
    // over the last second.
    const size_t from = y.size() - rate - 4096, to = y.size() - 4096;
    double best = 1e9;
    size_t bestLag = 0;
    for (long lag = -4096; lag <= 4096; ++lag) {
        const long d = long(outputAtSwitch) - long(inputAtSwitch) + lag;
        if (d < 0) continue;
        double e = 0;
        for (size_t i = from; i < from + 2048; ++i) {
            const double diff = double(y[i]) - x[i - size_t(d)];
            e += diff * diff;
        }
        if (e < best) { best = e; bestLag = size_t(d); }
    }
    const double late = errorDb(x, y, bestLag, from, to);
    std::printf("after returning to ratio 1: error %.1f dB at offset %zu\n", late, bestLag);
    EXPECT_LT(late, -40.0);
}

TEST(R2RealTime, ProcessAndRetrieveAllocateNothing)
{
    struct Case { size_t channels; int options; double ratio, pitch; };
    const Case cases[] = {
        { 1, RT, 1.0, 1.0 },
        { 2, RT, 1.5, 1.0 },
        { 2, RT | TS::OptionChannelsTogether, 0.8, 1.0 },
        { 1, RT, 1.0, 1.5 },      // resampling before stretching
        { 1, RT, 1.2, 0.75 },     // resampling after stretching
        { 2, RT | TS::OptionPitchHighConsistency | TS::OptionFormantPreserved, 1.0, 1.3 },
    };
    for (const Case &c : cases) {
        const size_t n = 2 * rate;
        std::vector<std::vector<float>> x(c.channels, musicLike(n, 5));
        R2Stretcher s(rate, c.channels, c.options, c.ratio, c.pitch,
                      Tessaly::StretcherLog(nullptr, 0));
        std::vector<std::vector<float>> y(c.channels, std::vector<float>(1 << 16));
        std::vector<const float *> in(c.channels);
        std::vector<float *> out(c.channels);
        for (size_t ch = 0; ch < c.channels; ++ch) out[ch] = y[ch].data();

        testutil::AllocationCounter counter;
        size_t pos = 0, produced = 0;
        while (pos < n) {
            const size_t k = std::min(s.getSamplesRequired(), n - pos);
            for (size_t ch = 0; ch < c.channels; ++ch) in[ch] = x[ch].data() + pos;
            s.process(in.data(), k, false);
            pos += k;
            int avail;
            while ((avail = s.available()) > 0) {
                produced += s.retrieve(out.data(), std::min(size_t(avail), y[0].size()));
            }
        }
        EXPECT_EQ(counter.count(), 0u)
            << c.channels << " channels, ratio " << c.ratio << ", pitch " << c.pitch;
        EXPECT_GT(produced, size_t(double(n) * c.ratio * 0.9));
    }
}

TEST(R2RealTime, ProcessingAfterARatioChangeAllocatesNothing)
{
    R2Stretcher s(rate, 1, RT, 1.0, 1.0, Tessaly::StretcherLog(nullptr, 0));
    s.setMaxProcessSize(1 << 14);
    const std::vector<float> x = musicLike(rate, 6);
    std::vector<float> y(1 << 16);
    float *out[] = { y.data() };
    size_t pos = 0;
    auto run = [&](size_t count) {
        const size_t end = std::min(x.size(), pos + count);
        while (pos < end) {
            const size_t k = std::min(s.getSamplesRequired(), end - pos);
            const float *in[] = { x.data() + pos };
            s.process(in, k, false);
            pos += k;
            int avail;
            while ((avail = s.available()) > 0) s.retrieve(out, size_t(avail));
        }
    };
    run(rate / 4);
    // Changing the ratio may grow the output buffer or, for a window of
    // twice the base size, the channel arrays: that happens in the setter,
    // and processing afterwards allocates nothing.
    for (double ratio : { 1.1, 0.9, 0.125, 1.0 }) {
        s.setTimeRatio(ratio);
        testutil::AllocationCounter counter;
        run(rate / 8);
        EXPECT_EQ(counter.count(), 0u) << "ratio " << ratio;
    }
}

TEST(R2RealTime, FinalEmptyBlockDrainsToTheEnd)
{
    const std::vector<float> x = musicLike(rate / 2, 7);
    for (size_t fed : { size_t(0), rate / 2 }) {
        R2Stretcher s(rate, 1, RT, 1.5, 1.0, Tessaly::StretcherLog(nullptr, -1));
        std::vector<float> y(1 << 18);
        float *out[] = { y.data() };
        size_t pos = 0, got = 0;
        while (pos < fed) {
            const size_t k = std::min(s.getSamplesRequired(), fed - pos);
            const float *in[] = { x.data() + pos };
            s.process(in, k, false);
            pos += k;
        }
        const float *in[] = { x.data() };
        s.process(in, 0, true);
        int avail = 0;
        for (int i = 0; i < 10000; ++i) {
            avail = s.available();
            if (avail < 0) break;
            out[0] = y.data() + got;
            got += s.retrieve(out, size_t(avail));
        }
        EXPECT_EQ(avail, -1) << "fed " << fed;
        if (fed > 0) {
            // Everything fed comes out, stretched, plus the latency.
            EXPECT_GE(got, size_t(double(fed) * 1.5));
        } else {
            EXPECT_EQ(got, 0u);
        }
    }
}

TEST(R2RealTime, ChannelsTogetherWithIdenticalChannels)
{
    const std::vector<float> x = musicLike(rate, 8);
    R2Stretcher s(rate, 2, RT | TS::OptionChannelsTogether, 1.3, 1.2,
                  Tessaly::StretcherLog(nullptr, -1));
    const Signal out = r2test::runRealTime(s, r2test::stereo(x, x));
    ASSERT_EQ(out[0].size(), out[1].size());
    EXPECT_TRUE(out[0] == out[1]);
    EXPECT_GT(testutil::rms(out[0]), 0.05);
}

TEST(R2RealTime, PitchShiftLandsOnTheInterval)
{
    std::vector<float> x = testutil::sine(440.0, rate, 3 * rate, 0.5);
    const std::vector<float> floor = testutil::noise(x.size(), 3, 0.0005);
    for (size_t i = 0; i < x.size(); ++i) x[i] += floor[i];
    struct Case { int semitones; int options; };
    const Case cases[] = {
        { 7, 0 }, { -5, 0 },
        { 7, int(TS::OptionPitchHighQuality) }, { -5, int(TS::OptionPitchHighQuality) },
        { 7, int(TS::OptionPitchHighConsistency) },
    };
    for (const Case &c : cases) {
        const double scale = std::pow(2.0, c.semitones / 12.0);
        // Smooth: a crisp detector takes the flicker of a steady tone's
        // noise floor for onsets now and then, and each reset snaps the
        // phase back to the input's, a jitter that shows in the frequency
        // of a pure tone. Offline tests cover the crisp mode.
        R2Stretcher s(rate, 1, RT | TS::OptionTransientsSmooth | c.options, 1.0, scale,
                      Tessaly::StretcherLog(nullptr, -1));
        const Signal out = r2test::runRealTime(s, r2test::mono(x));
        const std::vector<float> steady(out[0].begin() + long(rate / 2), out[0].end() - long(rate / 2));
        const double f = testutil::peakFrequency(steady, rate);
        const double cents = testutil::cents(f, 440.0 * scale);
        std::printf("real time %+d semitones (options %x): %.3f Hz, %+.2f cents\n",
                    c.semitones, c.options, f, cents);
        EXPECT_LT(std::fabs(cents), 5.0) << c.semitones << " options " << c.options;
    }
}

TEST(R2RealTime, OutputBufferGrowsWhenNotDrainedAndLosesNothing)
{
    const size_t n = 6 * rate;
    const std::vector<float> x = musicLike(n, 9);
    auto feed = [&](R2Stretcher &s, bool retrieveAsWeGo) {
        std::vector<float> y, block(1 << 16);
        float *out[] = { block.data() };
        auto take = [&]() {
            int avail;
            while ((avail = s.available()) > 0) {
                const size_t got = s.retrieve(out, std::min(size_t(avail), block.size()));
                y.insert(y.end(), block.begin(), block.begin() + long(got));
            }
        };
        size_t pos = 0;
        while (pos < n) {
            const size_t k = std::min(s.getSamplesRequired(), n - pos);
            const float *in[] = { x.data() + pos };
            s.process(in, k, pos + k == n);
            pos += k;
            if (retrieveAsWeGo) take();
        }
        take();
        return y;
    };
    r2test::CapturingLog log;
    R2Stretcher hoarded(rate, 1, RT, 1.5, 1.0, log.make(1));
    R2Stretcher drained(rate, 1, RT, 1.5, 1.0, Tessaly::StretcherLog(nullptr, -1));
    const std::vector<float> a = feed(hoarded, false);
    const std::vector<float> b = feed(drained, true);
    EXPECT_TRUE(log.contains("Buffer overrun on output for channel"));
    EXPECT_FALSE(log.contains("buffer overrun: wanted to write"));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    // The replaced buffers are released by a reset once their grace
    // period is over, or with the engine.
    hoarded.reset();
}
