// Per-block channel work of the device callback, kept apart from the
// device so that it can be tested without one. Buffers are separate
// per-channel arrays; nothing here allocates.
#pragma once

namespace brindlewick {

struct ChannelPeaks {
    float left = 0.0f;
    float right = 0.0f; // equal to left for a single channel
};

// Turns `from` channels into `to` channels in place. `buffers` holds at
// least max(from, to) arrays of `frames` samples. More channels than
// wanted: the first ones are kept (one wanted: all are averaged into it).
// One channel: copied to all. Otherwise the extra channels are silenced.
void mapChannels(float *const *buffers, int from, int to, int frames);

// Multiplies every channel by the gain; a positive balance also turns
// channel 0 down, a negative one channel 1. Returns the peaks afterwards.
ChannelPeaks applyGainAndBalance(float *const *buffers, int channels, int frames,
                                 float gain, float balance);

// Largest absolute values of channels 0 and 1.
ChannelPeaks measurePeaks(const float *const *buffers, int channels, int frames);

void interleave(const float *const *buffers, int channels, int frames, float *out);
void deinterleave(const float *in, int channels, int frames, float *const *buffers);

}
