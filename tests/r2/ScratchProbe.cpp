/*
 * Prints figures on how R2Stretcher treats sine waves and asserts nothing, so its output is meant
 * to be read. The first test studies and then processes each signal offline, and reports length,
 * peak frequency and phase resets over a grid of ratios. The second feeds in real time, changes
 * the pitch scale after one second of input, and measures the output period by period from then
 * on.
 */
#include "R2TestSupport.h"
#include "SignalAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;
TEST(Scratch, Probe)
{
    const size_t rate = 44100;
    for (int quant : {0, 1}) for (size_t n : {size_t(44100), size_t(88200)}) for (double ratio : {0.5, 0.4, 0.25, 0.75, 2.0}) {
        std::vector<float> x = testutil::sine(330.0, rate, n, 0.4);
        // Rounds each sample to a multiple of 1/8388607, so the two quant settings differ only by
        // a tiny rounding error.
        if (quant) for (auto &v : x) v = float(std::lrint(double(v) * 8388607.0) / 8388607.0);
        R2Stretcher s(rate, 1, 0x10 | TS::OptionPitchHighQuality, ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
        s.setExpectedInputDuration(n);
        s.setMaxProcessSize(4096);
        const float *in[1];
        size_t pos = 0;
        while (pos < n) { size_t k = std::min<size_t>(4096, n - pos); in[0] = x.data() + pos; s.study(in, k, pos + k == n); pos += k; }
        pos = 0;
        std::vector<float> out, buf(65536);
        float *o[1] = { buf.data() };
        while (pos < n) { size_t k = std::min<size_t>(4096, n - pos); in[0] = x.data() + pos; s.process(in, k, pos + k == n); pos += k;
            int a; while ((a = s.available()) > 0) { size_t g = s.retrieve(o, std::min<size_t>(a, 65536)); out.insert(out.end(), buf.begin(), buf.begin() + g); } }
        // After the final block, 0 means that more is still to come, so the loop asks again; only
        // a negative value ends it.
        int a; while ((a = s.available()) >= 0) { if (a == 0) continue; size_t g = s.retrieve(o, std::min<size_t>(a, 65536)); out.insert(out.end(), buf.begin(), buf.begin() + g); }
        const auto inc = s.getOutputIncrements();
        const auto curve = s.getPhaseResetCurve();
        // The sign of an increment serves as a flag here: negative ones are counted as resets.
        int resets = 0; for (int v : inc) if (v < 0) ++resets;
        double cmax = 0, cmean = 0; for (float c : curve) { cmax = std::max<double>(cmax, c); cmean += c; } cmean /= curve.size();
        // Measures the middle half, leaving out the first and last quarter where the sound starts
        // and stops. Only time is scaled, so the peak belongs near 330 Hz at every ratio.
        double f = testutil::peakFrequency(out.data() + out.size() / 4, out.size() / 2, rate);
        std::printf("quant %d n %zu ratio %.2f: out %zu peak %.2f resets %d/%zu curve max %.3f mean %.3f\n", quant, n, ratio, out.size(), f, resets, inc.size(), cmax, cmean);
        if (quant && n == 44100 && ratio == 2.0) { for (size_t i = 0; i < curve.size(); ++i) std::printf("%.2f%s", curve[i], inc[i] < 0 ? "* " : " "); std::printf("\n"); }
    }
}
TEST(Scratch, RealTimePitch)
{
    const size_t rate = 44100;
    for (double freq : {440.0, 330.0, 220.0, 1000.0}) {
    r2test::CapturingLog log;
    R2Stretcher s(rate, 1, 0x10 | TS::OptionProcessRealTime | TS::OptionPitchHighConsistency, 1.0, 1.0, log.make(2));
    const size_t n = 3 * rate;
    std::vector<float> x = testutil::sine(freq, rate, n, 0.4);
    std::vector<float> out, buf(65536);
    float *o[1] = { buf.data() };
    const float *in[1];
    size_t pos = 0; size_t changeOut = 0;
    while (pos < n) {
        // Happens at the first block that starts at or after one second. The output length is
        // noted so that measuring can start from there, and the log is cleared so that its counts
        // cover only what follows.
        if (pos >= rate && changeOut == 0) { s.setPitchScale(std::pow(2.0, 7.0 / 12.0)); changeOut = out.size(); log.clear(); }
        size_t k = std::min(s.getSamplesRequired(), n - pos); in[0] = x.data() + pos; s.process(in, k, false); pos += k;
        int a; while ((a = s.available()) > 0) { size_t g = s.retrieve(o, std::min<size_t>(a, 65536)); out.insert(out.end(), buf.begin(), buf.begin() + g); }
    }
    const double target = freq * std::pow(2.0, 7.0 / 12.0);
    std::vector<double> zc;
    // Skips 4410 output frames (0.1 s) after the change, then places each upward zero crossing
    // between samples by a straight line: values of -0.1 and 0.3 give i + 0.25.
    for (size_t i = changeOut + 4410; i + 1 < out.size(); ++i) if (out[i] <= 0 && out[i+1] > 0) zc.push_back(i + out[i] / (out[i] - out[i+1]));
    int off2 = 0, off1 = 0; double worst = 0;
    // The gap between neighbouring crossings is one period. For 440 Hz the target is about 659.3
    // Hz, or 66.9 frames; a gap of 68 gives 648.5 Hz, which is 1.6% off and counts in off1 but not
    // in off2.
    for (size_t i = 1; i < zc.size(); ++i) { double f = rate / (zc[i] - zc[i-1]); double e = std::fabs(f / target - 1); worst = std::max(worst, e); if (e > 0.02) ++off2; if (e > 0.01) ++off1; }
    std::printf("freq %.0f: periods %zu >2%% %d >1%% %d worst %.3f transients %zu silence %zu\n", freq, zc.size(), off2, off1, worst, log.count("transient: df"), log.count("phase reset on silence"));
    }
}
