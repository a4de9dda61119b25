// Encoder of interleaved 32-bit float frames into an audio file.
// Streams are created through AudioWriteStreamFactory; the caller owns them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace brindlewick {

class AudioWriteStream
{
public:
    struct Target {
        Target(std::string path, size_t channelCount, size_t sampleRate) :
            m_path(std::move(path)), m_channelCount(channelCount), m_sampleRate(sampleRate) {}
        std::string getPath() const { return m_path; }
        size_t getChannelCount() const { return m_channelCount; }
        size_t getSampleRate() const { return m_sampleRate; }
    private:
        std::string m_path;
        size_t m_channelCount;
        size_t m_sampleRate;
    };

    virtual ~AudioWriteStream() = default;
    AudioWriteStream(const AudioWriteStream &) = delete;
    AudioWriteStream &operator=(const AudioWriteStream &) = delete;

    virtual std::string getError() const { return {}; }

    std::string getPath() const { return m_target.getPath(); }
    size_t getChannelCount() const { return m_target.getChannelCount(); }
    size_t getSampleRate() const { return m_target.getSampleRate(); }

    // Encode count interleaved frames (count * channel count floats).
    virtual void putInterleavedFrames(size_t count, const float *frames) = 0;

protected:
    explicit AudioWriteStream(Target target) : m_target(std::move(target)) {}

    Target m_target;
};

}
