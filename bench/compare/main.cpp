// stretch-compare: signals and measurements of the side-by-side stretcher
// comparison (run.sh drives it).
//
//   stretch-compare signals DIR
//       Writes sine.wav, harmonic.wav, clicks.wav, sweep.wav, panned.wav, loop.wav,
//       music20.wav, music60.wav and short.wav.
//   stretch-compare measure plain|sine|pitch|clicks|image INPUT OUTPUT RATIO SEMITONES
//       Prints "name<TAB>value" lines for OUTPUT, made from INPUT at the
//       given time ratio and pitch shift.
//   stretch-compare roundtrip INPUT RETURNED
//       Log-spectral distance of INPUT stretched and stretched back.
//   stretch-compare rechannel FILE CHANNELS
//       Rewrites the channel count in a WAV header.
//   stretch-compare selftest
//       Checks the measurements against signals with known answers.
#include "SelfTest.h"
#include "Signals.h"
#include "Args.h"
#include "Wav.h"

#include "SignalAnalysis.h"
#include "StretchMeasures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace compare;

namespace {

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: stretch-compare signals DIR\n"
                 "       stretch-compare measure plain|sine|pitch|clicks|image INPUT OUTPUT RATIO SEMITONES\n"
                 "       stretch-compare roundtrip INPUT RETURNED\n"
                 "       stretch-compare rechannel FILE CHANNELS\n"
                 "       stretch-compare selftest\n");
    std::exit(2);
}

double number(const char *text) { return compare::numberArgument(text, usage); }

void print(const char *name, double value) { std::printf("%s\t%.4f\n", name, value); }

void writeSignals(const std::string &dir)
{
    writeWav(dir + "/sine.wav", sineSignal(), 16);
    writeWav(dir + "/harmonic.wav", harmonicSignal(), 16);
    writeWav(dir + "/clicks.wav", clickSignal(), 16);
    writeWav(dir + "/sweep.wav", sweepSignal(), 16);
    writeWav(dir + "/panned.wav", pannedSignal(), 16);
    writeWav(dir + "/loop.wav", musicSignal(8.0, false), 16);
    writeWav(dir + "/music20.wav", musicSignal(20.0, true), 16);
    writeWav(dir + "/music60.wav", musicSignal(60.0, true), 16);
    writeWav(dir + "/short.wav", shortSignal(), 16);
}

// A tool that changed the rate has not stretched; say so rather than measure.
bool sameRate(const Audio &in, const Audio &out, const std::string &outPath)
{
    if (out.rate == in.rate) return true;
    std::fprintf(stderr, "stretch-compare: %s is at %d Hz, its input at %d Hz\n", outPath.c_str(), out.rate, in.rate);
    return false;
}

int measure(const std::string &kind, const std::string &inPath, const std::string &outPath, double ratio,
            double semitones)
{
    const Audio in = readWav(inPath);
    const Audio out = readWav(outPath);
    if (!sameRate(in, out, outPath)) return 1;
    const std::vector<float> x = out.mono();
    const std::vector<float> ref = in.mono();
    print("frames", double(out.frames()));
    print("duration_s", out.seconds());
    print("duration_err_ms", (out.seconds() - in.seconds() * ratio) * 1000.0);
    print("level_db", testutil::toDb(testutil::rms(x) / testutil::rms(ref)));
    const double pitch = std::pow(2.0, semitones / 12.0);
    if (kind == "sine") {
        print("purity_db", testutil::sinePurityDb(x, out.rate, kSineHz * pitch));
    } else if (kind == "pitch") {
        const double target = kHarmonicHz * pitch;
        const double peak = testutil::peakNear(x, out.rate, target);
        print("peak_hz", peak);
        print("pitch_err_cents", testutil::cents(peak, target));
    } else if (kind == "clicks") {
        const testutil::ClickMeasures m = testutil::measureClicks(x, out.rate, kClickCount);
        print("click_count_err", m.countError);
        print("click_spread_ms", m.spreadMs);
        print("pre_echo_db", m.preEchoDb);
    } else if (kind == "image") {
        if (out.channels == 2) print("image_db", testutil::imageInstabilityDb(out.samples, out.rate));
    } else if (kind != "plain") {
        usage();
    }
    return 0;
}

int roundTrip(const std::string &inPath, const std::string &backPath)
{
    const Audio in = readWav(inPath);
    const Audio back = readWav(backPath);
    if (!sameRate(in, back, backPath)) return 1;
    print("duration_err_ms", (back.seconds() - in.seconds()) * 1000.0);
    // A round trip of the whole file puts it back in place, give or take
    // a tool's latency: a lag of a bar (a loop correlates with itself a
    // bar on) would compare the wrong beats.
    const double maxLag = 0.1;
    const auto d = back.channels == in.channels
                       ? testutil::logSpectralDistance(in.samples, back.samples, in.rate, std::size_t(in.channels), maxLag)
                       : testutil::logSpectralDistance(in.mono(), back.mono(), in.rate, 1, maxLag);
    print("lsd_db", d.db);
    print("lag_ms", double(d.lag) / in.rate * 1000.0);
    return 0;
}

}

int main(int argc, char **argv)
{
    if (argc < 2) usage();
    const std::string cmd = argv[1];
    try {
        if (cmd == "signals" && argc == 3) {
            writeSignals(argv[2]);
            return 0;
        }
        if (cmd == "measure" && argc == 7) {
            return measure(argv[2], argv[3], argv[4], number(argv[5]), number(argv[6]));
        }
        if (cmd == "roundtrip" && argc == 4) return roundTrip(argv[2], argv[3]);
        if (cmd == "selftest" && argc == 2) return selfTest() ? 0 : 1;
        if (cmd == "rechannel" && argc == 4) {
            const double ch = number(argv[3]);
            if (ch < 1 || ch > 64 || ch != std::floor(ch)) usage();
            setWavChannels(argv[2], int(ch));
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "stretch-compare: %s\n", e.what());
        return 1;
    }
    usage();
}
