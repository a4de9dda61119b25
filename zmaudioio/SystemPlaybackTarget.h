// Device-side playback object: what the application holds while it plays.
#pragma once

#include "Suspendable.h"

#include <atomic>
#include <cstdint>

namespace brindlewick {

class ApplicationPlaybackSource;

class SystemPlaybackTarget : virtual public Suspendable
{
public:
    explicit SystemPlaybackTarget(ApplicationPlaybackSource *source);

    virtual bool isTargetOK() const = 0;

    virtual ~SystemPlaybackTarget();

    // Stream time in seconds, 0 when there is no stream.
    virtual double getCurrentTime() const = 0;

    // Gain and balance are read by the device callback; a change takes
    // effect from the next block.
    virtual void setOutputGain(float gain);
    virtual float getOutputGain() const;

    // -1 = left only, 0 = centre, +1 = right only.
    virtual void setOutputBalance(float balance);
    virtual float getOutputBalance() const;

    // Watchdog. A sound server that dies mid-stream takes the device
    // callback with it and reports nothing, so the application polls these
    // to notice that a "running" stream has stopped asking for audio.

    // Device callbacks since the stream was opened.
    virtual std::uint64_t getCallbackCount() const;

    // How long a running stream has gone without a callback, counted from
    // the later of its last callback and its last start or resume; 0 when
    // suspended or when there is no stream.
    virtual double getSecondsSinceCallback() const;

    // True when getSecondsSinceCallback() exceeds the stall limit: the
    // stream should be closed and reopened.
    virtual bool isPlaybackStalled() const;

    // Blocks the listener heard late or short since the stream was opened:
    // underflows the device reported plus callbacks that took longer than
    // the block they filled lasts.
    virtual std::uint64_t getUnderrunCount() const;

    // The longest time one callback took to fill its block since the stream
    // was opened or the last reset, in seconds, and that block's length in
    // frames; 0 without a stream.
    virtual double getLongestCallbackSeconds() const;
    virtual int getLongestCallbackFrames() const;
    virtual void resetLongestCallback();

    SystemPlaybackTarget(const SystemPlaybackTarget &) = delete;
    SystemPlaybackTarget &operator=(const SystemPlaybackTarget &) = delete;

protected:
    ApplicationPlaybackSource *m_source; // not owned

    // Relaxed atomics: written by the control thread, read once per block
    // by the callback; nothing else is published through them.
    std::atomic<float> m_outputGain{1.0f};
    std::atomic<float> m_outputBalance{0.0f};
};

}
