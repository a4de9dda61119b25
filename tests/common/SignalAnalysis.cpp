/*
 * Builds repeatable test signals and measures recorded ones, in double precision. The spectral
 * measures share one path: powerSpectrum windows and pads the input, fftInPlace transforms it, and
 * octaveLevelsDb, peakFrequency and purityDb then read its bins. analyseSounding stays in the time
 * domain, finding the sounding cells with peakAbs and timing zero crossings inside them. No
 * function keeps state between calls, so they may be called in any order.
 */
#include "SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace testutil {

namespace {

const double kPi = 3.14159265358979323846;

}

// Reorders the input by bit-reversed index, then joins short transforms into longer ones in place.
// Both halves rely on n being a power of two, since the butterflies would otherwise reach past the
// end; sizes 0 and 1 come back unchanged. The result is not scaled, so callers divide by the size
// where the level matters.
void fftInPlace(std::vector<std::complex<double>> &a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        // Adds one to j from the top bit downwards, which keeps j equal to i with its bits
        // reversed: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7.
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping when i < j handles a pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * kPi / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            // Products written out: std::complex's operator* checks for
            // infinities in a library call, which made long transforms slow.
            double wr = 1.0, wi = 0.0;
            for (std::size_t j = 0; j < len / 2; ++j) {
                const auto u = a[i + j];
                const auto b = a[i + j + len / 2];
                const std::complex<double> v(b.real() * wr - b.imag() * wi, b.real() * wi + b.imag() * wr);
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                // t holds the new real part because the next line still needs the old wr.
                const double t = wr * wl.real() - wi * wl.imag();
                wi = wr * wl.imag() + wi * wl.real();
                wr = t;
            }
        }
    }
}

std::vector<float> sine(double freq, double sampleRate, std::size_t n,
                        double amplitude, double phase)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The phase comes from the index rather than a running sum, so rounding does not build up
        // over long signals.
        out[i] = float(amplitude * std::sin(2.0 * kPi * freq * double(i) / sampleRate + phase));
    }
    return out;
}

std::vector<float> harmonicTone(double f0, double sampleRate, std::size_t n,
                                int count, double amplitude)
{
    std::vector<double> acc(n, 0.0);
    double norm = 0.0;
    for (int k = 1; k <= count; ++k) {
        // Harmonics from half the sample rate up would alias, so they are left out of both the sum
        // and norm. For f0 = 10000 at 48000 Hz, k = 3 stops the loop and norm is 1 + 1/2 = 1.5.
        if (f0 * k >= sampleRate / 2) break;
        norm += 1.0 / k;
        for (std::size_t i = 0; i < n; ++i) {
            acc[i] += std::sin(2.0 * kPi * f0 * k * double(i) / sampleRate) / k;
        }
    }
    std::vector<float> out(n);
    // norm is the sum of the amplitudes used, which bounds the peak. It is a divisor, so at least
    // one harmonic has to fit below half the rate.
    for (std::size_t i = 0; i < n; ++i) out[i] = float(amplitude * acc[i] / norm);
    return out;
}

std::vector<float> noise(std::size_t n, unsigned seed, double amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<float> out(n);
    for (auto &v : out) v = float(d(rng));
    return out;
}

std::vector<float> channel(const std::vector<float> &interleaved,
                           std::size_t channels, std::size_t which)
{
    std::vector<float> out;
    if (channels == 0) return out;
    out.reserve(interleaved.size() / channels);
    // An incomplete last frame still gives its samples: five values in two channels yield three
    // for channel 0 and two for channel 1.
    for (std::size_t i = which; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

double rms(const float *x, std::size_t n)
{
    if (n == 0) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(n));
}

double peakAbs(const float *x, std::size_t n)
{
    double p = 0.0;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(double(x[i])));
    return p;
}

double toDb(double ratio)
{
    // A ratio of 1e-15 is exactly -300 dB, so the floor joins the curve without a step and also
    // covers zero.
    if (ratio <= 1e-15) return -300.0;
    return 20.0 * std::log10(ratio);
}

Spectrum powerSpectrum(const float *x, std::size_t n, double sampleRate, std::size_t minSize)
{
    std::size_t size = 1;
    while (size < n || size < minSize) size <<= 1;
    std::vector<std::complex<double>> buf(size);
    for (std::size_t i = 0; i < n; ++i) {
        // The window spans the n real samples, not the padded size, so the signal fades to zero
        // before the padding starts.
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n));
        buf[i] = double(x[i]) * w;
    }
    fftInPlace(buf);
    Spectrum s;
    s.size = size;
    s.sampleRate = sampleRate;
    // For real input the upper half mirrors the lower, so bins 0 to size / 2 inclusive hold
    // everything.
    s.power.resize(size / 2 + 1);
    for (std::size_t k = 0; k <= size / 2; ++k) s.power[k] = std::norm(buf[k]);
    return s;
}

std::vector<double> octaveLevelsDb(const float *x, std::size_t n, double sampleRate,
                                   double lowest, double limit)
{
    const Spectrum spectrum = powerSpectrum(x, n, sampleRate);
    std::vector<double> db;
    // lowest must be positive, as doubling zero would never reach limit. The bands are half-open,
    // so a bin on a boundary counts in the upper octave alone.
    for (double lo = lowest; lo < limit; lo *= 2.0) {
        double sum = 0.0;
        for (std::size_t k = 0; k < spectrum.power.size(); ++k) {
            const double f = double(k) * spectrum.binHz();
            if (f >= lo && f < 2.0 * lo) sum += spectrum.power[k];
        }
        // An octave without energy comes out as minus infinity.
        db.push_back(10.0 * std::log10(sum / (double(n) * double(spectrum.size))));
    }
    return db;
}

double peakFrequency(const float *x, std::size_t n, double sampleRate, double fmin, double fmax)
{
    if (n < 4) return 0.0;
    // Padding to at least four times n spaces the bins more finely, which gives the parabola below
    // points close to the true peak.
    const Spectrum s = powerSpectrum(x, n, sampleRate, 4 * n);
    const double bin = s.binHz();
    std::size_t lo = std::size_t(std::max(1.0, std::floor(fmin / bin)));
    // The range stays within 1 and the last bin but one, so best - 1 and best + 1 exist.
    std::size_t hi = std::min(s.power.size() - 2, std::size_t(std::ceil(fmax / bin)));
    if (lo >= hi) return 0.0;
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k) if (s.power[k] > s.power[best]) best = k;
    // The tiny offset keeps the logarithm finite for empty bins.
    const double a = std::log(s.power[best - 1] + 1e-300);
    const double b = std::log(s.power[best] + 1e-300);
    const double c = std::log(s.power[best + 1] + 1e-300);
    const double den = a - 2 * b + c;
    // Vertex of the parabola through the three log powers, in bins from best. With a = 1, b = 3, c
    // = 2, den is -3 and delta is 1/6, towards the stronger neighbour. Three points in a line give
    // den = 0 and no shift.
    const double delta = den != 0.0 ? 0.5 * (a - c) / den : 0.0;
    return (double(best) + delta) * bin;
}

Sounding analyseSounding(const std::vector<float> &x, double sampleRate, double threshold)
{
    Sounding r;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            if (r.first < 0) r.first = long(i);
            r.last = long(i);
        }
    }
    if (r.first < 0) return r;

    // 10 ms cells: a cell sounds when its peak passes the threshold.
    const std::size_t cell = std::max<std::size_t>(1, std::size_t(sampleRate / 100.0));
    std::vector<bool> sounds;
    // Cells are counted from the first loud sample; a part cell at the end is left out.
    for (std::size_t at = std::size_t(r.first); at + cell <= std::size_t(r.last) + 1; at += cell) {
        sounds.push_back(peakAbs(x.data() + at, cell) > threshold);
    }

    std::vector<double> pitches;
    std::size_t c = 0;
    while (c < sounds.size()) {
        if (!sounds[c]) {
            // Counted at the first silent cell after a sounding one, so a long gap counts once.
            if (c > 0 && sounds[c - 1]) ++r.gaps;
            ++c;
            continue;
        }
        std::size_t end = c;
        while (end < sounds.size() && sounds[end]) ++end;
        // Three cells leave at least one whole cell after both end cells are trimmed.
        if (end - c >= 3) {
            // Upward zero crossings, placed between samples by linear
            // interpolation; the cells at the run's ends may be fading.
            const std::size_t from = std::size_t(r.first) + (c + 1) * cell;
            const std::size_t to = std::size_t(r.first) + (end - 1) * cell;
            double firstCrossing = -1.0, lastCrossing = -1.0;
            int crossings = 0;
            for (std::size_t i = from + 1; i < to; ++i) {
                if (x[i - 1] < 0.f && x[i] >= 0.f) {
                    // Samples of -0.1 and 0.3 place the crossing a quarter of the way from i - 1
                    // to i.
                    const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
                    if (firstCrossing < 0) firstCrossing = t;
                    lastCrossing = t;
                    ++crossings;
                }
            }
            if (crossings >= 3) {
                // Crossings enclose one period fewer than their number: three of them spanning 96
                // samples at 48000 Hz give 2 * 48000 / 96 = 1000 Hz.
                pitches.push_back(double(crossings - 1) * sampleRate / (lastCrossing - firstCrossing));
                ++r.runs;
            }
        }
        c = end;
    }
    if (!pitches.empty()) {
        // With an even number of runs this takes the upper of the two middle values.
        std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
        r.pitchHz = pitches[pitches.size() / 2];
    }
    return r;
}

double purityDb(const float *x, std::size_t n, double sampleRate, double freq, double halfWidthHz)
{
    const Spectrum s = powerSpectrum(x, n, sampleRate);
    const double bin = s.binHz();
    double in = 0.0, out = 0.0;
    for (std::size_t k = 0; k < s.power.size(); ++k) {
        const double f = double(k) * bin;
        if (f < 20.0) continue;
        if (std::fabs(f - freq) <= halfWidthHz) in += s.power[k];
        else out += s.power[k];
    }
    // Nothing outside the band gives a fixed 300 dB instead of a division by zero. Complete
    // silence ends here too.
    if (out <= 0.0) return 300.0;
    return 10.0 * std::log10(in / out);
}

double cents(double measured, double target)
{
    // Positive when measured is the higher: 440 against 220 gives 1200.
    return 1200.0 * std::log2(measured / target);
}

}
