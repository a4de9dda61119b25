// sbsms-stretch: the SBSMS library behind the same command line shape as the
// other stretchers of the comparison, so it can be timed and measured alike.
//
//   sbsms-stretch [--time X] [--pitch SEMITONES] INPUT.wav OUTPUT.wav
#include "Args.h"
#include "Wav.h"

#include <sbsms.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

using namespace _sbsms_;

namespace {

// Feeds the whole input file; the sliding interface works out the output
// length from the rate and pitch slides.
class FileSource : public SBSMSInterfaceSliding
{
public:
    // Keeps a reference to the audio, not a copy, so in must outlive the source; main declares it
    // first and it is therefore destroyed last.
    FileSource(const compare::Audio &in, Slide *rate, Slide *pitch, SBSMSQuality *quality)
        : SBSMSInterfaceSliding(rate, pitch, false, SampleCountType(in.frames()), 0, quality), m_in(in)
    {
    }

    // Hands out the next frames from m_pos and returns fewer than n at the end of the input, then
    // 0. With 10000 frames and requests of 4096 it returns 4096, 4096, 1808 and 0.
    long samples(audio *buf, long n) override
    {
        const std::size_t frames = m_in.frames();
        // m_pos advances by at most the frames left, so this unsigned subtraction cannot wrap.
        const long count = long(std::min<std::size_t>(std::size_t(n), frames - m_pos));
        const int ch = m_in.channels;
        for (long i = 0; i < count; ++i, ++m_pos) {
            const float *f = &m_in.samples[m_pos * std::size_t(ch)];
            buf[i][0] = f[0];
            // Mono goes into both slots of the pair; main later takes only as many slots as the
            // input has channels.
            buf[i][1] = ch > 1 ? f[1] : f[0];
        }
        return count;
    }

private:
    const compare::Audio &m_in;
    std::size_t m_pos = 0;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: sbsms-stretch [--time X] [--pitch SEMITONES] INPUT.wav OUTPUT.wav\n");
    std::exit(2);
}

double number(const char *text) { return compare::numberArgument(text, usage); }

}

int main(int argc, char **argv)
{
    double timeRatio = 1.0, semitones = 0.0;
    int arg = 1;
    // Options are taken in pairs, so a negative value such as the -3 in "--pitch -3" is consumed
    // as a value and not tested as an option. An option without a value ends up in the count check
    // below.
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        const std::string opt = argv[arg];
        if (opt == "--time") timeRatio = number(argv[arg + 1]);
        else if (opt == "--pitch") semitones = number(argv[arg + 1]);
        else usage();
    }
    if (argc - arg != 2 || timeRatio <= 0.0) usage();

    try {
        const compare::Audio in = compare::readWav(argv[arg]);
        if (in.channels > 2) throw std::runtime_error("SBSMS takes one or two channels");

        // SBSMS speaks of rate (speed), the inverse of the time ratio.
        const float rate = float(1.0 / timeRatio);
        // Twelve semitones up give 2.0 and twelve down give 0.5.
        const float pitch = float(std::pow(2.0, semitones / 12.0));
        SBSMSQuality quality(&SBSMSQualityStandard);
        Slide rateSlide(SlideConstant, rate, rate);
        Slide pitchSlide(SlideConstant, pitch, pitch);
        FileSource source(in, &rateSlide, &pitchSlide, &quality);
        SBSMS sbsms(in.channels, &quality, true);
        if (sbsms.getError() != SBSMSErrorNone) throw std::runtime_error("SBSMS refused the settings");

        const SampleCountType total = source.getSamplesToOutput();
        compare::Audio out;
        out.rate = in.rate;
        out.channels = in.channels;
        out.samples.reserve(std::size_t(total) * std::size_t(in.channels));
        const long block = 4096;
        audio buf[block];
        for (SampleCountType done = 0; done < total;) {
            // The last request shrinks to what is left of total, so the output never runs past it.
            const long got = sbsms.read(&source, buf, long(std::min<SampleCountType>(block, total - done)));
            // An early end is not an error: what has been collected is still written.
            if (got <= 0) break;
            for (long i = 0; i < got; ++i) {
                for (int c = 0; c < in.channels; ++c) out.samples.push_back(buf[i][c]);
            }
            done += got;
        }
        compare::writeWav(argv[arg + 1], out, 24);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sbsms-stretch: %s\n", e.what());
        // Failures while processing exit with 1, a bad command line with 2, so a calling script
        // can tell them apart.
        return 1;
    }
    return 0;
}
