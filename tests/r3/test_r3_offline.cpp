// Offline processing: exact durations, alignment, spectral quality of
// stretched and shifted tones, formants, silence and bad input.

#include "R3TestSupport.h"
#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include "TessalyStretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace r3test;
using TS = Tessaly::TessalyStretcher;

namespace {

const double rate = 44100.0;

// A tone with a moving note, a noisy hit and a steady bass, so that every
// class of bin and every scale does some work.
std::vector<float> musicLike(size_t n, unsigned seed)
{
    std::vector<float> x(n, 0.f);
    const auto hiss = testutil::noise(n, seed, 0.3);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double f0 = (i / 11025) % 2 ? 330.0 : 262.0;
        double v = 0.0;
        for (int k = 1; k <= 6; ++k) v += std::sin(2.0 * M_PI * f0 * k * t) * 0.15 / k;
        v += 0.2 * std::sin(2.0 * M_PI * 82.0 * t);
        const size_t sinceHit = i % 11025;
        if (sinceHit < 2000) v += hiss[i] * std::exp(-double(sinceHit) / 300.0);
        x[i] = float(v);
    }
    return x;
}

// Peak magnitude (dB) in each 400 Hz band from 200 Hz to 4 kHz: a coarse
// spectral envelope that does not depend on where the harmonics fall.
std::vector<double> bandEnvelope(const std::vector<float> &x, size_t from, size_t n)
{
    const auto spectrum = testutil::powerSpectrum(x.data() + from, n, rate);
    std::vector<double> env;
    for (double lo = 200.0; lo < 4000.0; lo += 400.0) {
        double peak = 1e-30;
        for (size_t k = 0; k < spectrum.power.size(); ++k) {
            const double f = double(k) * spectrum.binHz();
            if (f >= lo && f < lo + 400.0) peak = std::max(peak, spectrum.power[k]);
        }
        env.push_back(10.0 * std::log10(peak));
    }
    return env;
}

double rmsDifferenceDb(const std::vector<double> &a, const std::vector<double> &b)
{
    // Compare shapes: remove the overall level difference first.
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); ++i) mean += a[i] - b[i];
    mean /= double(a.size());
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i] - mean;
        sum += d * d;
    }
    return std::sqrt(sum / double(a.size()));
}

// Harmonics of f0 weighted by three vowel-like resonances (about /a/).
std::vector<float> vowel(double f0, size_t n)
{
    std::vector<float> x(n, 0.f);
    auto resonance = [](double f, double centre, double width) {
        const double d = (f - centre) / width;
        return 1.0 / (1.0 + d * d);
    };
    for (int k = 1; k * f0 < 5000.0; ++k) {
        const double f = k * f0;
        const double a = 0.05 * (resonance(f, 700, 130) + 0.6 * resonance(f, 1200, 150) +
                                 0.3 * resonance(f, 2600, 200) + 0.02);
        for (size_t i = 0; i < n; ++i) {
            x[i] += float(a * std::sin(2.0 * M_PI * f * double(i) / rate + 0.3 * k));
        }
    }
    return x;
}

}

TEST(R3Offline, OutputLengthIsExactlyTheStretchedInputLength)
{
    const size_t n = 22050;
    const double ratios[] = {0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0};
    const double pitches[] = {0.5, 1.0, 1.5, 2.0};
    for (int channels = 1; channels <= 2; ++channels) {
        Channels input;
        for (int c = 0; c < channels; ++c) input.push_back(musicLike(n, 7 + c));
        for (double ratio : ratios) {
            for (double pitch : pitches) {
                SCOPED_TRACE(testing::Message() << "channels " << channels
                             << " ratio " << ratio << " pitch " << pitch);
                const Channels out = runOffline(rate, input, ratio, pitch);
                const size_t expected = size_t(std::llrint(double(n) * ratio));
                ASSERT_EQ(out.size(), size_t(channels));
                for (const auto &ch : out) EXPECT_EQ(ch.size(), expected);
                // Not just the right length: the signal is there.
                EXPECT_GT(testutil::rms(out[0]), 0.3 * testutil::rms(input[0]));
            }
        }
    }
}

TEST(R3Offline, ExpectedDurationAloneAlsoGivesExactLength)
{
    const size_t n = 30000;
    const auto x = musicLike(n, 3);
    Engine e = makeEngine(rate, 1, 0, 2.0, 1.0);
    e.stretcher->setExpectedInputDuration(n);
    Channels out(1);
    const float *in[] = {x.data()};
    e.stretcher->process(in, n, true);
    const int avail = e.stretcher->available();
    ASSERT_GT(avail, 0);
    out[0].resize(size_t(avail));
    float *o[] = {out[0].data()};
    EXPECT_EQ(e.stretcher->retrieve(o, size_t(avail)), size_t(2 * n));
    EXPECT_EQ(e.stretcher->available(), -1);
}

TEST(R3Offline, ImpulsesLandAtTheirStretchedTimes)
{
    const size_t n = 3 * 44100;
    const std::vector<size_t> positions = {22050, 55125, 88200, 110250};
    const auto x = impulseTrain(n, positions);
    // A transient is rebuilt by every frame that sees it; the ones that see
    // it first place it a little early, more so the longer the stretch.
    const struct { double ratio, pitch, toleranceMs; } cases[] = {
        {0.5, 1.0, 3}, {1.0, 1.0, 0.1}, {1.5, 1.0, 4}, {2.0, 1.0, 9}, {1.0, 1.5, 3},
        {1.25, 0.8, 0.1}, {0.25, 1.0, 4},
    };
    for (const auto &c : cases) {
        const double tolerance = c.toleranceMs * 0.001 * rate;
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " pitch " << c.pitch);
        const Channels out = runOffline(rate, {x}, c.ratio, c.pitch);
        for (size_t p : positions) {
            const double expected = double(p) * c.ratio;
            const size_t half = size_t(0.1 * rate);
            const size_t found = peakIndex(out[0], size_t(expected) - half, size_t(expected) + half);
            EXPECT_NEAR(double(found), expected, tolerance) << "impulse at " << p;
        }
    }
}

TEST(R3Offline, StretchedSinesStayPure)
{
    // 440 Hz lies in the longest frames' band, 2 and 3 kHz in the middle
    // size's, whose asymmetric window pair adds up to a constant only at
    // hops dividing a quarter of its length: the overlap-add must divide
    // by what the windows really sum to, or the tone is modulated at the
    // hop rate (30 dB purity at 2.0). What is left is mostly leakage
    // across the crossovers and, at 2.0, the phase locking's spread.
    const struct { double freq, ratio, minimumDb; } cases[] = {
        {440, 0.5, 55}, {440, 0.8, 70}, {440, 1.0, 100}, {440, 1.5, 70}, {440, 2.0, 60},
        {440, 4.0, 52}, {2000, 0.7, 54}, {2000, 1.5, 55}, {2000, 2.0, 46}, {3000, 0.7, 58},
        {3000, 1.5, 55}, {3000, 2.0, 39},
        // The middle size's analysis window leaks in sidelobes that rise
        // and fall, and their maxima, taken for peaks, measured the tone a
        // whole turn per input hop off: a spur half the output hop rate
        // away (34 dB at 1 kHz x1.5).
        {850, 0.7, 46}, {850, 1.5, 50}, {850, 2.0, 46}, {1000, 0.7, 60}, {1000, 1.5, 60},
        {1000, 2.0, 46}, {1000, 4.0, 40}, {1200, 0.7, 65}, {1200, 1.5, 65}, {1500, 0.7, 64},
        {1500, 1.5, 58}, {1500, 2.0, 42},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.ratio);
        const auto x = testutil::sine(c.freq, rate, 2 * 44100);
        const Channels out = runOffline(rate, {x}, c.ratio, 1.0);
        // The steady part: away from the zero-padded edges.
        const size_t from = 8192, n = out[0].size() - 2 * from;
        const double f = testutil::peakFrequency(out[0].data() + from, n, rate);
        EXPECT_NEAR(f, c.freq, 1.0);
        const double purity = testutil::purityDb(out[0].data() + from, n, rate, c.freq);
        std::printf("[ figure ] %.0f Hz sine, ratio %.2f: peak %.4f Hz, purity %.1f dB\n",
                    c.freq, c.ratio, f, purity);
        EXPECT_GT(purity, c.minimumDb);
        EXPECT_NEAR(testutil::rms(out[0].data() + from, n), testutil::rms(x), 0.05 * testutil::rms(x));
    }
}

// Stretched noise must come out as loud as it went in, in every band:
// overlapping frames whose phases no longer agree add partly out of step
// and lost 1.5 to 2.4 dB at the top (0.5 dB even at 1.01).
TEST(R3Offline, StretchedNoiseKeepsItsLevel)
{
    const auto x = testutil::noise(4 * 44100, 7, 0.3);
    const auto bands = [](const std::vector<float> &y, size_t from, size_t n) {
        return testutil::octaveLevelsDb(y.data() + from, n, rate, 125.0, 16000.0);
    };
    const auto in = bands(x, 8192, x.size() - 2 * 8192);
    for (const double ratio : {0.7, 1.01, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const Channels out = runOffline(rate, {x}, ratio, 1.0);
        const size_t from = 8192, n = out[0].size() - 2 * from;
        const auto got = bands(out[0], from, n);
        for (size_t b = 0; b < in.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "octave from " << (125 << b) << " Hz");
            EXPECT_NEAR(got[b], in[b], 0.5);
        }
    }
}

// A chord over noise, stretched and back, comes back as it was. A peak
// that had moved to the next bin measured its advance from what that bin
// held before, and the step between the two bins' phases turned all the
// bins locked to it: even x1.01 lost the signal's fine structure
// (4.95 / 5.83 / 7.08 dB at x1.01 / x1.5 / x0.7). Then wide peak
// neighbourhoods up high held the noise's bins to few peaks (3.47 / 5.35
// / 6.89 dB).
TEST(R3Offline, NoiseUnderAChordSurvivesARoundTrip)
{
    const size_t n = 6 * 44100;
    std::vector<float> x = testutil::noise(n, 11, 0.03);
    for (const double f0 : {196.0, 247.0, 294.0}) {
        const auto tone = testutil::harmonicTone(f0, rate, n, 12, 0.15);
        for (size_t i = 0; i < n; ++i) x[i] += tone[i];
    }
    const struct {
        double ratio;
        double most;
    } cases[] = {{1.01, 3.7}, {1.5, 4.7}, {0.7, 6.4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ratio);
        const std::vector<float> there = runOffline(rate, {x}, c.ratio, 1.0)[0];
        const std::vector<float> back = runOffline(rate, {there}, 1.0 / c.ratio, 1.0)[0];
        const auto d = testutil::logSpectralDistance(x, back, rate, 1, 0.05);
        std::printf("[ figure ] noise and chord round trip x%.2f: %.3f dB, lag %ld\n", c.ratio, d.db, d.lag);
        EXPECT_LE(d.db, c.most);
    }
}

TEST(R3Offline, PitchShiftLandsOnTheTargetFrequency)
{
    const double f0 = 220.0;
    const auto x = testutil::harmonicTone(f0, rate, 2 * 44100, 8, 0.5);
    const double semitones[] = {7.0, -5.0};
    const int options[] = {0, TS::OptionFormantPreserved};
    for (int opt : options) {
        for (double st : semitones) {
            SCOPED_TRACE(testing::Message() << "semitones " << st << " options " << opt);
            const double scale = std::pow(2.0, st / 12.0);
            const Channels out = runOffline(rate, {x}, 1.0, scale, opt);
            ASSERT_EQ(out[0].size(), x.size());
            const double target = f0 * scale;
            const size_t from = 8192, n = out[0].size() - 2 * from;
            const double f = testutil::peakFrequency(out[0].data() + from, n, rate,
                                                     target * 0.8, target * 1.2);
            const double error = testutil::cents(f, target);
            std::printf("[ figure ] %+g semitones%s: %.4f Hz for %.4f Hz, %.3f cents\n",
                        st, opt ? " (formants kept)" : "", f, target, error);
            EXPECT_LT(std::fabs(error), 1.0);
            // The third harmonic moves with the fundamental.
            const double f3 = testutil::peakFrequency(out[0].data() + from, n, rate,
                                                      3 * target * 0.95, 3 * target * 1.05);
            EXPECT_LT(std::fabs(testutil::cents(f3, 3 * target)), 2.0);
        }
    }
}

TEST(R3Offline, FormantPreservationKeepsTheSpectralEnvelope)
{
    const size_t n = 2 * 44100;
    const auto x = vowel(150.0, n);
    const double scale = std::pow(2.0, 5.0 / 12.0);
    const size_t from = 8192, len = n - 2 * from;
    const auto reference = bandEnvelope(x, from, len);

    const Channels shifted = runOffline(rate, {x}, 1.0, scale, 0);
    const Channels kept = runOffline(rate, {x}, 1.0, scale, TS::OptionFormantPreserved);
    const double movedBy = rmsDifferenceDb(bandEnvelope(shifted[0], from, len), reference);
    const double keptBy = rmsDifferenceDb(bandEnvelope(kept[0], from, len), reference);
    std::printf("[ figure ] +5 semitones, envelope change: %.2f dB without, %.2f dB with formant preservation\n",
                movedBy, keptBy);
    EXPECT_GT(movedBy, 4.0);
    EXPECT_LT(keptBy, 0.5 * movedBy);

    // At pitch 1 formant correction changes nothing.
    const Channels plain = runOffline(rate, {x}, 1.5, 1.0, 0);
    const Channels corrected = runOffline(rate, {x}, 1.5, 1.0, TS::OptionFormantPreserved);
    ASSERT_EQ(plain[0].size(), corrected[0].size());
    double maxDiff = 0.0;
    for (size_t i = 0; i < plain[0].size(); ++i) {
        maxDiff = std::max(maxDiff, double(std::fabs(plain[0][i] - corrected[0][i])));
    }
    EXPECT_LT(maxDiff, 1e-6);
}

TEST(R3Offline, SilenceGivesSilence)
{
    const std::vector<float> x(50000, 0.f);
    const double ratios[] = {0.5, 1.0, 1.7};
    for (double ratio : ratios) {
        const Channels out = runOffline(rate, {x, x}, ratio, 1.3);
        ASSERT_EQ(out[0].size(), size_t(std::llrint(50000 * ratio)));
        for (const auto &ch : out) EXPECT_EQ(testutil::peakAbs(ch.data(), ch.size()), 0.0);
    }
}

TEST(R3Offline, NonFiniteInputIsTreatedAsSilence)
{
    const size_t n = 3 * 44100;
    auto x = testutil::sine(440, rate, n);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t i = 44100; i < 44100 + 500; ++i) x[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -inf);
    const int options[] = {0, TS::OptionChannelsTogether};
    for (int opt : options) {
        SCOPED_TRACE(opt);
        const Channels out = runOffline(rate, {x, x}, 1.5, 1.0, opt);
        for (const auto &ch : out) {
            for (float v : ch) ASSERT_TRUE(std::isfinite(v));
            // Half a second after the burst the sine is clean again.
            const size_t from = size_t(1.5 * 66150), len = 44100;
            EXPECT_NEAR(testutil::peakFrequency(ch.data() + from, len, rate), 440.0, 1.0);
            EXPECT_GT(testutil::purityDb(ch.data() + from, len, rate, 440.0), 60.0);
        }
    }
}

TEST(R3Offline, MidSideWithIdenticalChannelsGivesIdenticalOutput)
{
    const auto x = musicLike(44100, 11);
    const Channels together = runOffline(rate, {x, x}, 1.3, 1.2, TS::OptionChannelsTogether);
    const Channels mono = runOffline(rate, {x}, 1.3, 1.2, 0);
    ASSERT_EQ(together[0].size(), mono[0].size());
    double diff = 0.0, monoDiff = 0.0;
    for (size_t i = 0; i < mono[0].size(); ++i) {
        diff = std::max(diff, double(std::fabs(together[0][i] - together[1][i])));
        monoDiff = std::max(monoDiff, double(std::fabs(together[0][i] - mono[0][i])));
    }
    EXPECT_EQ(diff, 0.0);
    EXPECT_LT(monoDiff, 1e-4);
}

TEST(R3Offline, ChannelsApartStayApart)
{
    // A different tone in each channel: no leakage between them.
    const size_t n = 2 * 44100;
    const auto left = testutil::sine(440, rate, n);
    const auto right = testutil::sine(330, rate, n);
    const Channels out = runOffline(rate, {left, right}, 1.5, 1.0);
    const size_t from = 8192, len = out[0].size() - 2 * from;
    EXPECT_NEAR(testutil::peakFrequency(out[0].data() + from, len, rate), 440.0, 1.0);
    EXPECT_NEAR(testutil::peakFrequency(out[1].data() + from, len, rate), 330.0, 1.0);
    EXPECT_GT(testutil::purityDb(out[0].data() + from, len, rate, 440.0), 65.0);
    EXPECT_GT(testutil::purityDb(out[1].data() + from, len, rate, 330.0), 65.0);
}

TEST(R3Offline, KeyFramesMoveEventsToTheirTargets)
{
    const size_t n = 4 * 44100;
    const std::vector<size_t> positions = {11025, 33075, 66150, 132300};
    const auto x = impulseTrain(n, positions);
    Engine e = makeEngine(rate, 1, 0, 1.5, 1.0);
    // First half second doubled; the rest shares what is left of 1.5 x n.
    const size_t keySource = 22050, keyTarget = 44100;
    e.stretcher->setKeyFrameMap({{0, 0}, {keySource, keyTarget}});
    const Channels out = runOffline(*e.stretcher, {x}, 256);
    const size_t total = size_t(std::llrint(1.5 * double(n)));
    ASSERT_EQ(out[0].size(), total);
    const double laterRatio = double(total - keyTarget) / double(n - keySource);
    for (size_t p : positions) {
        const double expected = p < keySource ? 2.0 * double(p)
            : double(keyTarget) + double(p - keySource) * laterRatio;
        const size_t half = size_t(0.1 * rate);
        const size_t found = peakIndex(out[0], size_t(expected) - half, size_t(expected) + half);
        EXPECT_NEAR(double(found), expected, 0.01 * rate) << "impulse at " << p;
    }
}

TEST(R3Offline, SampleRatesAcrossTheRangeWork)
{
    const double rates[] = {8000, 16000, 22050, 48000, 96000, 192000};
    for (double r : rates) {
        SCOPED_TRACE(r);
        const size_t n = size_t(r); // one second
        const double f = 440.0;
        const auto x = testutil::sine(f, r, n);
        Engine e = makeEngine(r, 1, 0, 1.25, 1.0);
        const Channels out = runOffline(*e.stretcher, {x});
        EXPECT_TRUE(e.logger->find("WARNING").empty());
        ASSERT_EQ(out[0].size(), size_t(std::llrint(double(n) * 1.25)));
        const size_t from = n / 5, len = out[0].size() - 2 * from;
        EXPECT_NEAR(testutil::peakFrequency(out[0].data() + from, len, r), f, 1.0);
        EXPECT_GT(testutil::purityDb(out[0].data() + from, len, r, f), 40.0);
    }
}

TEST(R3Offline, SmoothEventsKeepTheirTimesInBothWindowModes)
{
    // Slow tone bursts leave transient handling out of it: their energy
    // centroid shows where the engine places its frames.
    const size_t n = 4 * 44100;
    const std::vector<size_t> positions = {33075, 77175, 121275};
    std::vector<float> x(n, 0.f);
    for (size_t p : positions) {
        for (long i = -8000; i <= 8000; ++i) {
            const double g = std::exp(-0.5 * (i / 2000.0) * (i / 2000.0));
            x[size_t(long(p) + i)] += float(0.5 * g * std::sin(2.0 * M_PI * 600.0 * double(i) / rate));
        }
    }
    const struct { int options; double ratio; } cases[] = {
        {TS::OptionWindowShort, 2.0}, {TS::OptionWindowShort, 0.7},
        {TS::OptionWindowShort, 3.0}, {0, 2.0}, {0, 0.7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " ratio " << c.ratio);
        const Channels out = runOffline(rate, {x}, c.ratio, 1.0, c.options);
        for (size_t p : positions) {
            const double expected = double(p) * c.ratio;
            const size_t half = size_t(std::min(12000.0, expected - 1));
            double sum = 0.0, weighted = 0.0;
            for (size_t i = size_t(expected) - half; i < size_t(expected) + half; ++i) {
                const double e = double(out[0][i]) * out[0][i];
                sum += e;
                weighted += e * double(i);
            }
            EXPECT_NEAR(weighted / sum, expected, 0.003 * rate) << "burst at " << p;
        }
    }
}

TEST(R3Offline, ShortWindowModeStretchesToo)
{
    const auto x = testutil::sine(440, rate, 44100);
    Engine e = makeEngine(rate, 1, TS::OptionWindowShort, 1.5, 1.0);
    const Channels out = runOffline(*e.stretcher, {x});
    ASSERT_EQ(out[0].size(), size_t(66150));
    const size_t from = 8192, len = out[0].size() - 2 * from;
    EXPECT_NEAR(testutil::peakFrequency(out[0].data() + from, len, rate), 440.0, 1.0);
    EXPECT_GT(testutil::purityDb(out[0].data() + from, len, rate, 440.0), 50.0);
}

TEST(R3Offline, ResetGivesTheSameOutputAgain)
{
    const auto x = musicLike(30000, 5);
    Engine e = makeEngine(rate, 1, 0, 1.4, 1.1);
    const Channels first = runOffline(*e.stretcher, {x});
    e.stretcher->reset();
    const Channels second = runOffline(*e.stretcher, {x});
    ASSERT_EQ(first[0].size(), second[0].size());
    for (size_t i = 0; i < first[0].size(); ++i) ASSERT_EQ(first[0][i], second[0][i]) << i;
}
