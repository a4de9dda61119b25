// How good a stretch is: the measures the engines' tests and the side-by-side
// benchmark share, so that a figure in a test and in the benchmark table
// means the same thing. They work on signals in memory; like
// SignalAnalysis.h they share no code with the stretcher they judge.
#pragma once
#include <cstddef>
#include <vector>

namespace testutil {

// Signals the measures are defined on.

// Single-sample impulses of `amplitude`, `perSecond` of them, the first half
// a period in; as many as fit whole periods into `seconds`.
std::vector<float> clickTrain(double sampleRate, double seconds, double perSecond = 4.0,
                              double amplitude = 0.9);
int clickTrainCount(double seconds, double perSecond = 4.0);

// Sine sweeping exponentially from f0 to f1 over the whole length, with 10 ms
// fades so its ends make no clicks of their own.
std::vector<float> logSweep(double f0, double f1, double seconds, double sampleRate,
                            double amplitude = 0.5);

// Adds a mono part into interleaved stereo at pan -1 (left) .. 1 (right),
// at constant power; the far channel also hears it up to 0.6 ms later,
// which is what makes the image wide.
void addPanned(std::vector<float> &stereo, const std::vector<float> &part, double pan, double gain,
               double sampleRate);
// Nine tones with vibrato, 80 Hz..12 kHz, each in its own octave band and
// place, each with a new attack every 0.5 s; interleaved stereo. Every
// band's level difference holds still in it, so what moves in a stretch of
// it is the stretcher's doing.
std::vector<float> pannedTones(double sampleRate, double seconds = 8.0);

// Interleaves two channels of equal length.
std::vector<float> interleave(const std::vector<float> &left, const std::vector<float> &right);
// The average of the channels of interleaved data.
std::vector<float> mixDown(const std::vector<float> &interleaved, std::size_t channels);

// Transients, on a click train's stretched output (mono).
//
// Peaks are local maxima of the 1 ms RMS envelope above 30 % of its highest
// value, at least 30 ms apart (the louder wins). A click's peak is the
// loudest sample under a peak of the envelope that is also the loudest
// envelope within +-40 ms, so an echo of a click counts as a peak but not as
// a click of its own.
struct ClickMeasures {
    int peaks = 0;           // peaks found
    int clicks = 0;          // of them, the loudest within +-40 ms
    int countError = 0;      // peaks - expected
    double spreadMs = 0;     // median over clicks: ms holding the central 80 % of the energy within +-40 ms of the peak
    double preEchoDb = 0;    // median over clicks: energy 40..2 ms before the peak over energy from 2 ms before to 40 ms after
    std::vector<std::size_t> peakAt; // sample index of each click's peak
};
const double kPreEchoFloorDb = -120.0;
ClickMeasures measureClicks(const std::vector<float> &mono, double sampleRate, int expectedClicks);

// Log-spectral distance in dB: 2048-point Hann power spectra, hop 512, each
// bin floored 60 dB below the highest bin of either signal; per frame the
// RMS over 40 Hz..16 kHz of the dB difference, averaged over the frames
// where either signal sounds above the floor. Only the overlap of a and b
// shifted by the lag is compared. Multichannel: interleaved, averaged over
// channels.
struct SpectralDistance {
    double db = 0;
    long lag = 0;            // samples b lags behind a
    std::size_t frames = 0;  // frames compared
};
// At a given lag: a[i] against b[i + lag].
SpectralDistance logSpectralDistanceAt(const std::vector<float> &a, const std::vector<float> &b,
                                       double sampleRate, std::size_t channels, long lag);
// At the best lag: first the one (within +-maxLagSeconds) that best
// correlates b with a, on the mix; then, within +-kLagSearchSeconds of it
// and of lag 0, the one that gives the least distance (steps of 32, 8, 2,
// 1 samples).
const double kLagSearchSeconds = 0.025;
SpectralDistance logSpectralDistance(const std::vector<float> &a, const std::vector<float> &b,
                                     double sampleRate, std::size_t channels = 1, double maxLagSeconds = 1.0);

// Lag in samples (within +-maxLag) at which b best matches a: b[i + lag] ~ a[i].
long bestLag(const std::vector<float> &a, const std::vector<float> &b, long maxLag);

// Stereo image instability in dB: in each octave band (centres 63 Hz..16 kHz)
// and each 2048-point Hann frame (hop 512) the inter-channel level
// difference; its standard deviation over the frames where the band sounds
// (within 40 dB of its loudest frame), averaged over the bands that sound in
// at least 8 frames. NaN if none does.
double imageInstabilityDb(const std::vector<float> &left, const std::vector<float> &right, double sampleRate);
double imageInstabilityDb(const std::vector<float> &stereoInterleaved, double sampleRate);

// Tones.

// Middle half of a signal: away from the start-up and tail of a stretcher.
std::vector<float> steadyPart(const std::vector<float> &x);
// Energy within +-30 Hz of freq against all other energy above 20 Hz, in dB,
// over the steady part.
double sinePurityDb(const std::vector<float> &x, double sampleRate, double freq);
// Strongest spectral peak of the steady part within a fifth either side of
// the expected frequency, interpolated.
double peakNear(const std::vector<float> &x, double sampleRate, double expected);

}
