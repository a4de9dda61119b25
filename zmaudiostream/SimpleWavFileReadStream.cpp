#include "SimpleWavFileReadStream.h"

#include "Exceptions.h"
#include "FileCheck.h"
#include "PrintableText.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace brindlewick {

namespace {
constexpr int formatPCM = 1;
constexpr int formatFloat = 3;

std::string quoted(const std::string &s) { return "\"" + s + "\""; }
}

SimpleWavFileReadStream::SimpleWavFileReadStream(std::string path) :
    m_path(std::move(path))
{
    // A directory names no file; other special files are not audio.
    PathKind kind = pathKind(m_path);
    if (kind == PathKind::Missing || kind == PathKind::Directory) throw FileNotFound(m_path);
    if (kind == PathKind::Special) fail("not a regular file");

    m_file.reset(std::fopen(m_path.c_str(), "rb"));
    if (!m_file) throw FileNotFound(m_path);
    struct stat st;
    if (fstat(fileno(m_file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw FileNotFound(m_path);
    }
    m_fileSize = uint64_t(st.st_size);

    readHeader();
    m_seekable = true;
}

SimpleWavFileReadStream::~SimpleWavFileReadStream() = default;

void SimpleWavFileReadStream::fail(const std::string &reason)
{
    m_error = printableText(reason);
    throw InvalidFileFormat(m_path, reason);
}

uint64_t SimpleWavFileReadStream::position()
{
    off_t p = ftello(m_file.get());
    return p < 0 ? 0 : uint64_t(p);
}

uint32_t SimpleWavFileReadStream::readNumber(int bytes)
{
    unsigned char buf[4] = { 0, 0, 0, 0 };
    if (std::fread(buf, 1, size_t(bytes), m_file.get()) != size_t(bytes)) {
        fail("incomplete number");
    }
    uint32_t n = 0;
    for (int i = bytes - 1; i >= 0; --i) n = (n << 8) | buf[i];
    return n;
}

std::string SimpleWavFileReadStream::readTag()
{
    char buf[4];
    size_t got = std::fread(buf, 1, 4, m_file.get());
    if (got == 0) return {};
    if (got < 4) fail("incomplete tag");
    return std::string(buf, 4);
}

void SimpleWavFileReadStream::skip(uint64_t bytes, const std::string &tag)
{
    uint64_t here = position();
    // fseek happily moves past the end of a file, so check against its size.
    if (bytes > m_fileSize - std::min(here, m_fileSize) ||
        fseeko(m_file.get(), off_t(bytes), SEEK_CUR) != 0) {
        fail("incomplete chunk following tag " + quoted(tag));
    }
}

void SimpleWavFileReadStream::findChunk(const std::string &expected)
{
    for (;;) {
        std::string tag = readTag();
        if (tag.empty()) fail("end-of-file before expected tag " + quoted(expected));
        if (tag == expected) return;
        uint32_t size = readNumber(4);
        skip(size, tag);
        skipPad(size);
    }
}

void SimpleWavFileReadStream::skipPad(uint64_t chunkSize)
{
    if (chunkSize % 2 == 0) return;
    // RIFF pads odd chunks to an even length, but some writers omit the
    // pad. No tag begins with a zero byte, so a zero here can only be
    // padding.
    int c = std::fgetc(m_file.get());
    if (c != 0 && c != EOF) std::ungetc(c, m_file.get());
}

void SimpleWavFileReadStream::readHeader()
{
    findChunk("RIFF");
    (void)readNumber(4);
    if (readTag() != "WAVE") fail("RIFF file is not WAVE format");

    findChunk("fmt ");
    uint32_t fmtSize = readNumber(4);
    if (fmtSize < 16) {
        std::cout << "fmtSize = " << fmtSize << std::endl;
        fail("unexpectedly short format chunk");
    }

    m_formatTag = int(readNumber(2));
    uint32_t channels = readNumber(2);
    uint32_t sampleRate = readNumber(4);
    (void)readNumber(4); // byte rate
    uint32_t blockAlign = readNumber(2);
    m_bitsPerSample = int(readNumber(2));

    if (m_formatTag != formatPCM && m_formatTag != formatFloat) {
        fail("only PCM and float WAV formats are supported by this reader");
    }
    if (m_bitsPerSample != 8 && m_bitsPerSample != 16 &&
        m_bitsPerSample != 24 && m_bitsPerSample != 32) {
        fail("unsupported bit depth");
    }
    if (m_bitsPerSample == 32 && m_formatTag == formatPCM) {
        fail("32-bit samples are only supported in float format, not PCM");
    }
    // Decoding 8/16/24-bit float as integers would produce noise.
    if (m_formatTag == formatFloat && m_bitsPerSample != 32) {
        fail("float samples must be 32-bit");
    }
    if (channels == 0) fail("no audio channels");
    if (channels > maxChannelCount) {
        fail("too many audio channels (" + std::to_string(channels) + ")");
    }
    if (sampleRate == 0) fail("sample rate is zero");
    // Samples are read packed; any other block size (padded containers,
    // a damaged header) would decode as noise.
    uint32_t bytesPerFrame = channels * uint32_t(m_bitsPerSample / 8);
    if (blockAlign != bytesPerFrame) {
        fail("block alignment " + std::to_string(blockAlign) +
             " does not match " + std::to_string(channels) + " channels of " +
             std::to_string(m_bitsPerSample) + " bits");
    }

    if (fmtSize > 16) skip(fmtSize - 16, "fmt ");
    skipPad(fmtSize);

    findChunk("data");
    m_dataSize = readNumber(4);
    m_dataStart = position();
    // A data size beyond the end of the file (an unfinished recording, or
    // a writer that never patched its header) is trusted only as far as
    // the file goes, so the frame estimate stays real.
    uint64_t available = m_fileSize - std::min(m_dataStart, m_fileSize);
    if (m_dataSize > available) m_dataSize = available;
    m_dataConsumed = 0;

    m_channelCount = channels;
    m_sampleRate = sampleRate;
    m_estimatedFrameCount = size_t(m_dataSize / blockAlign);
}

size_t SimpleWavFileReadStream::getFrames(size_t count, float *frames)
{
    if (!m_file || m_channelCount == 0) return 0;

    const size_t bytesPerSample = size_t(m_bitsPerSample / 8);
    const size_t bytesPerFrame = bytesPerSample * m_channelCount;
    uint64_t remainingFrames = (m_dataSize - std::min(m_dataConsumed, m_dataSize)) / bytesPerFrame;
    size_t want = size_t(std::min<uint64_t>(count, remainingFrames));

    // Read in blocks through a small stack buffer: the frame count comes
    // from the caller, and nothing here should allocate by it.
    constexpr size_t bufferBytes = 16384;
    unsigned char buffer[bufferBytes];
    const size_t framesPerRead = std::max<size_t>(1, bufferBytes / bytesPerFrame);

    size_t samples = 0;
    size_t done = 0;
    while (done < want) {
        size_t n = std::min(want - done, framesPerRead);
        size_t bytes = n * bytesPerFrame;
        size_t got = std::fread(buffer, 1, bytes, m_file.get());
        m_dataConsumed += got;
        size_t gotSamples = got / bytesPerSample; // a partial sample is dropped
        const unsigned char *p = buffer;
        float *out = frames + samples;
        for (size_t i = 0; i < gotSamples; ++i, p += bytesPerSample) {
            switch (m_bitsPerSample) {
            case 8:
                out[i] = float(int(p[0]) - 128) / 128.f;
                break;
            case 16:
                out[i] = float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.f;
                break;
            case 24: {
                int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 |
                                    uint32_t(p[2]) << 24) >> 8;
                out[i] = float(v) / 8388608.f;
                break;
            }
            default: {
                uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                float f;
                std::memcpy(&f, &bits, sizeof f);
                out[i] = f;
                break;
            }
            }
        }
        samples += gotSamples;
        done = samples / m_channelCount;
        if (got < bytes) {
            // End of file inside the data: clear it so that seek still works.
            std::clearerr(m_file.get());
            break;
        }
    }
    return samples / m_channelCount;
}

bool SimpleWavFileReadStream::seek(size_t frame)
{
    if (!m_file || std::ferror(m_file.get())) return false;
    const uint64_t bytesPerFrame = uint64_t(m_bitsPerSample / 8) * m_channelCount;
    if (bytesPerFrame == 0 || frame > (UINT64_MAX - m_dataStart) / bytesPerFrame) return false;
    uint64_t target = m_dataStart + uint64_t(frame) * bytesPerFrame;
    if (m_dataSize != 0 && target > m_dataStart + m_dataSize) return false;
    if (fseeko(m_file.get(), off_t(target), SEEK_SET) != 0) return false;
    if (position() != target) return false;
    m_dataConsumed = target - m_dataStart;
    return true;
}

}
