// Minimal WAV reading and writing for the comparison tools. Standalone on
// purpose: the peers' outputs are read by code that shares nothing with the
// program's own stream library.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace compare {

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved

    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
    double seconds() const { return rate ? double(frames()) / rate : 0.0; }
    // Average of the channels.
    std::vector<float> mono() const;
};

// Reads PCM 8/16/24/32-bit and 32/64-bit float, plain or extensible.
// A data chunk whose size is 0 or beyond the file (written to a pipe) runs
// to the end of the file. Throws std::runtime_error with the path.
Audio readWav(const std::string &path);

// Writes 16- or 24-bit PCM (clipped) or 32-bit float.
void writeWav(const std::string &path, const Audio &audio, int bits);

// Rewrites the channel count in the header, keeping rate and data: repairs
// files whose header names fewer channels than the data holds.
void setWavChannels(const std::string &path, int channels);

}
