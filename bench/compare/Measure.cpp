/*
 * Measures a stretched signal for tone purity, pitch and click quality. The tonal measures cut out
 * the steady part and leave the spectral work to testutil. The click measure works on the whole
 * signal: it predicts each inner click's position, finds the loudest sample nearby, then gathers
 * width, offset and energy around it. Sums are divided by the click count at the end.
 */
#include "Measure.h"

#include "SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace compare {

namespace {

const double kFloorDb = -120.0;

double energy(const std::vector<float> &x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

double ratioDb(double num, double den)
{
    if (den <= 0.0) return kFloorDb;
    // The tiny numerator keeps log10 away from zero, and the result is then lifted to the floor,
    // so silence reads -120 dB.
    return std::max(kFloorDb, 10.0 * std::log10(std::max(num, 1e-300) / den));
}

}

std::vector<float> steadyPart(const std::vector<float> &x)
{
    return std::vector<float>(x.begin() + std::ptrdiff_t(x.size() / 4), x.begin() + std::ptrdiff_t(3 * x.size() / 4));
}

double sinePurityDb(const std::vector<float> &x, double rate, double freq)
{
    const auto mid = steadyPart(x);
    return testutil::purityDb(mid.data(), mid.size(), rate, freq, 30.0);
}

double peakNear(const std::vector<float> &x, double rate, double expected)
{
    const auto mid = steadyPart(x);
    // Seven semitones, a factor of about 1.498: 440 Hz is searched from about 294 to 659 Hz, so an
    // octave error lies outside.
    const double fifth = std::pow(2.0, 7.0 / 12.0);
    return testutil::peakFrequency(mid.data(), mid.size(), rate, expected / fifth, expected * fifth);
}

ClickStats measureClicks(const std::vector<float> &x, double rate, double first, double period,
                         int count, double ratio)
{
    ClickStats s;
    double preEnergy = 0.0, clickEnergy = 0.0;
    // Half an output period in samples: ratio 2, period 0.25 s and 44100 Hz give 11025.
    const auto half = std::ptrdiff_t(ratio * period * rate / 2);
    const auto n = std::ptrdiff_t(x.size());
    // A count of 24 visits k = 1 to 22.
    for (int k = 1; k + 1 < count; ++k) {
        const auto expected = std::ptrdiff_t(std::lround(ratio * (first + k * period) * rate));
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, expected - half);
        const std::ptrdiff_t hi = std::min(n, expected + half);
        if (hi - lo < half) break; // output ends early
        std::ptrdiff_t peak = lo;
        for (std::ptrdiff_t i = lo; i < hi; ++i) {
            if (std::fabs(x[std::size_t(i)]) > std::fabs(x[std::size_t(peak)])) peak = i;
        }
        // The click's own window, centred on where it actually landed.
        const auto from = std::size_t(std::max<std::ptrdiff_t>(0, peak - half));
        const auto to = std::size_t(std::min(n, peak + half));
        const double total = energy(x, from, to);
        // A silent window is skipped and not counted, so a lost click does not lower the means.
        if (total <= 0.0) continue;
        double acc = 0.0;
        std::size_t t5 = from, t95 = from;
        bool seen5 = false;
        for (std::size_t i = from; i < to; ++i) {
            acc += double(x[i]) * x[i];
            // Width runs from the sample where the running energy reaches 5 % to the one where it
            // reaches 95 %, both included, so a lone impulse measures one sample.
            if (!seen5 && acc >= 0.05 * total) {
                t5 = i;
                seen5 = true;
            }
            if (acc >= 0.95 * total) {
                t95 = i;
                break;
            }
        }
        const auto ms = [rate](double v) { return std::ptrdiff_t(std::lround(v * rate / 1000.0)); };
        // The guard keeps the click's own first milliseconds out, should the
        // loudest sample land a little way into it.
        preEnergy += energy(x, std::size_t(std::max<std::ptrdiff_t>(0, peak - ms(50))),
                            std::size_t(std::max<std::ptrdiff_t>(0, peak - ms(5))));
        clickEnergy += total;
        s.widthMs += double(t95 - t5 + 1) / rate * 1000.0;
        // Signed: positive means the click landed late, and early and late clicks cancel in the
        // mean.
        s.offsetMs += double(peak - expected) / rate * 1000.0;
        ++s.clicks;
    }
    // With no clicks measured the fields stay 0, and nothing is divided by zero.
    if (s.clicks) {
        s.widthMs /= s.clicks;
        s.preEchoDb = ratioDb(preEnergy, clickEnergy);
        s.offsetMs /= s.clicks;
    }
    return s;
}

}
