#include "SelfTest.h"

#include "Measure.h"
#include "Signals.h"

#include "SignalAnalysis.h"
#include "Wav.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace compare {

namespace {

bool near(const char *what, double got, double want, double tolerance)
{
    const bool ok = std::fabs(got - want) <= tolerance;
    std::printf("%-44s %10.3f (want %.3f +- %.3f) %s\n", what, got, want, tolerance, ok ? "ok" : "FAILED");
    return ok;
}

// The click train as a perfect stretcher by ratio would leave it, with an
// extra copy of every click at echoOffset seconds and echoGain.
std::vector<float> stretchedClicks(double ratio, double echoOffset, double echoGain)
{
    const std::vector<float> in = clickSignal().samples;
    std::vector<float> out(std::size_t(double(in.size()) * ratio) + kRate, 0.f);
    for (int k = 0; k < kClickCount; ++k) {
        const auto from = std::size_t(std::lround((kClickFirst + k * kClickPeriod) * kRate));
        const auto to = std::size_t(std::lround(ratio * (kClickFirst + k * kClickPeriod) * kRate));
        const auto echo = std::size_t(std::lround(double(to) + echoOffset * kRate));
        for (std::size_t i = 0; i < std::size_t(0.01 * kRate); ++i) {
            out[to + i] += in[from + i];
            out[echo + i] += float(echoGain * in[from + i]);
        }
    }
    return out;
}

}

bool selfTest()
{
    bool ok = true;

    // WAV: 16- and 24-bit round trips within half a step, and a header that
    // names one channel for stereo data repaired.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("stretch-compare-" + std::to_string(::getpid()) + ".wav")).string();
    Audio stereo;
    stereo.rate = kRate;
    stereo.channels = 2;
    stereo.samples = testutil::noise(2000, 5, 0.9);
    for (int bits : {16, 24}) {
        writeWav(path, stereo, bits);
        const Audio back = readWav(path);
        double err = back.samples.size() == stereo.samples.size() ? 0.0 : 1.0;
        for (std::size_t i = 0; i < std::min(back.samples.size(), stereo.samples.size()); ++i) {
            err = std::max(err, std::fabs(double(back.samples[i]) - stereo.samples[i]));
        }
        ok &= near(bits == 16 ? "16-bit WAV round trip, steps" : "24-bit WAV round trip, steps",
                   err * std::pow(2.0, bits - 1), 0.25, 0.25);
    }
    setWavChannels(path, 1);
    ok &= near("frames under a mono header", double(readWav(path).frames()), 2000.0, 0.0);
    setWavChannels(path, 2);
    ok &= near("frames after the repair", double(readWav(path).frames()), 1000.0, 0.0);
    std::filesystem::remove(path);

    // Purity: white noise 40 dB below the tone; the noise inside the +-30 Hz
    // band is 60 / 22030 of it, far below the tolerance.
    std::vector<float> x = testutil::sine(kSineHz, kRate, 4 * kRate, 0.5);
    const auto noise = testutil::noise(x.size(), 3, 0.5 / std::sqrt(2.0) * std::sqrt(3.0) * 0.01);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    ok &= near("purity of a sine with noise at -40 dB", sinePurityDb(x, kRate, kSineHz), 40.0, 0.5);
    // The measurement's own floor must lie well beyond any stretcher's.
    const double floor = sinePurityDb(sineSignal().samples, kRate, kSineHz);
    std::printf("%-44s %10.3f (want >= 110) %s\n", "purity of a clean sine", floor, floor >= 110 ? "ok" : "FAILED");
    ok &= floor >= 110.0;

    // Pitch: a tone 3 cents above +5 semitones, and one a semitone off.
    for (double c : {3.0, -100.0}) {
        const double target = kHarmonicHz * std::pow(2.0, 5.0 / 12.0);
        const auto tone = testutil::harmonicTone(target * std::pow(2.0, c / 1200.0), kRate, 4 * kRate, 8, 0.5);
        ok &= near("pitch error of a tone off by cents", testutil::cents(peakNear(tone, kRate, target), target), c, 0.1);
    }

    // Clicks: a perfect x2 has the input's width and no pre-echo; an echo
    // 20 ms later at the same level widens each click to about 20 ms; one
    // 20 ms earlier at -10 dB is pre-echo of 10log(0.1 / 1.1).
    ClickStats s = measureClicks(stretchedClicks(2.0, 0.0, 0.0), kRate, kClickFirst, kClickPeriod, kClickCount, 2.0);
    ok &= near("clicks found in a perfect x2", s.clicks, kClickCount - 2, 0.0);
    ok &= near("width of a perfect x2 click, ms", s.widthMs, 1.5, 0.5);
    ok &= near("pre-echo of a perfect x2, dB", s.preEchoDb, -120.0, 0.0);
    s = measureClicks(stretchedClicks(2.0, 0.020, 1.0), kRate, kClickFirst, kClickPeriod, kClickCount, 2.0);
    ok &= near("width of a click repeated after 20 ms, ms", s.widthMs, 21.0, 1.0);
    s = measureClicks(stretchedClicks(2.0, -0.020, std::sqrt(0.1)), kRate, kClickFirst, kClickPeriod, kClickCount, 2.0);
    ok &= near("pre-echo of a copy 20 ms early at -10 dB", s.preEchoDb, 10.0 * std::log10(0.1 / 1.1), 0.3);
    return ok;
}

}
