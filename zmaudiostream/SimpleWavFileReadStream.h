// RIFF/WAVE reader: integer PCM of 8, 16 or 24 bits and 32-bit float.
#pragma once

#include "AudioReadStream.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace brindlewick {

class SimpleWavFileReadStream : public AudioReadStream
{
public:
    // Throws FileNotFound when the file cannot be opened and
    // InvalidFileFormat with a reason when its header is not usable.
    explicit SimpleWavFileReadStream(std::string path);
    ~SimpleWavFileReadStream() override;

    std::string getError() const override { return m_error; }
    bool seek(size_t frame) override;

    // Beyond this a header is taken as damaged rather than trusted with
    // buffer sizes downstream.
    static constexpr unsigned maxChannelCount = 256;

protected:
    size_t getFrames(size_t count, float *frames) override;

private:
    struct FileCloser { void operator()(std::FILE *f) const { std::fclose(f); } };

    void readHeader();
    uint32_t readNumber(int bytes);
    std::string readTag();
    void findChunk(const std::string &expected);
    void skip(uint64_t bytes, const std::string &tag);
    void skipPad(uint64_t chunkSize);
    uint64_t position();
    [[noreturn]] void fail(const std::string &reason);

    std::string m_path;
    std::string m_error;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    uint64_t m_fileSize = 0;
    int m_bitsPerSample = 0;
    int m_formatTag = 0;
    uint64_t m_dataStart = 0;
    uint64_t m_dataSize = 0;
    uint64_t m_dataConsumed = 0;
};

}
