// Sizes, refusals and lifecycle of the Faster engine's configuration.
#include "R2TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Tessaly::R2Stretcher;
using Tessaly::ProcessMode;
using TS = Tessaly::TessalyStretcher;
using r2test::CapturingLog;

namespace {

// One row of the size table: the constructor's arguments, then the sizes expected from them.
// windowSize is checked against both the analysis and the synthesis window, and increment is the
// input hop.
struct SizeCase {
    const char *name;
    size_t rate;
    int options;
    double ratio;
    double pitch;
    size_t baseFftSize;
    size_t fftSize;
    size_t windowSize;
    size_t increment;
};

const int RT = TS::OptionProcessRealTime;

// For 44100 the base is 44100 / 48000 * 2048 = 1881, rounded up to the power of two 2048; 8000
// gives 341 and so 512. Offline at ratio 1 the hop is a sixth of the window, cut to a whole
// number: 2048 / 6 = 341, 512 / 6 = 85.
const SizeCase sizeCases[] = {
    // Base FFT size follows the rate: int(rate / 48000 * 2048), rounded up.
    { "rate 44100",            44100, 0, 1.0, 1.0, 2048, 2048, 2048, 341 },
    { "rate 96000",            96000, 0, 1.0, 1.0, 4096, 4096, 4096, 682 },
    { "rate 8000",              8000, 0, 1.0, 1.0,  512,  512,  512,  85 },
    { "short window 44100",    44100, int(TS::OptionWindowShort), 1.0, 1.0, 1024, 1024, 1024, 170 },
    { "long window 44100",     44100, int(TS::OptionWindowLong), 1.0, 1.0, 4096, 4096, 4096, 682 },
    { "both windows refused",  44100, int(TS::OptionWindowShort | TS::OptionWindowLong), 1.0, 1.0, 2048, 2048, 2048, 341 },
    // Real time: at ratio 1 the hops are a quarter window.
    { "rt ratio 1",            44100, RT, 1.0, 1.0, 2048, 2048, 2048, 512 },
    // Real time stretching: outIncr = 2048 / 8 = 256, inIncr = 128.
    { "rt ratio 2",            44100, RT, 2.0, 1.0, 2048, 2048, 2048, 128 },
    // Real time squashing: inIncr = int(2048 / 6) = 341.
    { "rt ratio 0.5",          44100, RT, 0.5, 1.0, 2048, 2048, 2048, 341 },
    // Real time, tiny output hop: grows the window until outIncr >= 64.
    // inIncr 341 -> outIncr 42 -> 84, inIncr 672, window 4096.
    { "rt ratio 0.125",        44100, RT, 0.125, 1.0, 2048, 4096, 4096, 672 },
    // Offline stretching: outIncr = 341, inIncr = 170.
    { "offline ratio 2",       44100, 0, 2.0, 1.0, 2048, 2048, 2048, 170 },
    // Offline squashing: 2048 / 4 = 512, halved once below 512.
    { "offline ratio 0.5",     44100, 0, 0.5, 1.0, 2048, 2048, 2048, 256 },
    // Offline above 5: the window doubles to 8192; inIncr = int(341 / 8).
    { "offline ratio 8",       44100, 0, 8.0, 1.0, 2048, 8192, 8192, 42 },
    // Pitch enters through the effective ratio time x pitch.
    { "offline pitch 2",       44100, 0, 1.0, 2.0, 2048, 2048, 2048, 170 },
    // Offline, so tiny that a 256 hop gives no output: inIncr = 1024.
    { "offline ratio 0.001",   44100, 0, 0.001, 1.0, 2048, 4096, 4096, 1024 },
    // Smoothing doubles both windows but not the FFT.
    { "smoothing",             44100, int(TS::OptionSmoothingOn), 2.0, 1.0, 2048, 2048, 4096, 170 },
};

class SizeTest : public ::testing::TestWithParam<SizeCase> {};

}

// The sizes are settled by the constructor, so no audio is needed. The log level of -1 also keeps
// the row with both window options from printing its warning.
TEST_P(SizeTest, MatchesTheSizeRules)
{
    const SizeCase &c = GetParam();
    R2Stretcher s(c.rate, 1, c.options, c.ratio, c.pitch, Tessaly::StretcherLog(nullptr, -1));
    EXPECT_EQ(s.getBaseFftSize(), c.baseFftSize);
    EXPECT_EQ(s.getFftSize(), c.fftSize);
    EXPECT_EQ(s.getAnalysisWindowSize(), c.windowSize);
    EXPECT_EQ(s.getSynthesisWindowSize(), c.windowSize);
    EXPECT_EQ(s.getInputIncrement(), c.increment);
    // Only a lower bound: a full analysis window must fit into one process call, while the exact
    // limit is left open.
    EXPECT_GE(s.getMaxProcessSize(), c.windowSize);
}

INSTANTIATE_TEST_SUITE_P(R2, SizeTest, ::testing::ValuesIn(sizeCases),
                         [](const ::testing::TestParamInfo<SizeCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so "rt ratio 0.5" becomes
                             // "rt_ratio_0_5". Two rows that differ only in punctuation would
                             // clash.
                             std::string n = info.param.name;
                             for (char &ch : n) if (!isalnum(ch)) ch = '_';
                             return n;
                         });

TEST(R2Configuration, BothWindowOptionsAreRefusedWithAWarning)
{
    CapturingLog log;
    R2Stretcher s(44100, 1, TS::OptionWindowShort | TS::OptionWindowLong,
                  1.0, 1.0, log.make(0));
    EXPECT_TRUE(log.contains("R2Stretcher::R2Stretcher: Cannot specify OptionWindowLong and OptionWindowShort together; falling back to OptionWindowStandard"));
    // At 44100 the short window alone would give 1024 and the long one 4096, so 2048 shows that
    // neither option was obeyed.
    EXPECT_EQ(s.getFftSize(), 2048u);
}

// A zero or negative value resets only itself, so a pitch of 0 leaves the ratio at 1.5. A NaN or
// infinity in either value resets both.
TEST(R2Configuration, InvalidRatiosFallBackToOne)
{
    struct Case { double ratio, pitch; const char *message; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { 0.0, 1.0, "WARNING: Time ratio must be greater than zero! Resetting it to default, no time stretch will happen" },
        { -2.0, 1.0, "WARNING: Time ratio must be greater than zero! Resetting it to default, no time stretch will happen" },
        { 1.5, 0.0, "WARNING: Pitch scale must be greater than zero! Resetting it to default, no pitch shift will happen" },
        { nan, 1.5, "WARNING: NaN or Inf presented for time ratio or pitch scale! Resetting it to default, no time stretch will happen" },
        { 1.5, inf, "WARNING: NaN or Inf presented for time ratio or pitch scale! Resetting it to default, no time stretch will happen" },
    };
    for (const Case &c : cases) {
        CapturingLog log;
        R2Stretcher s(44100, 1, 0, c.ratio, c.pitch, log.make(0));
        EXPECT_TRUE(log.contains(c.message)) << c.ratio << " " << c.pitch;
        // This branch has to come first: a NaN compares false with 0 and would fall through to the
        // last branch. It looks for NaN only in the ratio and infinity only in the pitch, as in
        // the rows above, so a row with these swapped would need a wider condition.
        if (std::isnan(c.ratio) || std::isinf(c.pitch)) {
            EXPECT_EQ(s.getTimeRatio(), 1.0);
            EXPECT_EQ(s.getPitchScale(), 1.0);
        } else if (c.ratio <= 0) {
            EXPECT_EQ(s.getTimeRatio(), 1.0);
        } else {
            EXPECT_EQ(s.getPitchScale(), 1.0);
            EXPECT_EQ(s.getTimeRatio(), c.ratio);
        }
    }
}

TEST(R2Configuration, DebugLevelMinusOneSilencesWarnings)
{
    CapturingLog log;
    // The negative ratio is there to provoke a warning, which the same constructor does log at
    // level 0.
    R2Stretcher s(44100, 1, 0, -1.0, 1.0, log.make(-1));
    EXPECT_TRUE(log.messages().empty());
}

// Each refusal is checked twice where a getter allows it: by its message, and by the old value
// still being in place. A setter that warned but stored the value anyway would fail.
TEST(R2Configuration, OfflineSettersAreRefusedOnceStudyHasBegun)
{
    CapturingLog log;
    R2Stretcher s(44100, 1, 0, 1.5, 1.0, log.make(0));
    std::vector<float> x(4096, 0.1f);
    const float *in[] = { x.data() };
    // The false marks the chunk as not final, which leaves the stretcher in the middle of its
    // study for the setters that follow.
    s.study(in, x.size(), false);
    EXPECT_EQ(s.getMode(), ProcessMode::Studying);

    s.setTimeRatio(2.0);
    EXPECT_TRUE(log.contains("R2Stretcher::setTimeRatio: Cannot set ratio while studying or processing in non-RT mode"));
    EXPECT_EQ(s.getTimeRatio(), 1.5);

    s.setPitchScale(2.0);
    EXPECT_TRUE(log.contains("R2Stretcher::setPitchScale: Cannot set ratio while studying or processing in non-RT mode"));
    EXPECT_EQ(s.getPitchScale(), 1.0);

    s.setTransientsOption(TS::OptionTransientsSmooth);
    EXPECT_TRUE(log.contains("R2Stretcher::setTransientsOption: Not permissible in non-realtime mode"));
    EXPECT_FALSE(s.getOptions() & TS::OptionTransientsSmooth);

    s.setDetectorOption(TS::OptionDetectorSoft);
    EXPECT_TRUE(log.contains("R2Stretcher::setDetectorOption: Not permissible in non-realtime mode"));

    s.setPitchOption(TS::OptionPitchHighQuality);
    EXPECT_TRUE(log.contains("R2Stretcher::setPitchOption: Pitch option is not used in non-RT mode"));
    EXPECT_FALSE(s.getOptions() & TS::OptionPitchHighQuality);

    // The key frame map is refused on account of process(), not study(), so processing has to
    // begin before the call.
    s.process(in, x.size(), false);
    s.setKeyFrameMap({ { 0, 0 }, { 1000, 3000 } });
    EXPECT_TRUE(log.contains("R2Stretcher::setKeyFrameMap: Cannot specify key frame map after process() has begun"));

    // Reconfiguring now would throw away the output in progress.
    const size_t window = s.getAnalysisWindowSize();
    s.setMaxProcessSize(1 << 16);
    // The request for 65536 must be ignored without a change to the window.
    EXPECT_LT(s.getMaxProcessSize(), size_t(1 << 16));
    EXPECT_EQ(s.getAnalysisWindowSize(), window);
}

TEST(R2Configuration, RealTimeSettersApplyAtAnyTime)
{
    CapturingLog log;
    R2Stretcher s(44100, 1, TS::OptionProcessRealTime, 1.0, 1.0, log.make(0));
    std::vector<float> x(4096, 0.1f);
    const float *in[] = { x.data() };
    // Processing starts before any setter is called, since that is the state in which the offline
    // mode refuses them.
    s.process(in, x.size(), false);

    s.setTimeRatio(2.0);
    EXPECT_EQ(s.getTimeRatio(), 2.0);
    // The hop shows that the sizes were worked out again and the ratio not merely stored: it was
    // 512 at ratio 1, and at ratio 2 the output hop of 2048 / 8 = 256 is halved to 128.
    EXPECT_EQ(s.getInputIncrement(), 128u);
    s.setPitchScale(1.5);
    EXPECT_EQ(s.getPitchScale(), 1.5);
    s.setTransientsOption(TS::OptionTransientsSmooth);
    EXPECT_TRUE(s.getOptions() & TS::OptionTransientsSmooth);
    s.setPitchOption(TS::OptionPitchHighConsistency);
    EXPECT_TRUE(s.getOptions() & TS::OptionPitchHighConsistency);

    s.setKeyFrameMap({ { 0, 0 } });
    EXPECT_TRUE(log.contains("R2Stretcher::setKeyFrameMap: Cannot specify key frame map in RT mode"));
    // The log has collected since construction, so this covers the ratio and the pitch setter
    // alike.
    EXPECT_FALSE(log.contains("Cannot set ratio"));
}

// Passing ~0 offers every bit at once, and only the setter's own may land in the options. The
// starting options hold neither the phase nor the formant bit, so any change is visible.
TEST(R2Configuration, FacadeBitsChangeOnlyTheirOwnBit)
{
    const int options = TS::OptionProcessRealTime | TS::OptionTransientsMixed |
        TS::OptionChannelsTogether;
    R2Stretcher s(44100, 2, options, 1.0, 1.0, Tessaly::StretcherLog(nullptr, -1));
    s.setPhaseOption(~0);
    EXPECT_EQ(s.getOptions(), options | TS::OptionPhaseIndependent);
    // Clears the phase bit again; the last comparison would fail if it stayed set.
    s.setPhaseOption(0);
    s.setFormantOption(~0);
    EXPECT_EQ(s.getOptions(), options | TS::OptionFormantPreserved);
}

TEST(R2Configuration, FrequencyCutoffs)
{
    R2Stretcher s(44100, 1, 0, 1.0, 1.0, Tessaly::StretcherLog(nullptr, -1));
    EXPECT_EQ(s.getFrequencyCutoff(0), 600.f);
    EXPECT_EQ(s.getFrequencyCutoff(1), 1200.f);
    EXPECT_EQ(s.getFrequencyCutoff(2), 12000.f);
    // Only indices 0 to 2 hold a cutoff. Any value read at 3 is 0, and the write to 3 below must
    // neither stick nor disturb the others.
    EXPECT_EQ(s.getFrequencyCutoff(3), 0.f);
    s.setFrequencyCutoff(1, 1500.f);
    s.setFrequencyCutoff(3, 99.f);
    EXPECT_EQ(s.getFrequencyCutoff(1), 1500.f);
    EXPECT_EQ(s.getFrequencyCutoff(3), 0.f);
}

TEST(R2Configuration, LatencyAndStartPad)
{
    const Tessaly::StretcherLog quiet(nullptr, -1);
    {
        // High consistency never resamples before stretching.
        R2Stretcher s(44100, 1, TS::OptionProcessRealTime | TS::OptionPitchHighConsistency,
                      1.0, 2.0, quiet);
        // The literal numbers below hold only for this window size, so the test stops here if it
        // differs.
        ASSERT_EQ(s.getAnalysisWindowSize(), 2048u);
        // The delay counts output samples. Half the window is 1024, and resampling after the
        // stretch, an octave up, shortens that to 1024 / 2 = 512. The pad counts input samples and
        // stays at 1024.
        EXPECT_EQ(s.getStartDelay(), 512u);
        EXPECT_EQ(s.getPreferredStartPad(), 1024u);
    }
    {
        // High speed resamples first when shifting up.
        R2Stretcher s(44100, 1, TS::OptionProcessRealTime, 1.0, 2.0, quiet);
        // With resampling first the scaling moves to the other side: the delay is the plain half
        // window, while the pad doubles, because two input samples now make one sample of the
        // window. The sizes are read from the stretcher, as the window may be adjusted in this
        // mode.
        EXPECT_EQ(s.getStartDelay(), s.getAnalysisWindowSize() / 2);
        EXPECT_EQ(s.getPreferredStartPad(),
                  size_t(std::ceil(s.getAnalysisWindowSize() / 2 * 2.0)));
    }
    {
        // Offline, both values are zero even with a pitch shift, so a caller has nothing to pad or
        // trim.
        R2Stretcher s(44100, 1, 0, 1.0, 2.0, quiet);
        EXPECT_EQ(s.getStartDelay(), 0u);
        EXPECT_EQ(s.getPreferredStartPad(), 0u);
    }
}

TEST(R2Configuration, ResetRestoresMaxProcessSizeAndMode)
{
    R2Stretcher s(44100, 1, TS::OptionProcessRealTime, 1.0, 1.0,
                  Tessaly::StretcherLog(nullptr, -1));
    // The raised limit is what reset() must undo: 100000 goes back to 2048, the window size at
    // this rate and ratio.
    s.setMaxProcessSize(100000);
    EXPECT_EQ(s.getMaxProcessSize(), 100000u);
    std::vector<float> x(4096, 0.1f);
    const float *in[] = { x.data() };
    s.process(in, x.size(), false);
    EXPECT_EQ(s.getMode(), ProcessMode::Processing);
    s.reset();
    EXPECT_EQ(s.getMode(), ProcessMode::Created);
    EXPECT_EQ(s.getMaxProcessSize(), 2048u);
}

TEST(R2Configuration, ShortWindowAtLowRateShiftingUpDoesNotDivideByZero)
{
    // 8 kHz with a short window gives a 256-point base: the window
    // adjustment for resampling first must not divide by zero.
    R2Stretcher s(8000, 1, TS::OptionProcessRealTime | TS::OptionWindowShort,
                  1.0, 1.5, Tessaly::StretcherLog(nullptr, -1));
    // At 8000 the base would be 512, and the short window halves it.
    EXPECT_EQ(s.getBaseFftSize(), 256u);
    EXPECT_GE(s.getInputIncrement(), 1u);
    // One second of a constant signal, since the sizes alone would not show a failure that occurs
    // only while audio runs. Only the presence of output is checked, not its length or level.
    const auto out = r2test::runRealTime(
        s, r2test::mono(std::vector<float>(8000, 0.25f)));
    EXPECT_GT(out[0].size(), 0u);
}
