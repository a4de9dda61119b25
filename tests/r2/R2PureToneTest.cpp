// Pure tones through the crisp (compound) detector: a steady sine holds no
// onset, so no phase reset may jitter it, offline or in real time.
#include "R2TestSupport.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;

namespace {

const size_t rate = 44100;

// The application's offline options for the faster engine at crispness 5.
const int offlineOptions = 0x10 | TS::OptionPitchHighQuality;
const int realTimeOptions =
    0x10 | TS::OptionProcessRealTime | TS::OptionPitchHighConsistency;

// As read back from a 24-bit file: quantisation noise at the bottom.
std::vector<float> pureSine(double freq, size_t n, bool quantise24)
{
    std::vector<float> x = testutil::sine(freq, rate, n, 0.4);
    if (quantise24) {
        for (float &v : x) v = float(std::lrint(double(v) * 8388607.0) / 8388607.0);
    }
    return x;
}

// Studies and processes in 4096-frame blocks with the duration and block
// size announced, as a section render does. Returns the output and the
// phase-reset curve.
std::vector<float> renderOffline(const std::vector<float> &x, double ratio,
                                 std::vector<float> *curve = nullptr)
{
    R2Stretcher s(rate, 1, offlineOptions, ratio, 1.0, Tessaly::StretcherLog(nullptr, -1));
    s.setExpectedInputDuration(x.size());
    s.setMaxProcessSize(4096);
    const size_t block = 4096;
    const float *in[1];
    for (size_t pos = 0; pos < x.size(); pos += block) {
        const size_t k = std::min(block, x.size() - pos);
        in[0] = x.data() + pos;
        s.study(in, k, pos + k == x.size());
    }
    std::vector<float> out, buf(1 << 16);
    float *o[1] = { buf.data() };
    auto take = [&]() {
        int a;
        while ((a = s.available()) > 0) {
            const size_t got = s.retrieve(o, std::min(size_t(a), buf.size()));
            out.insert(out.end(), buf.begin(), buf.begin() + long(got));
        }
        return a;
    };
    for (size_t pos = 0; pos < x.size(); pos += block) {
        const size_t k = std::min(block, x.size() - pos);
        in[0] = x.data() + pos;
        s.process(in, k, pos + k == x.size());
        take();
    }
    while (take() >= 0) {}
    if (curve) *curve = s.getPhaseResetCurve();
    return out;
}

double middleHalfPeak(const std::vector<float> &y)
{
    return testutil::peakFrequency(y.data() + y.size() / 4, y.size() / 2, rate);
}

}

TEST(R2PureTone, OfflineSqueezeKeepsThePitch)
{
    struct Case { double seconds; double ratio; bool quantise24; };
    const Case cases[] = {
        { 1.0, 0.5, true }, { 1.0, 0.5, false }, { 0.5, 0.5, true },
        { 1.5, 0.5, true }, { 1.0, 0.4, true }, { 1.0, 0.25, true },
        { 2.0, 0.3, false }, { 1.0, 2.0, true },
    };
    for (const Case &c : cases) {
        const size_t n = size_t(c.seconds * rate);
        const std::vector<float> y = renderOffline(pureSine(330.0, n, c.quantise24), c.ratio);
        ASSERT_EQ(y.size(), size_t(std::lrint(double(n) * c.ratio)));
        const double f = middleHalfPeak(y);
        // A reset every few chunks put this at 342.75 Hz for 1 s at x0.5.
        EXPECT_NEAR(f, 330.0, 0.5) << c.seconds << " s x" << c.ratio
                                   << (c.quantise24 ? " 24-bit" : " float");
        const std::vector<float> mid(y.begin() + long(y.size() / 4),
                                     y.begin() + long(3 * y.size() / 4));
        EXPECT_GE(testutil::purityDb(mid.data(), mid.size(), rate, 330.0), 40.0)
            << c.seconds << " s x" << c.ratio;
    }
}

TEST(R2PureTone, SteadyToneReadsAsNoOnsetButAClickOverItDoes)
{
    const size_t n = rate;
    std::vector<float> x = pureSine(330.0, n, true);
    std::vector<float> curve;
    renderOffline(x, 0.5, &curve);
    ASSERT_GT(curve.size(), 20u);
    // Chunk 0 is the start of the sound; the last few see the end of it.
    const float steadyMax = *std::max_element(curve.begin() + 1, curve.end() - 10);
    EXPECT_LT(steadyMax, 0.35f) << "a steady tone produced an onset";

    // A short click halfway through, 20 or 40 dB under the tone, is still
    // an onset.
    for (float level : { 0.04f, 0.004f }) {
        std::vector<float> clicked = x;
        for (size_t i = n / 2; i < n / 2 + 8; ++i) clicked[i] += level;
        renderOffline(clicked, 0.5, &curve);
        const size_t clickChunk = (n / 2) / 256; // offline hop at x0.5
        const float atClick = *std::max_element(curve.begin() + long(clickChunk) - 8,
                                                curve.begin() + long(clickChunk) + 2);
        EXPECT_GT(atClick, 0.35f) << "click at " << level;
        std::printf("click at %g: onset value %.2f\n", double(level), double(atClick));
    }
}

TEST(R2PureTone, RealTimePitchChangeSettlesAndStaysInTune)
{
    const double semitones = 7.0;
    const double scale = std::pow(2.0, semitones / 12.0);
    for (double freq : { 440.0, 330.0, 220.0, 1000.0 }) {
        R2Stretcher s(rate, 1, realTimeOptions, 1.0, 1.0, Tessaly::StretcherLog(nullptr, -1));
        const size_t n = 3 * rate;
        const std::vector<float> x = pureSine(freq, n, false);
        std::vector<float> out, buf(1 << 16);
        float *o[1] = { buf.data() };
        const float *in[1];
        size_t pos = 0, changedAt = 0;
        bool changed = false;
        while (pos < n) {
            if (!changed && pos >= rate) {
                s.setPitchScale(scale);
                changed = true;
                changedAt = out.size();
            }
            const size_t k = std::min(s.getSamplesRequired(), n - pos);
            in[0] = x.data() + pos;
            s.process(in, k, false);
            pos += k;
            int a;
            while ((a = s.available()) > 0) {
                const size_t got = s.retrieve(o, std::min(size_t(a), buf.size()));
                out.insert(out.end(), buf.begin(), buf.begin() + long(got));
            }
        }

        // Period of every cycle from upward zero crossings, interpolated.
        const double target = freq * scale;
        std::vector<double> crossings;
        for (size_t i = changedAt; i + 1 < out.size(); ++i) {
            if (out[i] <= 0.f && out[i + 1] > 0.f) {
                crossings.push_back(double(i) + out[i] / (out[i] - out[i + 1]));
            }
        }
        ASSERT_GT(crossings.size(), size_t(target));
        size_t lastOff = 0; // index of the last period more than 1 % off
        for (size_t i = 1; i < crossings.size(); ++i) {
            const double f = rate / (crossings[i] - crossings[i - 1]);
            if (std::fabs(f / target - 1.0) > 0.01) lastOff = i;
        }
        const double settleMs = (crossings[lastOff] - double(changedAt)) * 1000.0 / rate;
        std::printf("%.0f Hz +7 semitones: in tune %.1f ms after the change\n", freq, settleMs);
        // Half a window of latency (about 15 ms) and then every cycle is
        // in tune; before the fix resets kept knocking cycles 2-18 % off.
        EXPECT_LT(settleMs, 30.0) << freq << " Hz";
    }
}
