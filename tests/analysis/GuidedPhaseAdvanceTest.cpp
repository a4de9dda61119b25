#include "r3/GuidedPhaseAdvance.h"

#include "AllocationCounter.h"
#include "LogCapture.h"

#include "dsp/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Tessaly;
using analysistest::LogCapture;
using analysistest::quietLog;

namespace {

const double rate = 44100.0;
const double nyquist = rate / 2.0;

double wrap(double x)
{
    return std::remainder(x, 2.0 * M_PI);
}

// The analysis of one or more channels at one FFT size, as arrays the
// phase advance takes.
struct Channels {
    Channels(int channels, int fftSize)
        : n(fftSize), bins(fftSize / 2 + 1),
          mag(channels, std::vector<double>(bins, 0.0)),
          phase(mag), prevMag(mag), out(mag),
          guidance(channels)
    {
        for (int c = 0; c < channels; ++c) {
            Guide::Guidance &g = guidance[c];
            g.fftBandCount = 3;
            g.fftBands[0] = {4096, 0.0, 700.0};
            g.fftBands[1] = {2048, 700.0, 4800.0};
            g.fftBands[2] = {1024, 4800.0, nyquist};
            g.phaseLockBandCount = 1;
            g.phaseLockBands[0] = {1, 1.0, 0.0, nyquist};
        }
    }

    void advance(GuidedPhaseAdvance &pa, const Guide::Configuration &config,
                 int inhop, int outhop, bool midSide = false)
    {
        // Pointer tables as the engine keeps them, rebuilt here without
        // allocating (the arrays never move).
        const size_t channels = mag.size();
        double *o[4];
        const double *m[4], *p[4], *pm[4];
        const Guide::Guidance *g[4];
        for (size_t c = 0; c < channels && c < 4; ++c) {
            o[c] = out[c].data();
            m[c] = mag[c].data();
            p[c] = phase[c].data();
            pm[c] = prevMag[c].data();
            g[c] = &guidance[c];
        }
        pa.advance(o, m, p, pm, config, g, midSide, inhop, outhop);
    }

    int n;
    int bins;
    std::vector<std::vector<double>> mag, phase, prevMag, out;
    std::vector<Guide::Guidance> guidance;
};

// Two stationary sinusoids, between bins, as a windowed STFT sees them:
// every bin near a partial turns at that partial's frequency, with a fixed
// phase offset from its neighbours.
struct Sinusoids {
    std::vector<double> centres{100.3, 300.6};

    void frame(Channels &ch, int c, int hop, int inhop) const
    {
        for (int k = 0; k < ch.bins; ++k) {
            double m = 1e-6;
            double ph = 0.37 * k;
            for (double k0 : centres) {
                const double d = k - k0;
                const double w = std::exp(-d * d / 4.0);
                if (w > m) {
                    m = w;
                    ph = 0.4 + 2.0 * M_PI * k0 * double(hop) * inhop / ch.n + 0.9 * d;
                }
            }
            ch.prevMag[c][k] = ch.mag[c][k];
            ch.mag[c][k] = m;
            ch.phase[c][k] = wrap(ph);
        }
    }
};

Guide::Configuration configuration()
{
    Guide guide({rate, false}, quietLog());
    return guide.getConfiguration();
}

}

TEST(GuidedPhaseAdvance, EqualHopsReproduceTheAnalysisPhase)
{
    const auto config = configuration();
    for (int inhop : {128, 256, 337}) {
        Channels ch(1, 2048);
        GuidedPhaseAdvance pa({2048, rate, 1}, quietLog());
        Sinusoids s;
        double worst = 0.0;
        for (int hop = 0; hop < 30; ++hop) {
            s.frame(ch, 0, hop, inhop);
            ch.advance(pa, config, inhop, inhop);
            for (int k = 0; k <= 1024; ++k) {
                worst = std::max(worst, std::fabs(wrap(ch.out[0][k] - ch.phase[0][k])));
            }
        }
        EXPECT_LT(worst, 1e-9) << inhop;
    }
}

TEST(GuidedPhaseAdvance, DoubledOuthopDoublesTheAdvanceAndKeepsPeaksLocked)
{
    const auto config = configuration();
    for (double beta : {1.0, 1.5}) {
        const int inhop = 256;
        Channels ch(1, 2048);
        ch.guidance[0].phaseLockBands[0].beta = beta;
        GuidedPhaseAdvance pa({2048, rate, 1}, quietLog());
        Sinusoids s;
        std::vector<double> previous(ch.bins, 0.0);
        for (int hop = 0; hop < 20; ++hop) {
            s.frame(ch, 0, hop, inhop);
            ch.advance(pa, config, inhop, 2 * inhop);
            if (hop > 0) {
                for (size_t i = 0; i < s.centres.size(); ++i) {
                    const double k0 = s.centres[i];
                    const int p = int(std::lround(k0));
                    const double analysisAdvance = 2.0 * M_PI * k0 * inhop / ch.n;
                    for (int k = p - 4; k <= p + 4; ++k) {
                        // Per hop, twice the partial's own advance. (With
                        // beta other than 1 that holds at the peak only: the
                        // wrapped offset from the peak may step by 2 pi,
                        // which beta scales.)
                        if (k == p || beta == 1.0) {
                            EXPECT_NEAR(wrap(ch.out[0][k] - previous[k] -
                                             2.0 * analysisAdvance),
                                        0.0, 1e-9) << "beta " << beta << " bin " << k;
                        }
                        // Across bins, the analysis offsets from the peak
                        // as angles within half a turn, scaled by beta.
                        EXPECT_NEAR(wrap(ch.out[0][k] - ch.out[0][p] -
                                         beta * wrap(ch.phase[0][k] - ch.phase[0][p])),
                                    0.0, 1e-9) << "beta " << beta << " bin " << k;
                    }
                }
            }
            previous = ch.out[0];
        }
    }
}

TEST(GuidedPhaseAdvance, ResetAndKickRangesKeepTheAnalysisPhase)
{
    const auto config = configuration();
    const double binHz = rate / 2048;
    for (int which = 0; which < 2; ++which) {
        Channels ch(1, 2048);
        Guide::Range &r = which ? ch.guidance[0].kick : ch.guidance[0].phaseReset;
        r = {true, 90 * binHz, 110 * binHz};
        GuidedPhaseAdvance pa({2048, rate, 1}, quietLog());
        Sinusoids s;
        for (int hop = 0; hop < 5; ++hop) {
            s.frame(ch, 0, hop, 256);
            ch.advance(pa, config, 256, 700);
            for (int k = 90; k < 110; ++k) {
                EXPECT_NEAR(wrap(ch.out[0][k] - ch.phase[0][k]), 0.0, 1e-12) << k;
            }
            // Outside the range the phases are stretched.
            EXPECT_GT(std::fabs(wrap(ch.out[0][300] - ch.phase[0][300])), 1e-3);
        }
    }
}

namespace {

// On a first call with outhop = 2 inhop and beta 1, a locked bin's output
// phase is its own analysis phase plus its peak's. With analysis phases
// 0.003 k the governing peak of every bin can be read back.
struct PeakProbe {
    explicit PeakProbe(int channels = 1, int fftSize = 2048)
        : ch(channels, fftSize) {}

    void setPhases(int c, double offset = 0.0)
    {
        for (int k = 0; k < ch.bins; ++k) ch.phase[c][k] = 0.003 * k + offset;
    }

    int governingPeak(int c, int k, double offset = 0.0) const
    {
        return int(std::lround((wrap(ch.out[c][k] - ch.phase[c][k]) - offset) / 0.003));
    }

    Channels ch;
};

}

TEST(GuidedPhaseAdvance, PeaksAndNearestPeakRules)
{
    const auto config = configuration();
    PeakProbe probe;
    auto &mag = probe.ch.mag[0];
    std::fill(mag.begin(), mag.end(), 0.1);
    mag[200] = mag[201] = 1.0; // a tie: only the left one is a peak
    mag[300] = 1.0;
    mag[304] = 1.0;            // 302 lies halfway
    probe.ch.prevMag[0] = mag;
    probe.setPhases(0);

    GuidedPhaseAdvance pa({2048, rate, 1}, quietLog());
    probe.ch.advance(pa, config, 256, 512);

    struct Case { int bin; int peak; };
    const Case cases[] = {
        {199, 200}, {200, 200}, {201, 200}, {202, 200},
        {249, 200}, {250, 300},  // 250 is halfway between 200 and 300
        {301, 300}, {302, 304}, {303, 304}, {304, 304}, {400, 304},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(probe.governingPeak(0, k.bin), k.peak) << "bin " << k.bin;
    }
}

// Peaks of every lock width on coarse noise, full of ties and of runs
// near the edges of the analysed range, against the rule written out:
// above every bin up to p to the left, at least every bin up to p to the
// right, within the range; each bin follows its nearest peak.
TEST(GuidedPhaseAdvance, PeaksOfEveryWidthMatchTheRule)
{
    const auto config = configuration();
    int lo = 0, hi = 0;
    for (int b = 0; b < config.fftBandLimitCount; ++b) {
        if (config.fftBandLimits[b].fftSize == 2048) {
            lo = config.fftBandLimits[b].b0min;
            hi = std::min(config.fftBandLimits[b].b1max, 1024);
        }
    }
    std::mt19937 rng(3);
    for (int p : {1, 2, 3, 5}) {
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(testing::Message() << "p " << p << " trial " << trial);
            PeakProbe probe;
            auto &mag = probe.ch.mag[0];
            for (double &m : mag) m = double(rng() % (trial == 0 ? 3 : 40));
            probe.ch.prevMag[0] = mag;
            probe.setPhases(0);
            probe.ch.guidance[0].phaseLockBands[0] = {p, 1.0, 0.0, nyquist};

            std::vector<int> peaks;
            for (int s = lo; s <= hi; ++s) {
                bool peak = true;
                for (int t = std::max(lo, s - p); t < s; ++t) peak = peak && mag[s] > mag[t];
                for (int t = s + 1; t <= std::min(hi, s + p); ++t) peak = peak && mag[s] >= mag[t];
                if (peak) peaks.push_back(s);
            }
            ASSERT_FALSE(peaks.empty());

            GuidedPhaseAdvance pa({2048, rate, 1}, quietLog());
            probe.ch.advance(pa, config, 256, 512);
            size_t j = 0;
            for (int k = lo; k <= hi; ++k) {
                while (j + 1 < peaks.size() && peaks[j + 1] <= k) ++j;
                int want = peaks[j];
                if (k > peaks[j] && j + 1 < peaks.size() && 2 * k >= peaks[j] + peaks[j + 1]) {
                    want = peaks[j + 1];
                }
                ASSERT_EQ(probe.governingPeak(0, k), want) << "bin " << k;
            }
        }
    }
}

// Lock bands that leave gaps, overlap and come out of order: each bin of
// a band follows its nearest peak within that band (a later band over an
// earlier one), and each bin in no band is its own peak.
TEST(GuidedPhaseAdvance, BinsOutsideEveryLockBandAreTheirOwnPeaks)
{
    const auto config = configuration();
    const double binHz = rate / 2048;
    struct Band { int p; int from; int to; };
    const Band bands[] = {{2, 300, 420}, {1, 40, 150}, {3, 400, 480}, {1, 600, 601}};
    std::mt19937 rng(5);
    PeakProbe probe;
    auto &mag = probe.ch.mag[0];
    for (double &m : mag) m = double(rng() % 30);
    probe.ch.prevMag[0] = mag;
    probe.setPhases(0);
    Guide::Guidance &g = probe.ch.guidance[0];
    g.phaseLockBandCount = 4;
    for (int b = 0; b < 4; ++b) {
        g.phaseLockBands[b] = {bands[b].p, 1.0, bands[b].from * binHz, bands[b].to * binHz};
    }

    std::vector<int> want(1025);
    for (int k = 0; k <= 1024; ++k) want[k] = k;
    for (const Band &band : bands) {
        std::vector<int> peaks;
        for (int s = band.from; s <= band.to; ++s) {
            bool peak = true;
            for (int t = std::max(band.from, s - band.p); t < s; ++t) peak = peak && mag[s] > mag[t];
            for (int t = s + 1; t <= std::min(band.to, s + band.p); ++t) peak = peak && mag[s] >= mag[t];
            if (peak) peaks.push_back(s);
        }
        ASSERT_FALSE(peaks.empty());
        for (int k = band.from; k <= band.to; ++k) {
            int nearest = peaks[0];
            for (int s : peaks) {
                if (std::abs(s - k) <= std::abs(nearest - k)) nearest = s;
            }
            want[k] = nearest;
        }
    }

    GuidedPhaseAdvance pa({2048, rate, 1}, quietLog());
    probe.ch.advance(pa, config, 256, 512);
    int lo = 0, hi = 0;
    for (int b = 0; b < config.fftBandLimitCount; ++b) {
        if (config.fftBandLimits[b].fftSize == 2048) {
            lo = config.fftBandLimits[b].b0min;
            hi = std::min(config.fftBandLimits[b].b1max, 1024);
        }
    }
    ASSERT_LT(lo, 40);
    ASSERT_GT(hi, 610);
    for (int k = lo; k <= hi; ++k) ASSERT_EQ(probe.governingPeak(0, k), want[k]) << "bin " << k;
}

TEST(GuidedPhaseAdvance, PeaksComeOnlyFromAnalysedBins)
{
    // The shortest size analyses 4 kHz and up (bins 92 to 512); the
    // magnitudes below are not this frame's. A lock band reaching below
    // must not find its peaks there.
    const auto config = configuration();
    PeakProbe probe(1, 1024);
    auto &mag = probe.ch.mag[0];
    std::fill(mag.begin(), mag.end(), 0.0);
    for (int k = 92; k <= 512; ++k) mag[k] = 0.01 * k; // rising: one peak, at the top
    probe.ch.prevMag[0] = mag;
    probe.setPhases(0);
    probe.ch.guidance[0].phaseLockBands[0] = {1, 1.0, 1600.0, nyquist};

    GuidedPhaseAdvance pa({1024, rate, 1}, quietLog());
    probe.ch.advance(pa, config, 256, 512);
    EXPECT_EQ(probe.governingPeak(0, 92), 512);
    EXPECT_EQ(probe.governingPeak(0, 300), 512);
}

// A quiet maximum ten bins from a loud peak, where the asymmetric
// window's leakage reaches -44 dB. If its phase says it is no peak (its
// frequency lies a radian per hop off its bin), it is taken for that
// leakage and the bins nearest it follow the loud peak. It stays a peak
// if its phase agrees, if it stands well above the leakage, if the loud
// peak is one another size synthesises, or if the window's leakage only
// falls away from the main lobe, as Hann's does.
TEST(GuidedPhaseAdvance, LeakageMaximaFollowTheLouderPeak)
{
    const auto config = configuration();
    const int n = 2048, inhop = 170, outhop = 255;
    const Window<double> asymmetric(WindowType::NiemitaloForward, n);
    const Window<double> hann(WindowType::Hann, n);
    struct Case {
        const char *what;
        const Window<double> *window;
        int loud;
        double level;
        double deviation;
        bool follows;
    };
    const Case cases[] = {
        {"leakage", &asymmetric, 100, 0.004, 1.0, true},
        {"leakage, loud peak above", &asymmetric, 120, 0.004, -1.0, true},
        {"phase of a peak", &asymmetric, 100, 0.004, 0.05, false},
        {"above the leakage", &asymmetric, 100, 0.05, 1.0, false},
        {"loud peak below this size's band", &asymmetric, 25, 0.004, 1.0, false},
        {"Hann window", &hann, 100, 0.004, 1.0, false},
        {"no window", nullptr, 100, 0.004, 1.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int quiet = c.loud == 120 ? 110 : c.loud + 10;
        PeakProbe probe(1, n);
        auto &mag = probe.ch.mag[0];
        auto &phase = probe.ch.phase[0];
        std::fill(mag.begin(), mag.end(), 1e-6);
        mag[c.loud] = 1.0;
        mag[quiet] = c.level;
        probe.ch.prevMag[0] = mag;
        probe.setPhases(0);
        const auto omega = [&](int k) { return 2.0 * M_PI * inhop * k / n; };
        phase[quiet] = wrap(omega(quiet) + c.deviation);

        GuidedPhaseAdvance pa({n, rate, 1}, quietLog());
        if (c.window) pa.setAnalysisWindow(c.window->data(), c.window->size());
        probe.ch.advance(pa, config, inhop, outhop);

        // From no history, a bin locked to p comes out at its offset from
        // p plus p's own advance, outhop / inhop times its measured one.
        const auto lockedTo = [&](int k, int p) {
            const double measured = omega(p) + wrap(phase[p] - omega(p));
            return wrap(probe.ch.out[0][k] - wrap(phase[k] - phase[p]) -
                        double(outhop) / inhop * measured);
        };
        for (int k = quiet - 3; k <= quiet + 3; ++k) {
            EXPECT_NEAR(lockedTo(k, c.follows ? c.loud : quiet), 0.0, 1e-9) << "bin " << k;
            EXPECT_GT(std::fabs(lockedTo(k, c.follows ? quiet : c.loud)), 1e-3) << "bin " << k;
        }
    }
}

TEST(GuidedPhaseAdvance, ChannelLockFollowsTheLoudestChannel)
{
    const auto config = configuration();
    const double offset = 0.5;

    auto run = [&](int channels, bool lock, bool loudFirst) {
        PeakProbe probe(channels);
        for (int c = 0; c < channels; ++c) {
            auto &mag = probe.ch.mag[c];
            std::fill(mag.begin(), mag.end(), 0.1);
            mag[200] = mag[300] = 1.0;
            const double gain = ((c == 0) == loudFirst) ? 10.0 : 1.0;
            for (auto &m : mag) m *= gain;
            probe.ch.prevMag[c] = mag;
            probe.setPhases(c, c * offset);
            probe.ch.guidance[c].channelLock = {lock, 0.0, nyquist};
        }
        GuidedPhaseAdvance pa({2048, rate, channels}, quietLog());
        probe.ch.advance(pa, config, 256, 512);
        return probe;
    };

    // One channel: the lock range changes nothing.
    EXPECT_EQ(run(1, true, true).ch.out, run(1, false, true).ch.out);

    // Two channels, channel 0 loud: channel 1 takes channel 0's peak phase.
    PeakProbe locked = run(2, true, true);
    EXPECT_EQ(locked.governingPeak(1, 210, 0.0), 200);
    PeakProbe free = run(2, false, true);
    EXPECT_EQ(free.governingPeak(1, 210, offset), 200);
    // The loud channel itself is unaffected.
    EXPECT_EQ(locked.ch.out[0], free.ch.out[0]);

    // Channel 1 loud: channel 0 follows it.
    PeakProbe other = run(2, true, false);
    EXPECT_EQ(other.governingPeak(0, 210, offset), 200);
}

TEST(GuidedPhaseAdvance, SideChannelResetAlsoResetsMid)
{
    const auto config = configuration();
    const double binHz = rate / 2048;
    for (bool midSide : {false, true}) {
        Channels ch(2, 2048);
        ch.guidance[1].phaseReset = {true, 90 * binHz, 110 * binHz};
        GuidedPhaseAdvance pa({2048, rate, 2}, quietLog());
        Sinusoids s;
        for (int hop = 0; hop < 4; ++hop) {
            s.frame(ch, 0, hop, 256);
            s.frame(ch, 1, hop, 256);
            ch.advance(pa, config, 256, 600, midSide);
        }
        double worst = 0.0;
        for (int k = 90; k < 110; ++k) {
            worst = std::max(worst, std::fabs(wrap(ch.out[0][k] - ch.phase[0][k])));
            EXPECT_NEAR(wrap(ch.out[1][k] - ch.phase[1][k]), 0.0, 1e-12);
        }
        if (midSide) {
            EXPECT_LT(worst, 1e-12);
        } else {
            EXPECT_GT(worst, 1e-3);
        }
    }
}

TEST(GuidedPhaseAdvance, AllocatesNothingAndResetStartsAfresh)
{
    const auto config = configuration();
    LogCapture capture;
    Channels ch(2, 2048);
    ch.guidance[0].channelLock = {true, 0.0, 600.0};
    ch.guidance[1].channelLock = {true, 0.0, 600.0};
    GuidedPhaseAdvance pa({2048, rate, 2}, capture.log(1));
    Sinusoids s;

    // The very first call writes its set-up lines to the capturing log,
    // which stores strings; every later call is counted.
    bool first = true;
    auto runHops = [&]() {
        std::vector<std::vector<double>> outs;
        for (int hop = 0; hop < 6; ++hop) {
            s.frame(ch, 0, hop, 200);
            s.frame(ch, 1, hop, 200);
            if (first) {
                ch.advance(pa, config, 200, 300);
                first = false;
            } else {
                testutil::AllocationCounter allocations;
                ch.advance(pa, config, 200, 300);
                EXPECT_EQ(allocations.count(), 0u);
            }
            outs.push_back(ch.out[0]);
        }
        return outs;
    };

    std::vector<std::vector<double>> before = runHops();
    EXPECT_EQ(capture.count("PhaseAdvance: for fftSize and bins"), 1);
    EXPECT_EQ(capture.find("PhaseAdvance: widest bin range for this size")->second, 1024.0);
    EXPECT_EQ(capture.find("PhaseAdvance: initial ratio")->first, 1.5);

    pa.reset();
    for (auto &m : ch.mag) std::fill(m.begin(), m.end(), 0.0);
    std::vector<std::vector<double>> second = runHops();
    EXPECT_EQ(before, second);
    EXPECT_EQ(capture.count("PhaseAdvance: for fftSize and bins"), 1);
}
