// The application side of recording, the counterpart of
// ApplicationPlaybackSource: the device layer pushes every captured block
// into it.
#pragma once

#include <string>

namespace brindlewick {

class ApplicationRecordTarget
{
public:
    virtual ~ApplicationRecordTarget() = default;

    virtual std::string getClientName() const = 0;

    // Rate and channel count the application would like; 0 = no preference.
    virtual int getApplicationSampleRate() const = 0;
    virtual int getApplicationChannelCount() const = 0;

    // Called once, on the opening thread, when the device stream is open.
    virtual void setSystemRecordBlockSize(int frames) = 0;
    virtual void setSystemRecordSampleRate(int rate) = 0;
    virtual void setSystemRecordChannelCount(int channels) = 0;
    virtual void setSystemRecordLatency(int frames) = 0;

    // Device callback thread: `channels` separate arrays of `frames`
    // samples each.
    virtual void putSamples(const float *const *buffers, int channels, int frames) = 0;

    // Device callback thread: peak absolute values of the block captured.
    virtual void setInputLevels(float left, float right) = 0;

    virtual void audioProcessingOverload() {}
};

}
