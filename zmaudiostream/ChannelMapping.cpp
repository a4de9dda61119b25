/*
 * Supplies the channel-mapping template with accessors for two buffer layouts, interleaved and
 * per-channel, so both follow one rule.
 */
#include "ChannelMapping.h"

namespace brindlewick {

void mapChannels(const float *in, size_t from, float *out, size_t to, size_t frames)
{
    // With two channels, frame 3 of channel 1 is element 3 * 2 + 1 = 7.
    mapChannelsWith(from, to, frames,
                    [=](size_t c, size_t f) { return in[f * from + c]; },
                    [=](size_t c, size_t f) -> float & { return out[f * to + c]; });
}

void mapChannels(const float *const *in, size_t from, float *const *out, size_t to, size_t frames)
{
    mapChannelsWith(from, to, frames,
                    [=](size_t c, size_t f) { return in[c][f]; },
                    [=](size_t c, size_t f) -> float & { return out[c][f]; });
}

}
