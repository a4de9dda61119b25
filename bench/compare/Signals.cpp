/*
 * Generates the comparison's input signals at kRate. The simple ones wrap testutil generators as
 * Audio, while the music is synthesised here: chord voices and drum and bass layers are rendered
 * in mono, panned into one stereo buffer and scaled to a common peak. The instrument helpers add
 * into their layer, so overlapping tails sum, and they stop at the layer's end.
 */
#include "Signals.h"

#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace compare {

namespace {

const double kPi = 3.14159265358979323846;
const double kBeat = 0.5; // 120 bpm
const double kBar = 4 * kBeat;

Audio monoAudio(std::vector<float> x)
{
    Audio a;
    a.rate = kRate;
    a.channels = 1;
    a.samples = std::move(x);
    return a;
}

// Equal temperament from note 69 at 440 Hz; note 57, twelve semitones lower, gives 220 Hz.
double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

void addKick(std::vector<float> &x, std::size_t at)
{
    double phase = 0.0;
    const std::size_t n = std::size_t(0.4 * kRate);
    for (std::size_t i = 0; i < n && at + i < x.size(); ++i) {
        const double t = double(i) / kRate;
        // The pitch falls from 120 Hz towards 45 Hz. Adding up phase sample by sample keeps the
        // sine continuous while its frequency moves.
        phase += 2 * kPi * (45.0 + 75.0 * std::exp(-t / 0.04)) / kRate;
        x[at + i] += float(std::sin(phase) * std::exp(-t / 0.15));
    }
}

void addSnare(std::vector<float> &x, std::size_t at, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    const std::size_t n = std::size_t(0.3 * kRate);
    for (std::size_t i = 0; i < n && at + i < x.size(); ++i) {
        const double t = double(i) / kRate;
        // Noise and a 190 Hz body, each with its own decay. One random number is drawn per sample
        // written, so the length also affects what later hits draw from the shared generator.
        x[at + i] += float(0.6 * d(rng) * std::exp(-t / 0.06) + 0.5 * std::sin(2 * kPi * 190.0 * t) * std::exp(-t / 0.05));
    }
}

void addHat(std::vector<float> &x, std::size_t at, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    const std::size_t n = std::size_t(0.08 * kRate);
    double prev = 0.0;
    for (std::size_t i = 0; i < n && at + i < x.size(); ++i) {
        const double v = d(rng);
        x[at + i] += float((v - prev) * std::exp(-double(i) / kRate / 0.015)); // differenced: bright
        prev = v;
    }
}

void addBass(std::vector<float> &x, std::size_t at, double hz)
{
    const std::size_t n = std::size_t(kBeat * kRate);
    for (std::size_t i = 0; i < n && at + i < x.size(); ++i) {
        const double t = double(i) / kRate;
        // The 3 ms ramp starts the note from zero, avoiding a step at its onset.
        const double env = std::exp(-t / 0.3) * std::min(1.0, t / 0.003);
        x[at + i] += float(env * (std::sin(2 * kPi * hz * t) + 0.4 * std::sin(4 * kPi * hz * t)));
    }
}

// One chord voice over the whole signal: phase runs on across note changes,
// each bar's note has its own attack and release.
std::vector<float> chordVoice(std::size_t frames, const std::vector<int> &notes, bool vibrato, int index)
{
    std::vector<float> out(frames);
    std::vector<double> phase(6, 0.0);
    // Voices 0 to 3 wobble at 5.2, 5.6, 6.0 and 6.4 Hz, so they do not move in step. Without
    // vibrato the depth is 0 and the pitch factor is exactly 1.
    const double vibHz = 5.2 + 0.4 * index, vibCents = vibrato ? 15.0 : 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const auto bar = std::size_t(t / kBar);
        const double inBar = t - double(bar) * kBar;
        // A 20 ms attack, a decay towards 60 % and a 50 ms release that reaches zero at the bar
        // line, where the note changes.
        const double env = std::min(1.0, inBar / 0.02) * (0.6 + 0.4 * std::exp(-inBar / 0.3)) *
                           std::min(1.0, (kBar - inBar) / 0.05);
        const double f0 = midiHz(notes[bar % notes.size()]) *
                          std::pow(2.0, vibCents / 1200.0 * std::sin(2 * kPi * vibHz * t + index));
        double s = 0.0;
        for (int k = 1; k <= 6; ++k) {
            // Partials at or above half the sample rate would alias, so they are left out.
            if (f0 * k >= kRate / 2.0) break;
            // Wrapping keeps the phase small, so precision does not drop over a long signal.
            phase[k - 1] = std::fmod(phase[k - 1] + 2 * kPi * f0 * k / kRate, 2 * kPi);
            s += std::sin(phase[k - 1]) / std::pow(k, 1.3);
        }
        out[i] = float(env * s);
    }
    return out;
}

}

Audio sineSignal() { return monoAudio(testutil::sine(kSineHz, kRate, 8 * kRate, 0.5)); }

Audio harmonicSignal() { return monoAudio(testutil::harmonicTone(kHarmonicHz, kRate, 6 * kRate, 8, 0.5)); }

Audio pannedSignal()
{
    Audio a;
    a.rate = kRate;
    a.channels = 2;
    a.samples = testutil::pannedTones(kRate);
    return a;
}

Audio sweepSignal() { return monoAudio(testutil::logSweep(100.0, 8000.0, 6.0, kRate)); }

Audio shortSignal() { return monoAudio(testutil::sine(kSineHz, kRate, 14, 0.5)); }

Audio clickSignal() { return monoAudio(testutil::clickTrain(kRate, kClickSeconds)); }

Audio musicSignal(double seconds, bool vibrato)
{
    const auto frames = std::size_t(seconds * kRate);
    // A, F#m, D, E, one chord per bar.
    const std::vector<std::vector<int>> chords = {
        {57, 61, 64, 69}, {54, 57, 61, 66}, {50, 54, 57, 62}, {52, 56, 59, 64}};
    const std::vector<int> roots = {45, 42, 38, 40};
    const double voicePan[] = {-0.7, -0.25, 0.25, 0.7};

    Audio a;
    a.rate = kRate;
    a.channels = 2;
    a.samples.assign(frames * 2, 0.f);
    for (int v = 0; v < 4; ++v) {
        std::vector<int> notes;
        // Turns chords into voices: voice 0 gets the lowest notes, 57, 54, 50 and 52.
        for (const auto &c : chords) notes.push_back(c[std::size_t(v)]);
        testutil::addPanned(a.samples, chordVoice(frames, notes, vibrato, v), voicePan[v], 0.12, kRate);
    }

    std::vector<float> kick(frames), snare(frames), hat(frames), bass(frames);
    // The fixed seed makes the noise repeatable. Snare and hat share this generator, so changing
    // the order of their calls changes both sounds.
    std::mt19937 rng(11);
    const int beats = int(seconds / kBeat);
    for (int b = 0; b < beats; ++b) {
        const auto at = std::size_t(std::lround(b * kBeat * kRate));
        // Kick on the first and third beats of a bar, snare on the second and fourth.
        if (b % 2 == 0) addKick(kick, at);
        else addSnare(snare, at, rng);
        addHat(hat, at, rng);
        // The off-beat hat, half a beat or 11025 samples later.
        addHat(hat, at + std::size_t(kBeat / 2 * kRate), rng);
        // Four beats per root, in step with the chords; the sequence repeats after 16 beats, so an
        // 8 s signal holds it exactly once.
        addBass(bass, at, midiHz(roots[std::size_t(b / 4) % roots.size()]));
    }
    testutil::addPanned(a.samples, kick, 0.0, 0.7, kRate);
    testutil::addPanned(a.samples, bass, 0.0, 0.3, kRate);
    testutil::addPanned(a.samples, snare, -0.2, 0.35, kRate);
    testutil::addPanned(a.samples, hat, 0.45, 0.15, kRate);

    double peak = 0.0;
    for (float s : a.samples) peak = std::max(peak, double(std::fabs(s)));
    // Brings the loudest sample to 0.8, leaving headroom; an all-zero signal is left alone, as it
    // would divide by zero.
    if (peak > 0) for (auto &s : a.samples) s = float(s * 0.8 / peak);
    return a;
}

}
