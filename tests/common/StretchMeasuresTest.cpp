// The stretch measures against signals whose answers are known, so that a
// figure an engine test or the benchmark reports can be trusted.
#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testutil;

namespace {

const double kRate = 44100.0;
const double kSampleMs = 1000.0 / kRate;

std::size_t at(double seconds) { return std::size_t(std::lround(seconds * kRate)); }

// A click train whose clicks are each replaced by `shape` (shape[0] lands
// on the click), plus a copy of the click `echoMs` away at `echoGain`.
std::vector<float> shapedClicks(double seconds, const std::vector<float> &shape, double echoMs = 0, double echoGain = 0)
{
    const std::vector<float> train = clickTrain(kRate, seconds);
    std::vector<float> out(train.size(), 0.f);
    const auto echo = std::ptrdiff_t(std::lround(echoMs * kRate / 1000.0));
    for (std::size_t i = 0; i < train.size(); ++i) {
        if (train[i] == 0.f) continue;
        for (std::size_t j = 0; j < shape.size(); ++j) {
            out[i + j] += train[i] * shape[j];
            out[std::size_t(std::ptrdiff_t(i + j) + echo)] += float(echoGain * train[i] * shape[j]);
        }
    }
    return out;
}

// A voice: harmonics of a wavering 140 Hz under three formants, in
// syllables four times a second. Every harmonic's phase is turned by `turn`,
// which moves the waveform but not the spectrum.
std::vector<float> voice(double seconds, double turn = 0.0)
{
    const std::size_t harmonics = 50;
    std::vector<float> out(at(seconds));
    double cycle = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        cycle += 2.0 * M_PI * 140.0 * (1.0 + 0.03 * std::sin(2.0 * M_PI * 5.0 * t)) / kRate;
        const double syllable = std::pow(std::sin(M_PI * std::fmod(t * 4.0, 1.0)), 2.0);
        double v = 0.0;
        for (std::size_t k = 1; k <= harmonics; ++k) {
            const double f = 140.0 * double(k);
            double gain = 0.0;
            for (const double formant : {500.0, 1500.0, 2500.0}) gain += 1.0 / (1.0 + std::pow((f - formant) / 150.0, 2.0));
            v += (0.02 + gain) / double(k) * std::sin(double(k) * cycle + turn);
        }
        out[i] = float(0.3 * syllable * v);
    }
    return out;
}

// x delayed by lag samples: delayed(x, lag)[i + lag] = x[i].
std::vector<float> delayed(const std::vector<float> &x, long lag)
{
    if (lag < 0) return std::vector<float>(x.begin() - lag, x.end());
    std::vector<float> out(std::size_t(lag), 0.f);
    out.insert(out.end(), x.begin(), x.end());
    return out;
}

}

TEST(StretchMeasures, ClickTrainIsSingleSamplesFourPerSecond)
{
    const auto x = clickTrain(kRate, 6.0);
    EXPECT_EQ(clickTrainCount(6.0), 24);
    int nonzero = 0;
    for (float v : x) nonzero += v != 0.f;
    EXPECT_EQ(nonzero, 24);
    EXPECT_EQ(x[at(0.125)], 0.9f);
    EXPECT_EQ(x[at(5.875)], 0.9f);
}

TEST(StretchMeasures, CleanClicksHaveNoErrorOneSampleSpreadAndNoPreEcho)
{
    const auto m = measureClicks(clickTrain(kRate, 6.0), kRate, 24);
    EXPECT_EQ(m.peaks, 24);
    EXPECT_EQ(m.clicks, 24);
    EXPECT_EQ(m.countError, 0);
    EXPECT_NEAR(m.spreadMs, kSampleMs, 1e-9);
    EXPECT_EQ(m.preEchoDb, kPreEchoFloorDb);
    ASSERT_EQ(m.peakAt.size(), 24u);
    EXPECT_EQ(m.peakAt[3], at(0.875));
}

TEST(StretchMeasures, ClickCountsExtraAndMissingPeaks)
{
    // A copy 35 ms later at half the level is a peak of its own (30 %
    // threshold, 30 ms apart) but not a click; it holds 20 % of the energy,
    // so the central 80 % runs from the click to its copy.
    auto m = measureClicks(shapedClicks(6.0, {1.f}, 35.0, 0.5), kRate, 24);
    EXPECT_EQ(m.peaks, 48);
    EXPECT_EQ(m.countError, 24);
    EXPECT_EQ(m.clicks, 24);
    EXPECT_NEAR(m.spreadMs, 35.0 + kSampleMs, 0.03);

    // A copy 25 ms later is too close to count; one at 25 % of the level is
    // below the threshold.
    EXPECT_EQ(measureClicks(shapedClicks(6.0, {1.f}, 25.0, 0.9), kRate, 24).countError, 0);
    EXPECT_EQ(measureClicks(shapedClicks(6.0, {1.f}, 100.0, 0.25), kRate, 24).countError, 0);

    // Every fourth click missing.
    auto x = clickTrain(kRate, 6.0);
    for (int k = 0; k < 24; k += 4) x[at((k + 0.5) / 4.0)] = 0.f;
    m = measureClicks(x, kRate, 24);
    EXPECT_EQ(m.countError, -6);
    EXPECT_EQ(measureClicks(std::vector<float>(at(1.0), 0.f), kRate, 4).countError, -4);
}

TEST(StretchMeasures, SpreadOfADecayingClick)
{
    // Energy exp(-2t/tau): 10 % is reached at tau/2 ln(10/9), 90 % at
    // tau/2 ln 10, so the central 80 % lasts tau/2 ln 9.
    const double tau = 5.0;
    std::vector<float> shape(at(0.035));
    for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = float(std::exp(-double(i) * kSampleMs / tau));
    const auto m = measureClicks(shapedClicks(6.0, shape), kRate, 24);
    EXPECT_EQ(m.countError, 0);
    EXPECT_NEAR(m.spreadMs, tau / 2.0 * std::log(9.0), 2 * kSampleMs);
    EXPECT_EQ(m.preEchoDb, kPreEchoFloorDb);
}

TEST(StretchMeasures, PreEchoIsTheEnergyBeforeAgainstTheClick)
{
    // A copy 20 ms early at -6 dB (a quarter of the energy): pre-echo
    // 10 log 0.25, and it holds 20 % of the energy, so the spread runs from
    // it to the click.
    auto m = measureClicks(shapedClicks(6.0, {1.f}, -20.0, 0.5), kRate, 24);
    EXPECT_EQ(m.countError, 0);
    EXPECT_NEAR(m.preEchoDb, 10.0 * std::log10(0.25), 0.01);
    EXPECT_NEAR(m.spreadMs, 20.0 + kSampleMs, 0.03);
    // 1 ms early belongs to the click; a quiet copy 50 ms early lies
    // outside the window.
    EXPECT_EQ(measureClicks(shapedClicks(6.0, {1.f}, -1.0, 0.5), kRate, 24).preEchoDb, kPreEchoFloorDb);
    EXPECT_EQ(measureClicks(shapedClicks(6.0, {1.f}, -50.0, 0.1), kRate, 24).preEchoDb, kPreEchoFloorDb);
}

TEST(StretchMeasures, LogSpectralDistanceOfAGainIsTheGain)
{
    const auto a = noise(at(3.0), 7, 0.5);
    auto b = a;
    for (auto &v : b) v *= 2.f;
    const auto d = logSpectralDistance(a, b, kRate);
    EXPECT_EQ(d.lag, 0);
    EXPECT_NEAR(d.db, 20.0 * std::log10(2.0), 0.05);
    EXPECT_GT(d.frames, 200u);
    EXPECT_NEAR(logSpectralDistance(a, a, kRate).db, 0.0, 1e-9);
}

TEST(StretchMeasures, LogSpectralDistanceAlignsFirst)
{
    // b is a delayed by 1234 samples, at half the level: aligned, only the
    // gain remains; unaligned, the frames would differ wholly.
    const auto a = noise(at(3.0), 11, 0.5);
    std::vector<float> b(1234, 0.f);
    for (float v : a) b.push_back(0.5f * v);
    const auto d = logSpectralDistance(a, b, kRate);
    EXPECT_EQ(d.lag, 1234);
    EXPECT_NEAR(d.db, 20.0 * std::log10(2.0), 0.05);
    EXPECT_EQ(logSpectralDistance(b, a, kRate).lag, -1234);

    // Another noise: spectra differ by a Rayleigh-like spread of several dB.
    EXPECT_GT(logSpectralDistance(a, noise(at(3.0), 12, 0.5), kRate).db, 5.0);
}

TEST(StretchMeasures, LogSpectralDistanceCountsOnlyTheBandAndSoundingFrames)
{
    // A tone above 16 kHz added to b is outside the band; silence before
    // both adds frames at the floor that are left out.
    const auto sweep = logSweep(100.0, 8000.0, 2.0, kRate);
    std::vector<float> a(at(1.0), 0.f), b(at(1.0), 0.f);
    a.insert(a.end(), sweep.begin(), sweep.end());
    b.insert(b.end(), sweep.begin(), sweep.end());
    const auto high = sine(18000.0, kRate, b.size(), 0.5);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] += high[i];
    const auto d = logSpectralDistance(a, b, kRate);
    EXPECT_LT(d.db, 0.5);
    EXPECT_LT(d.frames, std::size_t(2.2 * kRate / 512));

    // Stereo: one channel 6 dB down, the other the same: the mean of 6 and 0.
    const auto n = noise(at(2.0), 3, 0.5);
    std::vector<float> half = n;
    for (auto &v : half) v *= 0.5f;
    const auto sd = logSpectralDistance(interleave(n, n), interleave(n, half), kRate, 2);
    EXPECT_NEAR(sd.db, 20.0 * std::log10(2.0) / 2.0, 0.05);
}

TEST(StretchMeasures, LogSpectralDistanceFindsTheLagWhereSpectraMatch)
{
    // A voice and a copy of it with every harmonic's phase turned, as a
    // stretch turns them: the spectra are the same, but the waveforms'
    // correlation peaks up to a millisecond off the true lag.
    const auto a = voice(3.0);
    for (const double turn : {0.0, M_PI / 2, M_PI}) {
        const auto turned = voice(3.0, turn);
        for (const long lag : {-441L, 1234L}) {
            SCOPED_TRACE(testing::Message() << "turn " << turn << ", lag " << lag);
            const auto b = delayed(turned, lag);
            const auto d = logSpectralDistance(a, b, kRate);
            EXPECT_EQ(d.lag, lag);
            EXPECT_LT(d.db, turn == M_PI / 2 ? 0.05 : 1e-3);
            EXPECT_EQ(d.db, logSpectralDistanceAt(a, b, kRate, 1, lag).db);
            const long correlated = bestLag(a, b, long(kRate));
            if (turn == 0.0) {
                EXPECT_EQ(correlated, lag);
            } else {
                EXPECT_GE(std::labs(correlated - lag), 20);
                EXPECT_GT(logSpectralDistanceAt(a, b, kRate, 1, correlated).db, d.db + 0.15);
            }
        }
    }
}

TEST(StretchMeasures, LogSpectralDistanceAlsoLooksInPlace)
{
    // A loud low line that comes back a beat late, over quiet broadband
    // sound that comes back in place: the correlation follows the loud
    // line, 1700 samples off (past the search's reach around it), while
    // the spectra match in place in all but the lowest few bins.
    const std::size_t n = at(3.0);
    std::vector<float> low = noise(n, 21, 0.9);
    for (int pass = 0; pass < 4; ++pass) {
        float y = 0.f;
        for (float &v : low) v = y += 0.02f * (v - y); // about 140 Hz
    }
    const auto high = noise(n, 22, 0.01);
    const long beat = 1700;
    const auto lateLow = delayed(low, beat);
    std::vector<float> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = low[i] + high[i];
        b[i] = lateLow[i] + high[i];
    }
    ASSERT_NEAR(double(bestLag(a, b, long(kRate))), double(beat), 5.0);
    const auto d = logSpectralDistance(a, b, kRate);
    EXPECT_LE(std::labs(d.lag), 2);
    EXPECT_LT(d.db, logSpectralDistanceAt(a, b, kRate, 1, beat).db - 3.0);
}

TEST(StretchMeasures, LogSpectralDistanceOfAFilteredCopyIsTheFilter)
{
    // b[n] = a[n] + 0.5 a[n - 1], 300 samples later: |H|^2 = 1.25 + cos w,
    // +3.5 dB at 0 Hz to -6 dB at Nyquist. No lag can align that away, and
    // the distance is the RMS of the response in dB over the band.
    const auto a = noise(at(3.0), 9, 0.3);
    std::vector<float> filtered(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) filtered[i] = a[i] + (i ? 0.5f * a[i - 1] : 0.f);
    const auto d = logSpectralDistance(a, delayed(filtered, 300), kRate);
    EXPECT_NEAR(double(d.lag), 300.0, 1.0);
    const auto lo = std::size_t(std::ceil(40.0 * 2048 / kRate)), hi = std::size_t(std::floor(16000.0 * 2048 / kRate));
    double sq = 0.0;
    for (std::size_t k = lo; k <= hi; ++k) {
        const double db = 10.0 * std::log10(1.25 + std::cos(2.0 * M_PI * double(k) / 2048.0));
        sq += db * db;
    }
    EXPECT_NEAR(d.db, std::sqrt(sq / double(hi - lo + 1)), 0.05);
    EXPECT_GT(d.db, 2.0);
}

TEST(StretchMeasures, LogSweepRunsExponentially)
{
    const auto x = logSweep(100.0, 8000.0, 4.0, kRate);
    ASSERT_EQ(x.size(), at(4.0));
    // Halfway an exponential sweep is at the geometric mean of its ends.
    const std::size_t mid = at(2.0) - 1024;
    EXPECT_NEAR(peakFrequency(x.data() + mid, 2048, kRate), std::sqrt(100.0 * 8000.0), 25.0);
    EXPECT_NEAR(peakFrequency(x.data() + at(3.0) - 1024, 2048, kRate), 100.0 * std::pow(80.0, 0.75), 60.0);
    EXPECT_EQ(x.front(), 0.f);
}

TEST(StretchMeasures, ImageInstabilityOfAWobblingPan)
{
    // Right follows left with a level difference of 2 sin(2 pi t / 1 s) dB:
    // standard deviation 2 / sqrt 2 in every band.
    const auto left = noise(at(8.0), 5, 0.5);
    std::vector<float> right(left.size()), still(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double t = double(i) / kRate;
        right[i] = float(left[i] * std::pow(10.0, 2.0 * std::sin(2.0 * 3.14159265358979 * t) / 20.0));
        still[i] = 0.3f * left[i];
    }
    EXPECT_NEAR(imageInstabilityDb(left, right, kRate), 2.0 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(imageInstabilityDb(interleave(left, still), kRate), 0.0, 1e-6);
    EXPECT_TRUE(std::isnan(imageInstabilityDb(std::vector<float>(at(1.0), 0.f), std::vector<float>(at(1.0), 0.f), kRate)));
}

TEST(StretchMeasures, SinePurityAndPeak)
{
    // White noise 40 dB below the tone; the noise inside the +-30 Hz band
    // is 60 / 22030 of it, far below the tolerance.
    std::vector<float> x = sine(440.0, kRate, at(4.0), 0.5);
    const auto n = noise(x.size(), 3, 0.5 / std::sqrt(2.0) * std::sqrt(3.0) * 0.01);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += n[i];
    EXPECT_NEAR(sinePurityDb(x, kRate, 440.0), 40.0, 0.5);
    EXPECT_GT(sinePurityDb(sine(440.0, kRate, at(4.0), 0.5), kRate, 440.0), 100.0);
    const double target = 220.0 * std::pow(2.0, 5.0 / 12.0);
    for (double c : {3.0, -100.0}) {
        const auto tone = harmonicTone(target * std::pow(2.0, c / 1200.0), kRate, at(4.0), 8, 0.5);
        EXPECT_NEAR(cents(peakNear(tone, kRate, target), target), c, 0.1);
    }
}
