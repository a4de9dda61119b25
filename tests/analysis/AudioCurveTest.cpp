#include "r2/CompoundAudioCurve.h"
#include "r2/HighFrequencyAudioCurve.h"
#include "r2/PercussiveAudioCurve.h"
#include "r2/SilentAudioCurve.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Tessaly;

namespace {

std::vector<double> frame(int fftSize, double value = 0.0)
{
    return std::vector<double>(fftSize / 2 + 1, value);
}

std::vector<float> toFloat(const std::vector<double> &v)
{
    return std::vector<float>(v.begin(), v.end());
}

}

TEST(AudioCurve, LastPerceivedBinFollowsRateAndSize)
{
    struct Case { int rate; int fft; int expected; };
    const Case cases[] = {
        {44100, 2048, 743},   // 2048 * 16000 / 44100
        {48000, 2048, 682},
        {16000, 2048, 1024},  // limited to the Nyquist bin
        {8000, 512, 256},
        {96000, 4096, 682},
        {0, 2048, 0},
        {44100, 262144, 95108}, // product beyond the int range
    };
    for (const Case &c : cases) {
        SilentAudioCurve curve({c.rate, c.fft});
        EXPECT_EQ(curve.getLastPerceivedBin(), c.expected) << c.rate << " " << c.fft;
    }

    SilentAudioCurve curve({44100, 2048});
    curve.setSampleRate(16000);
    EXPECT_EQ(curve.getLastPerceivedBin(), 1024);
    curve.setFftSize(1024);
    EXPECT_EQ(curve.getLastPerceivedBin(), 512);
}

TEST(AudioCurve, UnitsAndValueScale)
{
    AudioCurveCalculator::Parameters p(44100, 2048);
    PercussiveAudioCurve percussive(p);
    HighFrequencyAudioCurve hf(p);
    SilentAudioCurve silent(p);
    CompoundAudioCurve compound(p);
    EXPECT_STREQ(percussive.getUnit(), "bin/total");
    EXPECT_STREQ(hf.getUnit(), "Vbin");
    EXPECT_STREQ(silent.getUnit(), "bool");
    EXPECT_STREQ(compound.getUnit(), "");
    for (AudioCurveCalculator *c : {(AudioCurveCalculator *)&percussive,
                                    (AudioCurveCalculator *)&hf,
                                    (AudioCurveCalculator *)&silent,
                                    (AudioCurveCalculator *)&compound}) {
        EXPECT_EQ(c->getValueScale(), 1.0);
    }
    EXPECT_EQ(compound.getType(), CompoundAudioCurve::CompoundDetector);
}

TEST(PercussiveCurve, SilenceOnsetAndPartialRise)
{
    const int fft = 2048;
    PercussiveAudioCurve d({44100, fft});
    PercussiveAudioCurve f({44100, fft});
    const int last = d.getLastPerceivedBin();

    auto run = [&](const std::vector<double> &m) {
        double dv = d.processDouble(m.data(), 256);
        float fv = f.processFloat(toFloat(m).data(), 256);
        EXPECT_NEAR(dv, fv, 1e-6);
        return dv;
    };

    // Silence (at or below 1e-8) counts nothing.
    EXPECT_EQ(run(frame(fft, 1e-8)), 0.0);
    // The first sound after silence: every non-zero bin counts as rising.
    EXPECT_EQ(run(frame(fft, 0.1)), 1.0);
    // Steady: nothing rises.
    EXPECT_EQ(run(frame(fft, 0.1)), 0.0);

    // A quarter of the bins rise by 3.1 dB, a quarter by 2.9 dB: only
    // the first quarter passes the 3 dB threshold.
    std::vector<double> m = frame(fft, 0.1);
    int rising = 0;
    for (int n = 1; n <= last; ++n) {
        if (n % 4 == 0) { m[n] = 0.1 * std::pow(10.0, 3.1 / 20.0); ++rising; }
        if (n % 4 == 1) m[n] = 0.1 * std::pow(10.0, 2.9 / 20.0);
    }
    EXPECT_NEAR(run(m), double(rising) / last, 1e-12);

    // Bins above the last perceived bin and bin 0 are ignored.
    std::vector<double> top = m;
    top[0] = 100.0;
    for (int n = last + 1; n <= fft / 2; ++n) top[n] = 100.0;
    EXPECT_EQ(run(top), 0.0);

    // reset forgets the history: the same frame is an onset again.
    d.reset();
    f.reset();
    EXPECT_EQ(run(m), 1.0);
}

// Bins 100 dB or more below the frame's loudest are not counted, wherever
// the loudest bin lies: a floor taken from the wrong peak would count the
// quiet bins' 6 dB rise as an onset.
TEST(PercussiveCurve, QuietBinsBelowTheLoudestAreIgnoredWhereverItLies)
{
    const int fft = 2048;
    const int last = PercussiveAudioCurve({44100, fft}).getLastPerceivedBin();
    for (int loud : {1, 5, 8, 9, last - 1, last}) {
        PercussiveAudioCurve d({44100, fft});
        PercussiveAudioCurve f({44100, fft});
        std::vector<double> m = frame(fft, 2e-6);
        m[loud] = 1.0;
        d.processDouble(m.data(), 256);
        f.processFloat(toFloat(m).data(), 256);
        for (double &v : m) v = (v < 1.0) ? 4e-6 : v;
        EXPECT_EQ(d.processDouble(m.data(), 256), 0.0) << "loudest bin " << loud;
        EXPECT_EQ(f.processFloat(toFloat(m).data(), 256), 0.f) << "loudest bin " << loud;
    }
}

TEST(PercussiveCurve, SetFftSizeKeepsWorking)
{
    PercussiveAudioCurve c({44100, 1024});
    std::vector<double> m = frame(1024, 0.1);
    c.processDouble(m.data(), 0);
    c.setFftSize(4096);
    EXPECT_EQ(c.getLastPerceivedBin(), 4096 * 16000 / 44100);
    std::vector<double> big = frame(4096, 0.1);
    // History was cleared by the resize: an onset again.
    EXPECT_EQ(c.processDouble(big.data(), 0), 1.0);
    EXPECT_EQ(c.processDouble(big.data(), 0), 0.0);
}

TEST(SilentCurve, ThresholdOnlyUpToLastPerceivedBin)
{
    const int fft = 2048;
    SilentAudioCurve c({44100, fft});
    const int last = c.getLastPerceivedBin();

    struct Case { int bin; double value; double expected; };
    const Case cases[] = {
        {-1, 0.0, 1.0},           // all zero
        {10, 1e-6, 1.0},          // at the threshold is still silent
        {10, 2e-6, 0.0},
        {0, 2e-6, 0.0},           // bin 0 counts
        {last, 2e-6, 0.0},
        {last + 1, 1.0, 1.0},     // above 16 kHz is ignored
    };
    for (const Case &k : cases) {
        std::vector<double> m = frame(fft, 1e-7);
        if (k.bin >= 0) m[k.bin] = k.value;
        EXPECT_EQ(c.processDouble(m.data(), 0), k.expected) << k.bin;
        EXPECT_EQ(c.processFloat(toFloat(m).data(), 0), float(k.expected)) << k.bin;
    }
}

TEST(HighFrequencyCurve, WeightsByBinNumber)
{
    const int fft = 2048;
    HighFrequencyAudioCurve c({44100, fft});
    const int last = c.getLastPerceivedBin();
    std::vector<double> m = frame(fft);
    m[0] = 5.0;          // weight 0
    m[10] = 0.5;         // 5
    m[last] = 1.0;       // last
    m[last + 1] = 1000.0; // ignored
    EXPECT_DOUBLE_EQ(c.processDouble(m.data(), 0), 5.0 + last);
    EXPECT_FLOAT_EQ(c.processFloat(toFloat(m).data(), 0), float(5.0 + last));
}

namespace {

// A frame whose high-frequency value is exactly hf (all energy in bin 1).
std::vector<double> hfFrame(double hf)
{
    std::vector<double> m = frame(2048);
    m[1] = hf;
    return m;
}

}

TEST(CompoundCurve, SoftDetectorFiresAtFirstFallAfterFourRises)
{
    struct Case {
        std::vector<double> hf;
        std::vector<double> expected;
    };
    const Case cases[] = {
        // Rises, then a fall: 0.5 on the fall.
        {{1, 2, 4, 8, 16, 0}, {0, 0, 0, 0, 0, 0.5}},
        // One rise too few: nothing.
        {{2, 4, 8, 0}, {0, 0, 0, 0}},
        // Flat input never rises above its own median.
        {{3, 3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        for (bool useFloat : {false, true}) {
            CompoundAudioCurve c({44100, 2048});
            c.setType(CompoundAudioCurve::SoftDetector);
            for (size_t i = 0; i < k.hf.size(); ++i) {
                std::vector<double> m = hfFrame(k.hf[i]);
                double v = useFloat ? c.processFloat(toFloat(m).data(), 0)
                                    : c.processDouble(m.data(), 0);
                EXPECT_EQ(v, k.expected[i]) << "frame " << i << " float " << useFloat;
            }
        }
    }
}

TEST(CompoundCurve, TypesSelectTheirInnerCurves)
{
    // 100 audible bins at 0.1; in the second frame 36 of them rise 6 dB:
    // a percussive value of 0.36.
    const int fft = 2048;
    std::vector<double> a = frame(fft), b = frame(fft);
    for (int n = 1; n <= 100; ++n) {
        a[n] = 0.1;
        b[n] = (n <= 36) ? 0.2 : 0.1;
    }

    struct Case { int type; double expected; };
    const Case cases[] = {
        {CompoundAudioCurve::PercussiveDetector, 0.36},
        {CompoundAudioCurve::CompoundDetector, 0.36}, // > 0.35: reported directly
        {CompoundAudioCurve::SoftDetector, 0.0},
        {7, 0.0},                                      // unknown type: both 0
    };
    for (const Case &k : cases) {
        CompoundAudioCurve c({44100, fft});
        c.setType(k.type);
        c.processDouble(a.data(), 0);
        EXPECT_NEAR(c.processDouble(b.data(), 0), k.expected, 1e-12) << k.type;
    }

    // 30 rising bins (0.30) is below the 0.35 floor for the compound type.
    std::vector<double> weak = a;
    for (int n = 1; n <= 30; ++n) weak[n] = 0.2;
    CompoundAudioCurve c({44100, fft});
    c.processDouble(a.data(), 0);
    EXPECT_EQ(c.processDouble(weak.data(), 0), 0.0);
}

TEST(CompoundCurve, ResetKeepsTheRisingCount)
{
    // Three rises and a fall: not enough on a fresh curve, enough when
    // rises counted before a reset still count.
    auto fallAfter = [](bool primed) {
        CompoundAudioCurve c({44100, 2048});
        c.setType(CompoundAudioCurve::SoftDetector);
        if (primed) {
            for (double hf : {1.0, 2.0, 4.0, 8.0, 16.0}) {
                std::vector<double> m = hfFrame(hf);
                c.processDouble(m.data(), 0);
            }
            c.reset();
        }
        double v = -1.0;
        for (double hf : {1.0, 2.0, 4.0, 0.0}) {
            std::vector<double> m = hfFrame(hf);
            v = c.processDouble(m.data(), 0);
        }
        return v;
    };
    EXPECT_EQ(fallAfter(false), 0.0);
    EXPECT_EQ(fallAfter(true), 0.5);
}

TEST(CompoundCurve, FramesAllocateNothing)
{
    // The real-time engine runs these on the audio thread.
    const int fft = 2048;
    CompoundAudioCurve compound({44100, fft});
    SilentAudioCurve silent({44100, fft});
    std::vector<std::vector<double>> frames;
    for (int i = 0; i < 40; ++i) {
        std::vector<double> m = frame(fft);
        for (int n = 0; n <= fft / 2; ++n) m[n] = 0.01 * ((n * 7 + i * 13) % 17);
        frames.push_back(m);
    }
    std::vector<float> single = toFloat(frames[0]);
    testutil::AllocationCounter allocations;
    for (int type : {0, 1, 2}) {
        compound.setType(type);
        for (const auto &m : frames) {
            compound.processDouble(m.data(), 256);
            silent.processDouble(m.data(), 256);
        }
        compound.processFloat(single.data(), 256);
    }
    compound.reset();
    EXPECT_EQ(allocations.count(), 0u);
}
