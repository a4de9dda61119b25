// The application side of playback: the device layer pulls every block of
// output from an object implementing this interface.
#pragma once

#include <string>

namespace brindlewick {

class ApplicationPlaybackSource
{
public:
    virtual ~ApplicationPlaybackSource() = default;

    virtual std::string getClientName() const = 0;

    // Rate and channel count the application would like; 0 = no preference.
    virtual int getApplicationSampleRate() const = 0;
    virtual int getApplicationChannelCount() const = 0;

    // Called once, on the opening thread, when the device stream has been
    // opened and before the first getSourceSamples.
    virtual void setSystemPlaybackBlockSize(int frames) = 0;
    virtual void setSystemPlaybackSampleRate(int rate) = 0;
    virtual void setSystemPlaybackChannelCount(int channels) = 0;
    virtual void setSystemPlaybackLatency(int frames) = 0;

    // Device callback thread. Fills `channels` separate arrays with up to
    // `frames` samples each and returns the number of frames provided.
    virtual int getSourceSamples(float *const *buffers, int channels, int frames) = 0;

    // Device callback thread: peak absolute values of the block just
    // played, after gain.
    virtual void setOutputLevels(float left, float right) = 0;

    virtual void audioProcessingOverload() {}
};

}
