// engine-profile: runs one engine offline over a WAV file the way the
// command-line tool does (study, then process in 4096-frame blocks,
// retrieving as it goes). Made for valgrind --tool=callgrind, which cannot
// run the tool itself. The output, if asked for, is written as 32-bit float
// so that files compared with cmp show every bit the engine changed.
//
//   engine-profile finer|faster IN.wav RATIO SEMITONES [OUT.wav]
#include "Args.h"
#include "Wav.h"

#include "tessaly/TessalyStretcher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

using Tessaly::TessalyStretcher;

namespace {

const int kBlock = 4096;

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: engine-profile finer|faster IN.wav RATIO SEMITONES [OUT.wav]\n");
    std::exit(2);
}

double number(const char *text) { return compare::numberArgument(text, usage); }

// Plain channel arrays of one block.
struct Block {
    std::vector<std::vector<float>> data;
    std::vector<float *> pointers;
    Block(int channels) : data(size_t(channels), std::vector<float>(kBlock)), pointers(size_t(channels))
    {
        for (int c = 0; c < channels; ++c) pointers[size_t(c)] = data[size_t(c)].data();
    }
    void fill(const compare::Audio &audio, size_t from, int n)
    {
        for (int c = 0; c < audio.channels; ++c) {
            for (int i = 0; i < n; ++i) data[size_t(c)][size_t(i)] = audio.samples[(from + size_t(i)) * size_t(audio.channels) + size_t(c)];
        }
    }
};

compare::Audio run(bool finer, const compare::Audio &in, double ratio, double semitones, bool keep)
{
    // The options the tool gives an offline render.
    int options = 0x00000010 | TessalyStretcher::OptionPitchHighQuality;
    if (finer) options |= TessalyStretcher::OptionEngineFiner;
    TessalyStretcher s(size_t(in.rate), size_t(in.channels), options, ratio, std::pow(2.0, semitones / 12.0));
    s.setMaxProcessSize(kBlock);
    const size_t frames = in.frames();
    s.setExpectedInputDuration(frames);

    Block block(in.channels), out(in.channels);
    for (size_t pos = 0; pos < frames; pos += kBlock) {
        const int n = int(std::min<size_t>(kBlock, frames - pos));
        block.fill(in, pos, n);
        s.study(block.pointers.data(), size_t(n), pos + size_t(n) >= frames);
    }
    compare::Audio result;
    result.rate = in.rate;
    result.channels = in.channels;
    auto drain = [&] {
        int a;
        while ((a = s.available()) > 0) {
            const size_t got = s.retrieve(out.pointers.data(), size_t(std::min(a, kBlock)));
            for (size_t i = 0; keep && i < got; ++i) {
                for (const auto &channel : out.data) result.samples.push_back(channel[i]);
            }
        }
    };
    for (size_t pos = 0; pos < frames; pos += kBlock) {
        const int n = int(std::min<size_t>(kBlock, frames - pos));
        block.fill(in, pos, n);
        s.process(block.pointers.data(), size_t(n), pos + size_t(n) >= frames);
        drain();
    }
    while (s.available() >= 0) drain();
    return result;
}

}

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) usage();
    const std::string engine = argv[1];
    if (engine != "finer" && engine != "faster") usage();
    try {
        const compare::Audio in = compare::readWav(argv[2]);
        const compare::Audio out = run(engine == "finer", in, number(argv[3]), number(argv[4]), argc == 6);
        if (argc == 6) compare::writeWav(argv[5], out, 32);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "engine-profile: %s\n", e.what());
        return 1;
    }
    return 0;
}
