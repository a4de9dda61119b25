// Writer of 24-bit integer PCM RIFF/WAVE files. The header's sizes are
// patched when the stream is destroyed.
#pragma once

#include "AudioWriteStream.h"

#include <cstdio>
#include <string>

namespace brindlewick {

class SimpleWavFileWriteStream : public AudioWriteStream
{
public:
    // Throws FailedToWriteFile when the file cannot be created or its
    // header cannot be written; nothing is left behind in that case.
    explicit SimpleWavFileWriteStream(Target target);
    ~SimpleWavFileWriteStream() override;

    std::string getError() const override { return m_error; }

    // Samples are clamped to [-1, 1]; NaN is written as silence. Throws
    // FailedToWriteFile when the data cannot be written (a full disk).
    void putInterleavedFrames(size_t count, const float *frames) override;

private:
    bool writeBytes(const void *data, size_t n);
    void writeLE(uint32_t value, int bytes);

    std::string m_error;
    std::FILE *m_file = nullptr;
};

}
