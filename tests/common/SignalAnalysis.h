// Signal measurements for tests. Independent of the project's own DSP code,
// so that a fault there cannot hide itself in the measurement.
#pragma once
#include <complex>
#include <cstddef>
#include <vector>

namespace testutil {

// Generators (deterministic).
std::vector<float> sine(double freq, double sampleRate, std::size_t n,
                        double amplitude = 0.5, double phase = 0.0);
// Sum of harmonics 1..count of f0, amplitudes 1/k, scaled to peak <= amplitude.
std::vector<float> harmonicTone(double f0, double sampleRate, std::size_t n,
                                int count = 8, double amplitude = 0.5);
// Seeded white noise in [-amplitude, amplitude].
std::vector<float> noise(std::size_t n, unsigned seed, double amplitude = 0.5);

// Take one channel out of interleaved data.
std::vector<float> channel(const std::vector<float> &interleaved,
                           std::size_t channels, std::size_t which);

double rms(const float *x, std::size_t n);
inline double rms(const std::vector<float> &x) { return rms(x.data(), x.size()); }
double peakAbs(const float *x, std::size_t n);
double toDb(double ratio); // 20 log10, floored at -300

// Forward FFT in place; the size must be a power of two.
void fftInPlace(std::vector<std::complex<double>> &a);

// Hann-windowed power spectrum of x (zero-padded to a power of two >= n,
// and at least minSize). Bin k is at k * sampleRate / size.
struct Spectrum {
    std::vector<double> power;
    std::size_t size = 0;      // FFT size
    double sampleRate = 0;
    double binHz() const { return sampleRate / double(size); }
};
Spectrum powerSpectrum(const float *x, std::size_t n, double sampleRate,
                       std::size_t minSize = 0);

// Level in dB of each octave of x[0, n) from lowest Hz up while the octave
// starts below limit Hz: mean power per sample, as rms would give it for
// the octave alone.
std::vector<double> octaveLevelsDb(const float *x, std::size_t n, double sampleRate,
                                   double lowest, double limit);

// Frequency of the strongest component between fmin and fmax, refined by
// parabolic interpolation of the log power around the peak bin.
double peakFrequency(const float *x, std::size_t n, double sampleRate,
                     double fmin = 20.0, double fmax = 1e9);
inline double peakFrequency(const std::vector<float> &x, double sampleRate,
                            double fmin = 20.0, double fmax = 1e9) {
    return peakFrequency(x.data(), x.size(), sampleRate, fmin, fmax);
}

// What a listener hears of a recording of one sine tone that may have gaps
// (a device that fell behind): where it sounds, and its frequency measured
// from the zero crossings of every stretch that sounds without a break.
struct Sounding {
    long first = -1;          // first sample above the threshold, -1 if none
    long last = -1;           // last sample above the threshold
    double pitchHz = 0.0;     // median frequency of the unbroken stretches
    int runs = 0;             // unbroken stretches of at least 30 ms
    int gaps = 0;             // silent stretches (>= 10 ms) between first and last
};
Sounding analyseSounding(const std::vector<float> &x, double sampleRate,
                         double threshold = 0.05);

// Energy within +-halfWidthHz of freq against the energy elsewhere (above
// 20 Hz), in dB: how far everything that is not the tone lies below it.
double purityDb(const float *x, std::size_t n, double sampleRate,
                double freq, double halfWidthHz = 30.0);

// Difference between two frequencies in cents.
double cents(double measured, double target);

}
