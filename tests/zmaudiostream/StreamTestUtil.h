// Small helpers shared by the stream tests: a scratch directory, raw file
// access and reading a stream to its end.
#pragma once

#include "zmaudiostream/AudioReadStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace streamtest {

// A fresh directory under the system's temporary directory, removed with
// its contents when the object goes.
class TempDir
{
public:
    // Under base, or the system's temporary directory when base is empty.
    explicit TempDir(const std::string &base = {});
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> readFile(const std::string &path);

// Every frame of the stream, read in blocks of blockFrames.
std::vector<float> readAll(brindlewick::AudioReadStream &stream, size_t blockFrames = 256);

// Little-endian appenders for building RIFF files by hand.
void put16(std::vector<uint8_t> &v, uint32_t x);
void put32(std::vector<uint8_t> &v, uint32_t x);
void putTag(std::vector<uint8_t> &v, const char *tag);

// A WAV file: "RIFF" size "WAVE", then extra chunks, "fmt " and "data".
struct WavLayout {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t sampleRate = 44100;
    uint16_t bits = 16;
    int blockAlign = -1;          // -1: channels * bits / 8
    std::vector<uint8_t> data;
    std::vector<uint8_t> beforeFmt;   // raw chunks placed before "fmt "
    std::vector<uint8_t> beforeData;  // raw chunks between "fmt " and "data"
    int64_t dataSizeField = -1;   // -1: data.size()
    std::vector<uint8_t> fmtExtra;    // bytes after the 16 of "fmt "
    bool padFmt = true;               // pad an odd "fmt " chunk
};
std::vector<uint8_t> makeWav(const WavLayout &layout);
// A chunk with the given tag and body, padded to even length if pad is set.
std::vector<uint8_t> makeChunk(const char *tag, const std::vector<uint8_t> &body, bool pad);

}
