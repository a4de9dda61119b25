// Writes the seed corpora of the fuzz targets: short valid files of each
// format and codec the stream tests encode, one folder per target.
//
//   make_corpus OUTDIR   (writes OUTDIR/wav, OUTDIR/opus, OUTDIR/ffmpeg)
#include "MediaFixtures.h"
#include "StreamTestUtil.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

using namespace streamtest;

namespace {

// Two tones, one per channel (the second channel an octave up), so each
// channel carries its own signal.
std::vector<float> tones(int channels, int rate, double seconds)
{
    // Counts frames, not samples: 0.1 s at 48000 gives 4800, and stereo doubles only the vector.
    const size_t n = size_t(rate * seconds);
    std::vector<float> v(n * size_t(channels));
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            v[i * size_t(channels) + size_t(c)] =
                float(0.4 * std::sin(2.0 * M_PI * 440.0 * (c + 1) * double(i) / rate));
        }
    }
    return v;
}

// Packs samples in the byte layout a WAV data chunk expects; isFloat takes precedence over bits.
std::vector<uint8_t> pcm(const std::vector<float> &v, int bits, bool isFloat)
{
    std::vector<uint8_t> out;
    for (float f : v) {
        if (isFloat) {
            uint32_t u;
            static_assert(sizeof u == sizeof f);
            std::memcpy(&u, &f, sizeof u);
            put32(out, u);
        } else if (bits == 8) {
            // 8-bit WAV is unsigned around 128: silence gives 128 and a sample of 0.4 gives 51 +
            // 128 = 179.
            out.push_back(uint8_t(int(std::lround(f * 127.0)) + 128));
        } else {
            // Scales to the largest positive value, 32767 for 16 bits, so 0.4 becomes 13107.
            const int32_t s = int32_t(std::lround(double(f) * ((1 << (bits - 1)) - 1)));
            // Low byte first; the unsigned cast keeps the two's complement bits, so -1 at 24 bits
            // gives three 0xFF bytes.
            for (int b = 0; b < bits / 8; ++b) out.push_back(uint8_t(uint32_t(s) >> (8 * b)));
        }
    }
    return out;
}

void wavSeeds(const std::string &dir)
{
    struct Variant { const char *name; int channels; int bits; bool isFloat; bool list; };
    const Variant variants[] = {
        { "pcm8-mono", 1, 8, false, false },
        { "pcm16-stereo", 2, 16, false, true },
        { "pcm24-stereo", 2, 24, false, false },
        { "float32-mono", 1, 32, true, true },
    };
    for (const auto &v : variants) {
        WavLayout w;
        // WAV format tags: 3 is IEEE float, 1 is integer PCM.
        w.formatTag = v.isFloat ? 3 : 1;
        w.channels = uint16_t(v.channels);
        w.sampleRate = 22050;
        w.bits = uint16_t(v.bits);
        w.data = pcm(tones(v.channels, 22050, 0.02), v.bits, v.isFloat);
        if (v.list) {
            // An INFO list holding one INAM (title) entry; its little-endian size of 3 counts "ab"
            // and the terminator.
            std::vector<uint8_t> info { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0 };
            w.beforeData = makeChunk("LIST", info, true);
        }
        writeFile(dir + "/" + v.name + ".wav", makeWav(w));
    }
}

void opusSeeds(const std::string &dir)
{
    encodeOpus(dir + "/mono.opus", tones(1, 48000, 0.1), 1, 48000);
    // Opus comment field names ignore case, so title and TITLE give this seed two values for one
    // field.
    encodeOpus(dir + "/stereo-tags.opus", tones(2, 44100, 0.1), 2, 44100,
               { "title=Seed", "artist=Tessaly", "TITLE=upper" });
    // The second link drops from stereo to mono, so the channel count changes in mid-file.
    encodeChainedOpus(dir + "/chained.opus",
                      { { tones(2, 48000, 0.06), 2 }, { tones(1, 48000, 0.06), 1 } });
}

void ffmpegSeeds(const std::string &dir)
{
    int index = 0;
    for (const auto &f : encodedMediaFormats()) {
        MediaFormat media = f.media;
        media.metadata = { { "title", "Seed" }, { "artist", "Tessaly" } };
        // The index advances before the encoder check, so a skipped format leaves a gap and the
        // other seeds keep their names whichever encoders are present.
        const std::string name = dir + "/" + std::to_string(index++) + "-" + media.container +
                                 "-" + media.codec + "." + f.extension;
        // A missing encoder costs one seed, not the run: the exit status can still be 0.
        if (!mediaEncoderAvailable(media)) {
            std::fprintf(stderr, "make_corpus: no encoder for %s\n", name.c_str());
            continue;
        }
        encodeMedia(name, media, tones(media.channels, media.sampleRate, 0.1));
    }
    // RIFF under a media name: the library's WAV demuxer is allowed too.
    WavLayout w;
    // Only the channel count is set here; format tag, rate and bit depth stay at WavLayout's
    // defaults, while the samples are made as 16-bit at 44100.
    w.channels = 2;
    w.data = pcm(tones(2, 44100, 0.02), 16, false);
    writeFile(dir + "/pcm16.wav", makeWav(w));
}

}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    try {
        for (const char *d : { "wav", "opus", "ffmpeg" }) {
            // Existing folders are no error, so the tool can run again on the same OUTDIR. All
            // three must exist before the seed writers build paths inside them.
            std::filesystem::create_directories(out + "/" + d);
        }
        wavSeeds(out + "/wav");
        opusSeeds(out + "/opus");
        ffmpegSeeds(out + "/ffmpeg");
    } catch (const std::exception &e) {
        // An exception skips the remaining seeds, but files already written stay in place.
        std::fprintf(stderr, "make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
