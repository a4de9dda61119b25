/*
 * Synthesises the benchmark signals sample by sample as interleaved stereo floats and passes such
 * buffers on to encoders. The band is mixed from wavetable voices for the pitched notes, a swept
 * sine for the kick and one noise stream shared by snare and hat, triggered on a grid of eighth
 * notes. A second pass then scales the mix to a peak of 0.8, so the whole signal has to be in
 * memory before it can be written. The pseudo-random sources start from fixed constants, which
 * makes the material repeatable.
 */
#include "Programme.h"

#include "MediaFixtures.h"

#include "zmaudiostream/AudioWriteStreamFactory.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace playbench {

namespace {

constexpr double pi = 3.14159265358979323846;

// One period of a bright, saw-like waveform; read by phase so that each
// voice costs a table look-up rather than a sum of sines per sample.
class Wavetable
{
public:
    Wavetable() : m_table(size + 1)
    {
        double peak = 0.0;
        std::vector<double> t(size);
        for (int i = 0; i < size; ++i) {
            double x = 0.0;
            // Ten harmonics at amplitude 1/k. The highest note musicLike plays is 81, 880 Hz, so
            // its top partial is 8800 Hz, below the 22050 Hz limit of a 44100 Hz rate.
            for (int k = 1; k <= 10; ++k) x += std::sin(2.0 * pi * k * i / size) / k;
            t[size_t(i)] = x;
            peak = std::max(peak, std::fabs(x));
        }
        for (int i = 0; i < size; ++i) m_table[size_t(i)] = float(t[size_t(i)] / peak);
        // The extra entry repeats the first, so interpolation at the last index, 4095, blends
        // towards the start of the period without a wrap test.
        m_table[size] = m_table[0];
    }

    // Linear interpolation between neighbouring entries: phase 0.0001 gives p = 0.4096, so i = 0
    // and f = 0.4096. A phase of exactly 1 would give i = 4096 and read past the guard entry, so
    // the caller has to wrap it first.
    float at(double phase) const // phase in [0, 1)
    {
        const double p = phase * size;
        const int i = int(p);
        const float f = float(p - i);
        return m_table[size_t(i)] + f * (m_table[size_t(i) + 1] - m_table[size_t(i)]);
    }

private:
    static constexpr int size = 4096;
    std::vector<float> m_table;
};

// Equal temperament around note 69 at 440 Hz: note 57 gives 220 Hz and note 81 gives 880 Hz.
double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A retriggerable note: phase, a short linear attack against clicks and an
// exponential decay applied by multiplication.
struct Voice {
    double phase = 0.0;
    double increment = 0.0;
    float level = 0.f;
    float decay = 1.f;
    int age = 0;

    // Restarts level and attack but leaves the phase where it stands. The decay factor brings the
    // level to 1/e after decaySeconds: 0.6 s at 44100 Hz means 26460 multiplications.
    void trigger(double hz, double decaySeconds, int rate)
    {
        increment = hz / rate;
        level = 1.f;
        decay = float(std::exp(-1.0 / (decaySeconds * rate)));
        age = 0;
    }

    float next(const Wavetable &table)
    {
        // The ramp starts at 0 on the trigger sample and reaches 1 after 64 samples, about 1.5 ms
        // at 44100 Hz.
        const float attack = std::min(1.f, float(age++) / 64.f);
        const float out = table.at(phase) * level * attack;
        level *= decay;
        phase += increment;
        // One subtraction is enough to wrap as long as the frequency stays below the sample rate,
        // which keeps the increment under 1.
        if (phase >= 1.0) phase -= 1.0;
        return out;
    }
};

class Noise
{
public:
    float next()
    {
        // A linear congruential generator that relies on unsigned overflow to wrap modulo 2^64.
        // The upper 32 bits are used because the low bits of such a generator repeat after short
        // periods.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return float(int32_t(m_state >> 32)) / 2147483648.f;
    }

private:
    uint64_t m_state = 0x9e3779b97f4a7c15ull;
};

}

std::vector<float> musicLike(double seconds, int rate)
{
    const size_t frames = size_t(seconds * rate);
    std::vector<float> out(frames * 2);

    // A major: I - V - vi - IV, one chord per bar of four beats.
    static const int chords[4][3] = {{57, 61, 64}, {56, 59, 64}, {54, 57, 61}, {57, 62, 66}};
    static const int bass[4] = {45, 40, 42, 38};
    static const int scale[8] = {69, 71, 73, 74, 76, 78, 80, 81};

    const Wavetable table;
    Noise noise;
    Voice chordVoices[3], bassVoice, melody;
    float kickLevel = 0.f, kickPhase = 0.f, snareLevel = 0.f, hatLevel = 0.f, hatPrev = 0.f;
    const float kickDecay = float(std::exp(-1.0 / (0.12 * rate)));
    const float snareDecay = float(std::exp(-1.0 / (0.06 * rate)));
    const float hatDecay = float(std::exp(-1.0 / (0.02 * rate)));
    int kickAge = 0;
    uint32_t melodyChoice = 12345;

    // Integer division, 11025 frames at 44100 Hz. The rate must be at least 4, since this is the
    // divisor of the grid test below.
    const size_t eighth = size_t(rate / 4); // 120 BPM: a beat is half a second
    for (size_t i = 0; i < frames; ++i) {
        if (i % eighth == 0) {
            // Frame 99225 is slot 9: the second eighth of the second bar, so inBar is 1 and chord
            // is 1. The progression repeats every 32 slots, or 8 seconds.
            const size_t slot = i / eighth;
            const size_t inBar = slot % 8;
            const int chord = int((slot / 8) % 4);
            melodyChoice = melodyChoice * 1103515245u + 12345u;
            melody.trigger(midiHz(scale[(melodyChoice >> 16) % 8]), 0.15, rate);
            hatLevel = 1.f;
            // Even slots fall on the beat, so chords and bass sound four times a bar while melody
            // and hat restart on every eighth.
            if (inBar % 2 == 0) {
                for (int v = 0; v < 3; ++v) chordVoices[v].trigger(midiHz(chords[chord][v]), 0.6, rate);
                bassVoice.trigger(midiHz(bass[chord]), 0.4, rate);
            }
            if (inBar == 0 || inBar == 4) { kickLevel = 1.f; kickAge = 0; }
            if (inBar == 2 || inBar == 6) snareLevel = 1.f;
        }

        // Kick: a sine falling from 120 to 45 Hz.
        const float t = float(kickAge++) / float(rate);
        const float kickHz = 45.f + 75.f * std::exp(-t / 0.03f);
        // Adding up the momentary frequency keeps the sine continuous while its pitch falls.
        kickPhase += kickHz / float(rate);
        if (kickPhase >= 1.f) kickPhase -= 1.f;
        const float kick = std::sin(2.f * float(pi) * kickPhase) * kickLevel;
        kickLevel *= kickDecay;

        const float n = noise.next();
        const float snare = n * snareLevel;
        snareLevel *= snareDecay;
        const float hat = (n - hatPrev) * 0.5f * hatLevel; // first difference: mostly highs
        hatPrev = n;
        hatLevel *= hatDecay;

        float chordL = 0.f, chordR = 0.f;
        for (int v = 0; v < 3; ++v) {
            const float x = chordVoices[v].next(table);
            // The three voices get 0.25, 0.5 and 0.75, the share of each that goes to the right
            // channel.
            const float pan = 0.25f + 0.25f * float(v); // spread left to right
            chordL += x * (1.f - pan);
            chordR += x * pan;
        }
        const float b = bassVoice.next(table);
        const float m = melody.next(table);

        const float centre = 0.22f * b + 0.3f * kick + 0.12f * snare;
        out[2 * i] = centre + 0.12f * chordL + 0.06f * m + 0.06f * hat;
        out[2 * i + 1] = centre + 0.12f * chordR + 0.12f * m + 0.03f * hat;
    }

    float peak = 0.f;
    for (float x : out) peak = std::max(peak, std::fabs(x));
    // An empty or silent buffer is left alone, which also avoids dividing by zero.
    if (peak > 0.f) {
        const float scale = 0.8f / peak;
        for (float &x : out) x *= scale;
    }
    return out;
}

std::vector<float> steadyTone(double freq, double seconds, int rate, double amplitude)
{
    const size_t frames = size_t(seconds * rate);
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // The phase is worked out from the frame index instead of being accumulated, so rounding
        // errors do not build up over a long tone.
        const float x = float(amplitude * std::sin(2.0 * pi * freq * double(i) / rate));
        out[2 * i] = out[2 * i + 1] = x;
    }
    return out;
}

void writeThroughFactory(const std::string &path, const std::vector<float> &stereo, int rate)
{
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path, 2, size_t(rate)));
    // A second at a time, as the application's saving path writes.
    const size_t frames = stereo.size() / 2;
    // Counted in frames, so the sample offset is twice done. At 44100 Hz, 2.5 seconds go out as
    // 44100, 44100 and 22050 frames.
    const size_t chunk = size_t(rate);
    for (size_t done = 0; done < frames; done += chunk) {
        w->putInterleavedFrames(std::min(chunk, frames - done), stereo.data() + 2 * done);
    }
}

std::string mp3EncoderName()
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    return codec ? codec->name : std::string();
}

void writeMedia(const std::string &path, const std::string &container,
                const std::string &codec, const std::vector<float> &stereo, int rate)
{
    streamtest::MediaFormat format;
    format.container = container;
    format.codec = codec;
    format.sampleRate = rate;
    format.channels = 2;
    streamtest::encodeMedia(path, format, stereo);
}

}
