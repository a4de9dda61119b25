// A playback source that converts another source's audio from its own
// rate (the open file's) to the rate the device actually runs at, so that
// a file of any rate plays on a device at its default rate.
#pragma once

#include "ApplicationPlaybackSource.h"

#include <memory>
#include <mutex>
#include <vector>

namespace brindlewick {

class Resampler;

class ResamplerWrapper : public ApplicationPlaybackSource
{
public:
    // The source is not owned and must outlive the wrapper.
    explicit ResamplerWrapper(ApplicationPlaybackSource *source);
    ~ResamplerWrapper() override;

    ResamplerWrapper(const ResamplerWrapper &) = delete;
    ResamplerWrapper &operator=(const ResamplerWrapper &) = delete;

    // The wrapped source's rate changed (a new file was opened). 0 means
    // nothing to play: the wrapper then delivers silence.
    void changeApplicationSampleRate(int rate);

    std::string getClientName() const override;
    int getApplicationSampleRate() const override;
    int getApplicationChannelCount() const override;

    void setSystemPlaybackBlockSize(int frames) override;
    void setSystemPlaybackSampleRate(int rate) override;
    void setSystemPlaybackChannelCount(int channels) override;
    void setSystemPlaybackLatency(int frames) override;

    // Always returns `frames`. Asking for a channel count other than the
    // one the device reported is a programming error (std::logic_error).
    // Never waits: while another thread changes the rates or channels it
    // plays silence. Blocks longer than bufferSize are converted in parts.
    int getSourceSamples(float *const *buffers, int channels, int frames) override;

    void setOutputLevels(float left, float right) override;
    void audioProcessingOverload() override;

    // Initial buffer size, and the largest block the resampler is
    // prepared for without allocating.
    static constexpr int bufferSize = 10240;

private:
    // All of these expect m_mutex to be held.
    void reconstructResampler();
    void releaseBuffers();
    void checkBuffersFor(int frames);
    void convert(float *const *buffers, int channels, int frames);

    ApplicationPlaybackSource *m_source; // not owned

    int m_targetRate = 44100;
    int m_sourceRate = 0;
    int m_channels = 0;

    std::unique_ptr<Resampler> m_resampler; // none while m_channels is 0

    std::vector<std::vector<float>> m_in;
    std::vector<float *> m_inPointers;
    int m_inSize = 0;

    // Frames one callback produced beyond its need wait here for the next.
    std::vector<std::vector<float>> m_resampled;
    std::vector<float *> m_resampledPointers;
    int m_resampledSize = 0;
    int m_buffered = 0;

    // m_resampled addressed from the first undelivered frame onward.
    std::vector<float *> m_offsetPointers;
    // The caller's buffers addressed at the part being converted.
    std::vector<float *> m_partPointers;

    std::mutex m_mutex;
};

}
