/*
 * Supports the stream tests with scratch files, a read-to-end loop and a byte-level WAV builder.
 * The builder stacks small appenders: 16-bit and 32-bit values and tags form chunks, and chunks
 * form a RIFF file in memory, which can then be written to disk. Sizes and alignment can be
 * overridden, so headers that disagree with their contents can be built too.
 */
#include "StreamTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace streamtest {

TempDir::TempDir(const std::string &base)
{
    std::filesystem::path dir = base.empty() ? std::filesystem::temp_directory_path()
                                             : std::filesystem::path(base);
    std::string pattern = (dir / "zmstreamXXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overloads keep the destructor from throwing. Owner permissions come back
    // first, since a directory without write permission cannot be emptied.
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A short block marks the end: 600 frames in blocks of 256 arrive as 256, 256 and 88. An exact
// multiple takes one more call that returns 0. blockFrames must be above zero.
std::vector<float> readAll(brindlewick::AudioReadStream &stream, size_t blockFrames)
{
    const size_t channels = stream.getChannelCount();
    std::vector<float> all;
    std::vector<float> block(blockFrames * channels);
    for (;;) {
        size_t n = stream.getInterleavedFrames(blockFrames, block.data());
        all.insert(all.end(), block.begin(), block.begin() + long(n * channels));
        if (n < blockFrames) break;
    }
    return all;
}

void put16(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void put32(std::vector<uint8_t> &v, uint32_t x)
{
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

// Copies exactly four characters, so shorter tags need trailing spaces, as in "fmt ".
void putTag(std::vector<uint8_t> &v, const char *tag)
{
    v.insert(v.end(), tag, tag + 4);
}

std::vector<uint8_t> makeChunk(const char *tag, const std::vector<uint8_t> &body, bool pad)
{
    std::vector<uint8_t> c;
    putTag(c, tag);
    // The size field leaves out the pad byte: a padded 3-byte body says 3 but takes up 4.
    put32(c, uint32_t(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (pad && body.size() % 2) c.push_back(0);
    return c;
}

std::vector<uint8_t> makeWav(const WavLayout &s)
{
    std::vector<uint8_t> body;
    putTag(body, "WAVE");
    body.insert(body.end(), s.beforeFmt.begin(), s.beforeFmt.end());
    std::vector<uint8_t> fmt;
    put16(fmt, s.formatTag);
    put16(fmt, s.channels);
    put32(fmt, s.sampleRate);
    // Stereo at 16 bits gives 4 bytes per frame, and at 44100 Hz a byte rate of 176400.
    const uint32_t align = s.blockAlign >= 0 ? uint32_t(s.blockAlign)
                                             : uint32_t(s.channels * s.bits / 8);
    put32(fmt, s.sampleRate * align);
    put16(fmt, align);
    put16(fmt, s.bits);
    fmt.insert(fmt.end(), s.fmtExtra.begin(), s.fmtExtra.end());
    auto f = makeChunk("fmt ", fmt, s.padFmt);
    body.insert(body.end(), f.begin(), f.end());
    body.insert(body.end(), s.beforeData.begin(), s.beforeData.end());
    putTag(body, "data");
    put32(body, s.dataSizeField >= 0 ? uint32_t(s.dataSizeField) : uint32_t(s.data.size()));
    body.insert(body.end(), s.data.begin(), s.data.end());

    std::vector<uint8_t> file;
    putTag(file, "RIFF");
    // Counts everything after this field, from "WAVE" on, by real length even if dataSizeField
    // says otherwise. A plain file with 100 data bytes gives 4 + 24 + 108 = 136.
    put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

}
