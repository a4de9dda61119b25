// Decoder of compressed and container formats (MP3, AAC, WMA, and the
// audio of video files) on FFmpeg's libavformat, libavcodec and
// libswresample. Delivers the first audio stream at its own rate and
// channel count. Not seekable.
#pragma once

#include "AudioReadStream.h"

#include <memory>
#include <string>

namespace brindlewick {

class FFmpegReadStream : public AudioReadStream
{
public:
    // Throws FileOperationFailed(path, "FFmpeg " + operation) when the file
    // cannot be opened, has no audio stream or no decoder for it.
    explicit FFmpegReadStream(std::string path);
    ~FFmpegReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return m_track; }
    std::string getArtistName() const override { return m_artist; }

protected:
    // Throws FileOperationFailed(path, "Read from audio file") when the
    // data cannot be read or decoded.
    size_t getFrames(size_t count, float *frames) override;

private:
    struct D;
    [[noreturn]] void fail(const std::string &message, const std::string &operation,
                           int code);
    bool decodeMore();
    void convert();

    std::string m_path;
    std::string m_error;
    std::string m_track;
    std::string m_artist;
    std::unique_ptr<D> m_d;
};

}
