// Ogg Opus writer on libopusenc, with the library's default settings.
#pragma once

#include "AudioWriteStream.h"

#include <memory>
#include <string>

namespace brindlewick {

class OpusWriteStream : public AudioWriteStream
{
public:
    // Throws FailedToWriteFile when the encoder cannot create the file.
    explicit OpusWriteStream(Target target);
    ~OpusWriteStream() override;

    std::string getError() const override { return m_error; }

    // Throws FileOperationFailed(path, "encode") when encoding fails.
    void putInterleavedFrames(size_t count, const float *frames) override;

private:
    struct D;
    std::string m_error;
    std::unique_ptr<D> m_d;
};

}
