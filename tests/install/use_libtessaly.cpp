// Built against an installed libtessaly through its pkg-config file, as
// another program would be.
//
//   use_libtessaly            stretch and shift a tone through the library
//   use_libtessaly tone FILE  write a 1 s, 440 Hz, 16-bit mono WAV tone
#include <tessaly/TessalyStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The rate also serves as the frame count of the test tone, so the input lasts exactly 1 s and an
// output's length in seconds can be compared directly with the time ratio.
const int kRate = 44100;
const double kPi = 3.14159265358979323846;

std::vector<float> tone(double hz, int frames)
{
    std::vector<float> x(size_t(frames), 0.f);
    for (int i = 0; i < frames; ++i) x[size_t(i)] = float(0.5 * std::sin(2.0 * kPi * hz * i / kRate));
    return x;
}

bool writeTone(const char *path)
{
    const std::vector<float> x = tone(440.0, kRate);
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    // Both writers emit the low byte first by shifting, so the file is little-endian, as WAV
    // needs, whatever the host's byte order.
    auto u32 = [&](uint32_t v) { unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; std::fwrite(b, 1, 4, f); };
    auto u16 = [&](uint16_t v) { unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); };
    // Two bytes per sample: 44100 samples make 88200 bytes. The RIFF size adds 36 for the header
    // bytes after its own field: 4 for WAVE, 24 for the fmt chunk, 8 for the data chunk's head.
    const uint32_t bytes = uint32_t(x.size() * 2);
    std::fwrite("RIFF", 1, 4, f); u32(36 + bytes); std::fwrite("WAVE", 1, 4, f);
    std::fwrite("fmt ", 1, 4, f); u32(16); u16(1); u16(1); u32(kRate); u32(kRate * 2); u16(2); u16(16);
    std::fwrite("data", 1, 4, f); u32(bytes);
    // The tone peaks at 0.5, so values stay within about 16384 either way. Going through int16_t
    // keeps negative samples in two's complement.
    for (float v : x) u16(uint16_t(int16_t(std::lround(v * 32767.f))));
    return std::fclose(f) == 0;
}

// Offline, as a batch job would use it.
std::vector<float> stretch(const std::vector<float> &x, double ratio, double pitch)
{
    Tessaly::TessalyStretcher s(kRate, 1,
                                Tessaly::TessalyStretcher::OptionProcessOffline |
                                    Tessaly::TessalyStretcher::OptionEngineFiner,
                                ratio, pitch);
    s.setDebugLevel(0);
    s.setExpectedInputDuration(x.size());
    const size_t block = 1024;
    // The whole input is studied before the first block is processed. 44100 frames make 43 blocks
    // of 1024 and one of 68, and the last argument is true only for that final block.
    for (size_t pos = 0; pos < x.size(); pos += block) {
        const float *in = x.data() + pos;
        const size_t n = std::min(block, x.size() - pos);
        s.study(&in, n, pos + n >= x.size());
    }
    std::vector<float> out, buf(block);
    auto drain = [&] {
        // The count is read again after each retrieve, and a request never exceeds the 1024 floats
        // that buf holds.
        for (int a = s.available(); a > 0; a = s.available()) {
            float *o = buf.data();
            const size_t got = s.retrieve(&o, std::min<size_t>(size_t(a), block));
            out.insert(out.end(), buf.begin(), buf.begin() + long(got));
        }
    };
    for (size_t pos = 0; pos < x.size(); pos += block) {
        const float *in = x.data() + pos;
        const size_t n = std::min(block, x.size() - pos);
        s.process(&in, n, pos + n >= x.size());
        drain();
    }
    while (s.available() >= 0) {
        drain();
        if (s.available() == 0) break; // offline output is complete once fed
    }
    return out;
}

// Upward zero crossings over the middle half, away from the edges.
double frequency(const std::vector<float> &y)
{
    const size_t from = y.size() / 4, to = 3 * y.size() / 4;
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        // A sample of exactly zero counts as non-negative, so one crossing is never counted twice.
        if (y[i - 1] < 0.f && y[i] >= 0.f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods: 221 crossings spread over 22050 samples give 220 * 44100
    // / 22050 = 440 Hz. With fewer than two there is no span to divide by, and the 0 fails the
    // caller's check.
    return crossings > 1 ? double(crossings - 1) * kRate / double(last - first) : 0.0;
}

}

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "tone")) return writeTone(argv[2]) ? 0 : 1;

    const std::vector<float> x = tone(440.0, kRate);
    struct Case { double ratio, pitch, hz; };
    int failures = 0;
    for (const Case c : {Case{1.5, 1.0, 440.0}, Case{1.0, 2.0, 880.0}, Case{0.5, 0.75, 330.0}}) {
        const std::vector<float> y = stretch(x, c.ratio, c.pitch);
        const double seconds = double(y.size()) / kRate;
        const double hz = frequency(y);
        // The tolerances are relative: 1.5 s may be off by 0.03 s, and 330 Hz by 3.3 Hz.
        const bool ok = std::fabs(seconds - c.ratio) < 0.02 * c.ratio && std::fabs(hz - c.hz) < 0.01 * c.hz;
        std::printf("time x%.2f pitch x%.2f: %.4f s (want %.4f), %.1f Hz (want %.1f)%s\n", c.ratio,
                    c.pitch, seconds, c.ratio, hz, c.hz, ok ? "" : "  FAILED");
        failures += ok ? 0 : 1;
    }
    return failures ? 1 : 0;
}
