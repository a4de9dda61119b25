/*
 * Writes generated noise to a temporary WAV file, reads it back and compares samples, then gives
 * the header a wrong channel count and restores it. The steps share one file: the channel checks
 * use the 24-bit version left by the last write.
 */
#include "SelfTest.h"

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

// A NaN result fails, since its comparison is false.
bool near(const char *what, double got, double want, double tolerance)
{
    const bool ok = std::fabs(got - want) <= tolerance;
    std::printf("%-44s %10.3f (want %.3f +- %.3f) %s\n", what, got, want, tolerance, ok ? "ok" : "FAILED");
    return ok;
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
        // A wrong sample count starts the error at full scale, which fails even if the shared
        // samples match.
        double err = back.samples.size() == stereo.samples.size() ? 0.0 : 1.0;
        for (std::size_t i = 0; i < std::min(back.samples.size(), stereo.samples.size()); ++i) {
            err = std::max(err, std::fabs(double(back.samples[i]) - stereo.samples[i]));
        }
        // Scaled to quantisation steps; 0.25 +- 0.25 accepts 0 to 0.5, the most that rounding can
        // add. Using &= lets later checks run after a failure.
        ok &= near(bits == 16 ? "16-bit WAV round trip, steps" : "24-bit WAV round trip, steps",
                   err * std::pow(2.0, bits - 1), 0.25, 0.25);
    }
    setWavChannels(path, 1);
    ok &= near("frames under a mono header", double(readWav(path).frames()), 2000.0, 0.0);
    setWavChannels(path, 2);
    ok &= near("frames after the repair", double(readWav(path).frames()), 1000.0, 0.0);
    std::filesystem::remove(path);
    return ok;
}

}
