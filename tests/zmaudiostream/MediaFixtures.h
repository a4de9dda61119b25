// Encoders that make the compressed test files from generated signals, so
// that no fixture is downloaded: Ogg Opus through libopusenc and other
// formats through libavformat/libavcodec.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace streamtest {

// Ogg Opus from interleaved float frames. serial fixes the Ogg stream's
// serial number so that files can be chained by concatenation.
void encodeOpus(const std::string &path, const std::vector<float> &interleaved,
                int channels, int sampleRate,
                const std::vector<std::string> &comments = {}, int serial = 1);

// A chained Ogg Opus file: the links one after the other, each its own
// logical stream.
struct OpusLink {
    std::vector<float> interleaved;
    int channels;
};
void encodeChainedOpus(const std::string &path, const std::vector<OpusLink> &links);

struct MediaFormat {
    std::string container;   // libavformat muxer name: "mp3", "mp4", "asf", ...
    std::string codec;       // audio encoder name; empty: no audio stream
    int sampleRate = 44100;
    int channels = 2;
    bool video = false;      // add a small MPEG-4 video stream
    std::map<std::string, std::string> metadata;
};

MediaFormat mediaFormat(const std::string &container, const std::string &codec, int sampleRate,
                        int channels, bool video = false);

// Every container and codec the tests encode, with the file extension the
// program opens it under; the fuzz corpus is made of the same.
struct NamedMediaFormat {
    const char *extension;
    MediaFormat media;
};
const std::vector<NamedMediaFormat> &encodedMediaFormats();

// True when the encoder and muxer exist in this build of the libraries.
bool mediaEncoderAvailable(const MediaFormat &media);

// Encodes interleaved float frames (media.channels per frame) into path.
// Throws std::runtime_error on failure.
void encodeMedia(const std::string &path, const MediaFormat &media,
                 const std::vector<float> &interleaved, double videoSeconds = 0.0);

}
