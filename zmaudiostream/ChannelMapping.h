#pragma once

#include <cstddef>

namespace brindlewick {

// The application's channel-mapping rule, from `from` source channels to
// `to` destination channels: equal counts copy; one destination takes the
// mean of all sources; one source goes to every destination; stereo from 3
// or 5+ sources takes sources 0 and 2 (left and right of a front-centre
// layout); stereo into 3 or 5+ destinations puts left and right in 0 and 2;
// otherwise the common channels are copied and the rest left silent.
//
// src(c, f) reads source channel c at frame f; dst(c, f) returns a
// reference to destination channel c at frame f. Source and destination
// must not overlap.
template <typename Src, typename Dst>
void mapChannelsWith(size_t from, size_t to, size_t frames, Src src, Dst dst)
{
    if (from == to) {
        for (size_t c = 0; c < to; ++c)
            for (size_t f = 0; f < frames; ++f) dst(c, f) = src(c, f);
    } else if (to == 1) {
        const float scale = 1.f / float(from);
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0.f;
            for (size_t c = 0; c < from; ++c) sum += src(c, f);
            dst(0, f) = sum * scale;
        }
    } else if (from == 1) {
        for (size_t c = 0; c < to; ++c)
            for (size_t f = 0; f < frames; ++f) dst(c, f) = src(0, f);
    } else if (to == 2 && (from == 3 || from > 4)) {
        for (size_t f = 0; f < frames; ++f) {
            dst(0, f) = src(0, f);
            dst(1, f) = src(2, f);
        }
    } else if (from == 2 && (to == 3 || to >= 5)) {
        for (size_t c = 0; c < to; ++c) {
            for (size_t f = 0; f < frames; ++f) {
                dst(c, f) = c == 0 ? src(0, f) : c == 2 ? src(1, f) : 0.f;
            }
        }
    } else {
        const size_t common = from < to ? from : to;
        for (size_t c = 0; c < to; ++c) {
            for (size_t f = 0; f < frames; ++f) dst(c, f) = c < common ? src(c, f) : 0.f;
        }
    }
}

// Interleaved frames.
void mapChannels(const float *in, size_t from, float *out, size_t to, size_t frames);

// Separate per-channel arrays.
void mapChannels(const float *const *in, size_t from, float *const *out, size_t to, size_t frames);

}
