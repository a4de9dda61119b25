/*
 * Converts and measures one block of audio held as one array per channel. On capture, a device
 * block is deinterleaved, mapped to the wanted channel count and measured; on playback it is
 * mapped, scaled by gain and balance, and interleaved for the device. The functions work on the
 * caller's arrays and keep no state between blocks.
 */
#include "ChannelMix.h"

#include <algorithm>
#include <cmath>

namespace brindlewick {

void mapChannels(float *const *buffers, int from, int to, int frames)
{
    if (from == to || frames <= 0 || from <= 0 || to <= 0) return;

    if (to == 1) {
        float *out = buffers[0];
        for (int c = 1; c < from; ++c) {
            const float *in = buffers[c];
            for (int i = 0; i < frames; ++i) out[i] += in[i];
        }
        // Averaging rather than summing keeps the result in range: 0.9 and 0.7 give 0.8, not 1.6.
        const float scale = 1.0f / float(from);
        for (int i = 0; i < frames; ++i) out[i] *= scale;
        return;
    }
    if (from > to) {
        return; // the first `to` channels are used as they are
    }
    if (from == 1) {
        for (int c = 1; c < to; ++c) {
            std::copy(buffers[0], buffers[0] + frames, buffers[c]);
        }
        return;
    }
    for (int c = from; c < to; ++c) {
        std::fill(buffers[c], buffers[c] + frames, 0.0f);
    }
}

static float peakOf(const float *x, int frames)
{
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

ChannelPeaks measurePeaks(const float *const *buffers, int channels, int frames)
{
    ChannelPeaks p;
    if (channels <= 0 || frames <= 0) return p;
    p.left = peakOf(buffers[0], frames);
    p.right = channels > 1 ? peakOf(buffers[1], frames) : p.left;
    return p;
}

ChannelPeaks applyGainAndBalance(float *const *buffers, int channels, int frames,
                                 float gain, float balance)
{
    for (int c = 0; c < channels; ++c) {
        float g = gain;
        // Balance scales one side and leaves the other at the plain gain: gain 0.5 with balance
        // 0.25 puts channel 0 at 0.375 and channel 1 at 0.5.
        if (c == 0 && balance > 0.0f) g *= 1.0f - balance;
        if (c == 1 && balance < 0.0f) g *= 1.0f + balance;
        if (g == 1.0f) continue;
        float *x = buffers[c];
        for (int i = 0; i < frames; ++i) x[i] *= g;
    }
    return measurePeaks(buffers, channels, frames);
}

void interleave(const float *const *buffers, int channels, int frames, float *out)
{
    for (int c = 0; c < channels; ++c) {
        const float *in = buffers[c];
        // The samples of one frame lie together: with 2 channels, sample 3 of channel 1 lands at
        // out[7].
        for (int i = 0; i < frames; ++i) out[i * channels + c] = in[i];
    }
}

void deinterleave(const float *in, int channels, int frames, float *const *buffers)
{
    for (int c = 0; c < channels; ++c) {
        float *out = buffers[c];
        for (int i = 0; i < frames; ++i) out[i] = in[i * channels + c];
    }
}

}
