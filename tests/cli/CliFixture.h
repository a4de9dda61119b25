/*
 * Carries audio between memory and files through the library's stream factories, and makes stereo
 * tones to feed in, so that a test can write a known signal, run a program on it and measure what
 * comes back. Samples are interleaved throughout: a vector holds frames times channels floats.
 */
#pragma once

#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace clitest {

// Writes interleaved frames through the write factory (format by extension).
inline void writeAudio(const QString &path, const std::vector<float> &interleaved,
                       size_t channels, size_t rate)
{
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), channels, rate));
    w->putInterleavedFrames(interleaved.size() / channels, interleaved.data());
}

struct Decoded {
    std::vector<float> interleaved;
    size_t channels = 0;
    size_t rate = 0;
    // A default-constructed value has no channels and gives 0 here instead of dividing by zero.
    size_t frames() const { return channels ? interleaved.size() / channels : 0; }
};

inline Decoded readAudio(const QString &path)
{
    std::unique_ptr<brindlewick::AudioReadStream> r(
        brindlewick::AudioReadStreamFactory::createReadStream(path.toStdString()));
    Decoded d;
    d.channels = r->getChannelCount();
    d.rate = r->getSampleRate();
    std::vector<float> buf(4096 * d.channels);
    for (;;) {
        const size_t n = r->getInterleavedFrames(4096, buf.data());
        d.interleaved.insert(d.interleaved.end(), buf.begin(), buf.begin() + long(n * d.channels));
        // A short read marks the end. A file of exactly 4096 frames takes a second pass, which
        // reads 0 frames and appends nothing.
        if (n < 4096) break;
    }
    return d;
}

inline std::vector<float> stereoTone(double freq, size_t rate, size_t frames)
{
    const auto mono = testutil::sine(freq, double(rate), frames, 0.4);
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

}
