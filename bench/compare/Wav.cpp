/*
 * Reads, writes and patches WAV files held whole in memory. Reading and patching both load the
 * file and locate its fmt and data chunks first; reading then decodes the samples to interleaved
 * floats, while patching changes header fields in place and writes the bytes back. Multi-byte
 * values are assembled and split by shifts, so the host's byte order does not matter. Failures are
 * thrown as std::runtime_error carrying the path.
 */
#include "Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace compare {

namespace {

const uint16_t kFormatPcm = 1;
const uint16_t kFormatFloat = 3;
const uint16_t kFormatExtensible = 0xFFFE;

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(std::vector<unsigned char> &v, uint32_t x)
{
    v.push_back(x & 0xff);
    v.push_back((x >> 8) & 0xff);
}
void put32(std::vector<unsigned char> &v, uint32_t x)
{
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}
void set16(unsigned char *p, uint32_t x)
{
    p[0] = x & 0xff;
    p[1] = (x >> 8) & 0xff;
}
void set32(unsigned char *p, uint32_t x)
{
    set16(p, x & 0xffff);
    set16(p + 2, x >> 16);
}

std::vector<unsigned char> slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error(path + ": cannot open");
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// Offsets count from the start of the file. 0 means not found, which cannot clash with a real
// body: the first possible one starts at byte 20.
struct Layout {
    std::size_t fmtOffset = 0; // start of the fmt chunk body
    std::size_t dataOffset = 0;
    std::size_t dataBytes = 0;
};

Layout findChunks(const std::vector<unsigned char> &b, const std::string &path)
{
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error(path + ": not a RIFF/WAVE file");
    }
    Layout l;
    std::size_t pos = 12;
    // Walks the chunks after the 12-byte RIFF header, passing over unknown ones. The walk ends at
    // the data chunk, so a fmt chunk has to come before it.
    while (pos + 8 <= b.size()) {
        const uint32_t size = le32(&b[pos + 4]);
        const std::size_t body = pos + 8;
        if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
            if (size < 16 || body + 16 > b.size()) throw std::runtime_error(path + ": short fmt chunk");
            l.fmtOffset = body;
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            l.dataOffset = body;
            // Streamed writers leave 0 or a placeholder here.
            l.dataBytes = (size == 0 || body + size > b.size()) ? b.size() - body : size;
            break;
        }
        // Chunks are padded to an even length: a body of 5 bytes is followed by one pad byte that
        // its size does not count.
        pos = body + size + (size & 1);
    }
    if (!l.fmtOffset) throw std::runtime_error(path + ": no fmt chunk");
    if (!l.dataOffset) throw std::runtime_error(path + ": no data chunk");
    return l;
}

}

std::vector<float> Audio::mono() const
{
    // With no channels frames() is 0, so the loop and its division never run.
    std::vector<float> out(frames());
    for (std::size_t i = 0; i < out.size(); ++i) {
        double s = 0.0;
        for (int c = 0; c < channels; ++c) s += samples[i * std::size_t(channels) + std::size_t(c)];
        out[i] = float(s / channels);
    }
    return out;
}

Audio readWav(const std::string &path)
{
    const std::vector<unsigned char> b = slurp(path);
    const Layout l = findChunks(b, path);
    const unsigned char *fmt = &b[l.fmtOffset];
    uint16_t format = le16(fmt);
    const int channels = le16(fmt + 2);
    const int rate = int(le32(fmt + 4));
    const int bits = le16(fmt + 14);
    if (format == kFormatExtensible) {
        // The chunk's size field sits in the four bytes before its body. The extensible form keeps
        // the real format code at the start of its sub-format field, 24 bytes in, hence the
        // minimum of 40.
        if (le32(&b[l.fmtOffset - 4]) < 40) throw std::runtime_error(path + ": short extensible fmt chunk");
        format = le16(fmt + 24);
    }
    if (channels <= 0 || rate <= 0) throw std::runtime_error(path + ": bad channel count or rate");
    // Only these widths pass, so the bytes per sample are at least 1 and, with the channel check
    // above, the division below has a nonzero divisor.
    const bool isFloat = format == kFormatFloat && (bits == 32 || bits == 64);
    const bool isPcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!isFloat && !isPcm) {
        throw std::runtime_error(path + ": unsupported format " + std::to_string(format) + "/" +
                                 std::to_string(bits) + " bits");
    }
    const std::size_t bytes = std::size_t(bits / 8);
    // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
    const std::size_t frames = l.dataBytes / (bytes * std::size_t(channels));
    Audio a;
    a.rate = rate;
    a.channels = channels;
    a.samples.resize(frames * std::size_t(channels));
    const unsigned char *p = &b[l.dataOffset];
    for (std::size_t i = 0; i < a.samples.size(); ++i, p += bytes) {
        double v = 0.0;
        if (isFloat && bits == 32) {
            float f;
            const uint32_t u = le32(p);
            // Copies the bit pattern; a cast would convert the integer's value instead.
            std::memcpy(&f, &u, 4);
            v = f;
        } else if (isFloat) {
            double d;
            const uint64_t u = uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
            std::memcpy(&d, &u, 8);
            v = d;
        } else if (bits == 8) {
            // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -1.0 and 255 about
            // 0.992.
            v = (int(p[0]) - 128) / 128.0;
        } else if (bits == 16) {
            v = int16_t(le16(p)) / 32768.0;
        } else if (bits == 24) {
            // The three bytes go into the top of the word so that the shift back down carries the
            // sign: FF FF FF becomes -256, then -1.
            const int32_t s = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
            v = s / 8388608.0;
        } else {
            v = int32_t(le32(p)) / 2147483648.0;
        }
        a.samples[i] = float(v);
    }
    return a;
}

void writeWav(const std::string &path, const Audio &audio, int bits)
{
    if (bits != 16 && bits != 24 && bits != 32) throw std::runtime_error(path + ": can write 16, 24 or 32 (float) bits");
    const uint32_t bytes = uint32_t(bits / 8);
    const uint32_t dataBytes = uint32_t(audio.samples.size() * bytes);
    std::vector<unsigned char> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk's header make 36.
    put32(h, 36 + dataBytes);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, 16);
    put16(h, bits == 32 ? kFormatFloat : kFormatPcm);
    put16(h, uint32_t(audio.channels));
    put32(h, uint32_t(audio.rate));
    put32(h, uint32_t(audio.rate) * uint32_t(audio.channels) * bytes);
    put16(h, uint32_t(audio.channels) * bytes);
    put16(h, uint32_t(bits));
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, dataBytes);
    h.reserve(h.size() + dataBytes);
    // The reader's scale, so a write and a read give back the same value.
    const double full = bits == 16 ? 32768.0 : 8388608.0;
    for (float s : audio.samples) {
        if (bits == 32) {
            uint32_t u;
            std::memcpy(&u, &s, 4);
            put32(h, u);
            continue;
        }
        // Positive full scale has no code of its own: at 16 bits 1.0 rounds to 32768 and is
        // clamped to 32767, while -1.0 fits as -32768. The unsigned cast keeps the two's
        // complement bits, which the loop emits lowest byte first.
        const auto q = uint32_t(int32_t(std::clamp(std::lround(double(s) * full), -long(full), long(full) - 1)));
        for (uint32_t k = 0; k < bytes; ++k) h.push_back((q >> (8 * k)) & 0xff);
    }
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(h.data()), std::streamsize(h.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both.
    if (!f) throw std::runtime_error(path + ": cannot write");
}

void setWavChannels(const std::string &path, int channels)
{
    std::vector<unsigned char> b = slurp(path);
    const Layout l = findChunks(b, path);
    unsigned char *fmt = &b[l.fmtOffset];
    const uint32_t bytes = le16(fmt + 14) / 8u;
    set16(fmt + 2, uint32_t(channels));
    // Byte rate and frame size depend on the channel count and must change with it: 44100 Hz, 16
    // bits and 2 channels give 176400 and 4.
    set32(fmt + 8, le32(fmt + 4) * uint32_t(channels) * bytes);
    set16(fmt + 12, uint32_t(channels) * bytes);
    // Opening truncates the file, so this has to come after slurp has read it all.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    if (!f) throw std::runtime_error(path + ": cannot write");
}

}
