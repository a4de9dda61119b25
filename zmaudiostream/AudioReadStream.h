// Decoder of an audio file into interleaved 32-bit float frames.
// Streams are created through AudioReadStreamFactory; the caller owns them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brindlewick {

class AudioReadStream
{
public:
    virtual ~AudioReadStream();
    AudioReadStream(const AudioReadStream &) = delete;
    AudioReadStream &operator=(const AudioReadStream &) = delete;

    virtual std::string getError() const { return {}; }

    // 0 means the stream is unusable.
    size_t getChannelCount() const { return m_channelCount; }
    size_t getSampleRate() const { return m_sampleRate; }
    // At the native rate; 0 when unknown.
    size_t getEstimatedFrameCount() const { return m_estimatedFrameCount; }
    bool isSeekable() const { return m_seekable; }

    // UTF-8 metadata, control characters and invalid bytes escaped
    // (printableText); empty when the file has none.
    virtual std::string getTrackName() const { return {}; }
    virtual std::string getArtistName() const { return {}; }

    // Deliver frames at this rate instead of the native one (0 = native).
    // Setting it discards any conversion in progress.
    void setRetrievalSampleRate(size_t rate);
    size_t getRetrievalSampleRate() const { return m_retrievalSampleRate; }

    // Up to count frames into frames (count * channel count floats).
    // Fewer than count means the end of the file.
    size_t getInterleavedFrames(size_t count, float *frames);

    // Position the stream at a native frame; false when not possible.
    virtual bool seek(size_t frame);

protected:
    AudioReadStream();

    // Implementation hook: decode up to count frames at the native rate.
    virtual size_t getFrames(size_t count, float *frames) = 0;

    size_t m_channelCount = 0;
    size_t m_sampleRate = 0;
    size_t m_estimatedFrameCount = 0;
    bool m_seekable = false;

private:
    class RetrievalConverter;
    size_t getResampledFrames(size_t count, float *frames);

    size_t m_retrievalSampleRate = 0;
    std::unique_ptr<RetrievalConverter> m_converter;
};

}
