/*
 * Writes float frames as packed 24-bit little-endian PCM behind a fixed 44-byte WAVE header. The
 * constructor checks that the format fits the header's fields, then writes the header with
 * placeholder sizes. Each write converts samples through a stack buffer and flushes them, and the
 * destructor measures the finished file and fills in the two sizes.
 */
#include "SimpleWavFileWriteStream.h"

#include "Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace brindlewick {

SimpleWavFileWriteStream::SimpleWavFileWriteStream(Target target) :
    AudioWriteStream(std::move(target))
{
    const std::string path = getPath();
    // The header holds the block size in 16 bits and the byte rate in 32;
    // a format that does not fit would describe a different file.
    const uint64_t channelCount = getChannelCount(), sampleRate = getSampleRate();
    // Three bytes per sample: 21845 channels make a block of 65535 bytes, the largest that fits.
    if (channelCount == 0 || channelCount * 3 > 0xffff ||
        sampleRate == 0 || sampleRate * 3 * channelCount > 0xffffffffULL) {
        m_error = "Cannot write " + std::to_string(channelCount) + " channels at " +
                  std::to_string(sampleRate) + " Hz to audio file '" + path + "'";
        throw FailedToWriteFile(path);
    }

    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        m_error = "Failed to open audio file '" + path + "' for writing";
        throw FailedToWriteFile(path);
    }

    const uint32_t channels = uint32_t(getChannelCount());
    const uint32_t rate = uint32_t(getSampleRate());
    // The "0000" strings hold the places, at offsets 4 and 40, of the sizes that the destructor
    // writes.
    bool ok = writeBytes("RIFF", 4) && writeBytes("0000", 4) &&
              writeBytes("WAVE", 4) && writeBytes("fmt ", 4);
    if (ok) {
        writeLE(16, 4);
        writeLE(1, 2);
        writeLE(channels, 2);
        writeLE(rate, 4);
        // Bytes per second, then bytes per frame: 44100 Hz stereo gives 264600 and 6.
        writeLE(rate * 3 * channels, 4);
        writeLE(3 * channels, 2);
        writeLE(24, 2);
        // writeLE reports no result, so the flush and ferror here are what catch a failed number
        // field.
        ok = writeBytes("data", 4) && writeBytes("0000", 4) &&
             std::fflush(m_file) == 0 && !std::ferror(m_file);
    }
    if (!ok) {
        // Remove the fragment of a header rather than leave a file that
        // looks like a recording; only a regular file, never a device.
        struct stat st;
        // Needs the open descriptor, so it must come before fclose.
        bool regular = fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
        std::fclose(m_file);
        m_file = nullptr;
        if (regular) ::unlink(path.c_str());
        m_error = "Failed to write header of audio file '" + path + "'";
        throw FailedToWriteFile(path);
    }
}

SimpleWavFileWriteStream::~SimpleWavFileWriteStream()
{
    if (!m_file) return;
    if (std::fseek(m_file, 0, SEEK_END) == 0) {
        long size = std::ftell(m_file);
        // A shorter file lacks the complete header, and its size fields could not be patched in
        // place.
        if (size >= 44) {
            // Sizes beyond 32 bits are pinned at the maximum rather than
            // wrapped, which would describe a nearly empty file.
            auto field = [](long n) {
                return uint32_t(std::min<long long>(n, 0xffffffffLL));
            };
            // The RIFF size leaves out the first 8 bytes and the data size the whole header: 10
            // stereo frames make a 104-byte file with sizes 96 and 60.
            if (std::fseek(m_file, 4, SEEK_SET) == 0) writeLE(field(size - 8), 4);
            if (std::fseek(m_file, 40, SEEK_SET) == 0) writeLE(field(size - 44), 4);
        }
    }
    std::fclose(m_file);
}

bool SimpleWavFileWriteStream::writeBytes(const void *data, size_t n)
{
    return std::fwrite(data, 1, n, m_file) == n;
}

void SimpleWavFileWriteStream::writeLE(uint32_t value, int bytes)
{
    unsigned char buf[4];
    // Shifting puts the low byte first whatever the host's byte order: 44100 (0xAC44) in two bytes
    // is 44 AC.
    for (int i = 0; i < bytes; ++i) buf[i] = (unsigned char)((value >> (8 * i)) & 0xff);
    writeBytes(buf, size_t(bytes));
}

void SimpleWavFileWriteStream::putInterleavedFrames(size_t count, const float *frames)
{
    if (!m_file || count == 0) return;

    constexpr size_t bufferSamples = 4096;
    unsigned char buffer[bufferSamples * 3];
    const size_t total = count * getChannelCount();
    bool ok = true;

    for (size_t done = 0; done < total && ok; ) {
        // Counted in samples, so a block may end in mid-frame; the next one continues from there.
        size_t n = std::min(bufferSamples, total - done);
        unsigned char *p = buffer;
        for (size_t i = 0; i < n; ++i) {
            float x = frames[done + i];
            // NaN is tested first because clamping would not reliably remove it, and the integer
            // conversion needs a value in range. Here 0.5 becomes 0x3FFFFFFF, stored as FF FF 3F.
            double d = std::isnan(x) ? 0.0 : std::max(-1.0, std::min(1.0, double(x)));
            // The upper 24 bits of a full-scale 32-bit value.
            uint32_t v = uint32_t(int32_t(d * 2147483647.0));
            *p++ = (unsigned char)((v >> 8) & 0xff);
            *p++ = (unsigned char)((v >> 16) & 0xff);
            *p++ = (unsigned char)((v >> 24) & 0xff);
        }
        ok = writeBytes(buffer, n * 3);
        done += n;
    }
    // Flushing on every call lets a full disk surface here as an exception, not later in the
    // destructor, which reports nothing.
    if (!ok || std::fflush(m_file) != 0) {
        m_error = "Failed to write to audio file '" + getPath() + "'";
        std::clearerr(m_file);
        throw FailedToWriteFile(getPath());
    }
}

}
