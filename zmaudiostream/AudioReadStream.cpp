#include "AudioReadStream.h"

#include "dsp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brindlewick {

// Streaming conversion from the native rate to the retrieval rate. Not on
// a real-time path: it grows its buffers to whatever a caller asks for.
class AudioReadStream::RetrievalConverter
{
public:
    RetrievalConverter(size_t channels, size_t nativeRate, size_t chunkFrames) :
        m_channels(channels)
    {
        Resampler::Parameters parameters;
        parameters.quality = Resampler::FastestTolerable;
        parameters.initialSampleRate = double(nativeRate);
        parameters.maxBufferSize = int(chunkFrames);
        m_resampler = std::make_unique<Resampler>(parameters, int(channels));
    }

    size_t m_channels;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_input;
    std::vector<float> m_output;
    std::vector<float> m_queue;   // converted frames not yet delivered
    size_t m_queueStart = 0;      // in samples
    bool m_inputEnded = false;
    bool m_drained = false;
};

AudioReadStream::AudioReadStream() = default;
AudioReadStream::~AudioReadStream() = default;

bool AudioReadStream::seek(size_t)
{
    return false;
}

void AudioReadStream::setRetrievalSampleRate(size_t rate)
{
    m_retrievalSampleRate = rate;
    m_converter.reset();
}

size_t AudioReadStream::getInterleavedFrames(size_t count, float *frames)
{
    if (m_retrievalSampleRate == 0 || m_retrievalSampleRate == m_sampleRate ||
        m_channelCount == 0 || m_sampleRate == 0) {
        return getFrames(count, frames);
    }

    // Bounded chunks keep the converter's buffers to a few megabytes
    // however many frames are asked for at once.
    const size_t chunk = std::max<size_t>(1, 1000000 / m_channelCount);
    size_t got = 0;
    while (got < count) {
        size_t want = std::min(chunk, count - got);
        size_t n = getResampledFrames(want, frames + got * m_channelCount);
        got += n;
        if (n < want) break;
    }
    return got;
}

size_t AudioReadStream::getResampledFrames(size_t count, float *frames)
{
    const size_t channels = m_channelCount;
    const double ratio = double(m_retrievalSampleRate) / double(m_sampleRate);
    if (!m_converter) {
        const size_t chunk = std::max<size_t>(1, 1000000 / channels);
        m_converter = std::make_unique<RetrievalConverter>(channels, m_sampleRate, chunk);
    }
    RetrievalConverter &c = *m_converter;

    auto queued = [&]() { return (c.m_queue.size() - c.m_queueStart) / channels; };

    while (queued() < count && !c.m_drained) {
        size_t inFrames = 0;
        if (!c.m_inputEnded) {
            size_t ask = size_t(std::ceil(double(count - queued()) / ratio)) + 1;
            c.m_input.resize(ask * channels);
            inFrames = getFrames(ask, c.m_input.data());
            if (inFrames < ask) c.m_inputEnded = true;
        }
        // The converter limits its output to what the input warrants, plus
        // a little; after the input has ended it drains its tail.
        size_t capacity = size_t(std::ceil(double(inFrames) * ratio)) + 5;
        c.m_output.resize(capacity * channels);
        int n = c.m_resampler->resampleInterleaved(c.m_output.data(), int(capacity),
                                                   c.m_input.data(), int(inFrames),
                                                   ratio, c.m_inputEnded);
        if (n <= 0) {
            if (c.m_inputEnded) c.m_drained = true;
            continue;
        }
        if (c.m_queueStart > 0) {
            c.m_queue.erase(c.m_queue.begin(), c.m_queue.begin() + long(c.m_queueStart));
            c.m_queueStart = 0;
        }
        c.m_queue.insert(c.m_queue.end(), c.m_output.begin(),
                         c.m_output.begin() + long(size_t(n) * channels));
    }

    size_t n = std::min(count, queued());
    std::copy_n(c.m_queue.begin() + long(c.m_queueStart), n * channels, frames);
    c.m_queueStart += n * channels;
    return n;
}

}
