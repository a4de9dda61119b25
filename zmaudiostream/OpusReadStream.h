// Ogg Opus reader on opusfile. Always delivers 48 kHz; a chained file
// whose links differ in channel count is mapped to the first link's count.
#pragma once

#include "AudioReadStream.h"

#include <string>
#include <vector>

struct OggOpusFile;

namespace brindlewick {

class OpusReadStream : public AudioReadStream
{
public:
    // Throws FileNotFound when the file cannot be opened and
    // InvalidFileFormat when it is not Ogg Opus.
    explicit OpusReadStream(std::string path);
    ~OpusReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return m_track; }
    std::string getArtistName() const override { return m_artist; }

protected:
    // Throws InvalidFileFormat on a decoding error.
    size_t getFrames(size_t count, float *frames) override;

private:
    bool decodeMore();

    std::string m_path;
    std::string m_error;
    std::string m_track;
    std::string m_artist;
    OggOpusFile *m_file = nullptr;

    // Decoded frames already mapped to the stream's channel count and not
    // yet delivered. Decoding goes through here because one decoder call
    // may cross into a link with a different channel count, and so return
    // more (or fewer) frames than the caller's buffer has room for.
    std::vector<float> m_decoded;
    std::vector<float> m_mapped;
    size_t m_mappedFrames = 0;
    size_t m_mappedOffset = 0;
};

}
