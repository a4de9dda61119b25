// Construction, hop selection, setters and their refusals, queries.

#include "R3TestSupport.h"
#include "SignalAnalysis.h"

#include "TessalyStretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace r3test;
using TS = Tessaly::TessalyStretcher;

namespace {

// The hops chosen by the most recent calculateHop, from its level-1 log.
struct Hops {
    // The negative defaults stand for "nothing logged". The hops the tests expect are positive, so
    // a missing message shows up as a failed comparison instead of passing unnoticed.
    double inhop = -1;
    double meanOuthop = -1;
    double proposedOuthop = -1;
};

// Reads the hops back from the log by searching for message text, so the wording of both messages
// is part of what the tests rely on. Taking the last match gives the latest calculation when an
// engine has made several.
Hops lastHops(const RecordingLogger &logger)
{
    Hops h;
    const auto in = logger.find("calculateHop: inhop and mean outhop");
    const auto proposed = logger.find("calculateHop: ratio and proposed outhop");
    if (!in.empty()) {
        h.inhop = in.back().first;
        h.meanOuthop = in.back().second;
    }
    // This message carries the ratio first, so the hop is its second value, whereas the message
    // above has the inhop first.
    if (!proposed.empty()) h.proposedOuthop = proposed.back().second;
    return h;
}

}

TEST(R3Configuration, SampleRatesOutsideTheRangeAreClampedWithWarnings)
{
    struct Case { double rate; const char *limitMessage; double limit; };
    const Case cases[] = {
        {4000, "R3Stretcher: Minimum rate is", 8000},
        {384000, "R3Stretcher: Maximum rate is", 192000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        Engine e = makeEngine(c.rate, 1, 0, 1.0, 1.0, 1);
        // The warning carries the rate as requested (4000), the configuration message below the
        // rate actually adopted (8000). The size assertions stop the test before an empty result
        // is indexed.
        const auto unsupported = e.logger->find("R3Stretcher: WARNING: Unsupported sample rate");
        ASSERT_EQ(unsupported.size(), 1u);
        EXPECT_EQ(unsupported[0].first, c.rate);
        const auto limit = e.logger->find(c.limitMessage);
        ASSERT_EQ(limit.size(), 1u);
        EXPECT_EQ(limit[0].first, c.limit);
        const auto config = e.logger->find("R3Stretcher::R3Stretcher: rate, options");
        ASSERT_EQ(config.size(), 1u);
        EXPECT_EQ(config[0].first, c.limit);
    }

    // Rates inside the range are taken as they are, without a warning.
    Engine ok = makeEngine(8000, 1, 0, 1.0, 1.0);
    // 8000 is itself the lower limit, so this also shows that the limit counts as inside the
    // range.
    EXPECT_TRUE(ok.logger->find("Unsupported").empty());
}

TEST(R3Configuration, HopsFollowTheRatio)
{
    // The inhop is a whole number close to proposed / ratio: at ratio 2, 326.8 / 2 = 163.4 gives
    // 163; at 0.1, 128 / 0.1 gives 1280. Readahead does not follow from the inhop alone: 512 has
    // it with the default window at ratio 0.25 but not with the short window at ratio 1.
    struct Case { double ratio; int options; double inhop; double proposed; bool readahead; };
    const Case cases[] = {
        {1.0, 0, 256, 256, true},
        {2.0, 0, 163, 326.8, true},
        {0.5, 0, 337, 168.7, true},
        {4.0, 0, 128, 512, true},
        {0.25, 0, 512, 128, true},
        {0.1, 0, 1280, 128, false},
        {1.0, TS::OptionWindowShort, 512, 512, false},
        {2.0, TS::OptionWindowShort, 320, 640, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ratio);
        Engine e = makeEngine(44100, 1, c.options, c.ratio, 1.0, 1);
        const Hops h = lastHops(*e.logger);
        EXPECT_EQ(h.inhop, c.inhop);
        // The table holds the proposed hop to one decimal, hence the loose tolerance. The mean is
        // held tightly because it comes from the whole inhop: at ratio 2 it is 163 x 2 = 326, not
        // the proposed 326.8.
        EXPECT_NEAR(h.proposedOuthop, c.proposed, 0.05);
        EXPECT_NEAR(h.meanOuthop, c.inhop * c.ratio, 1e-9);
        // An exact count of one also requires that construction calculates the hop only once.
        EXPECT_EQ(e.logger->find("calculateHop: using readahead").size(), c.readahead ? 1u : 0u);
    }

    // Time ratio and pitch scale combine: ratio 1 and pitch 2 hop like 2.
    Engine both = makeEngine(44100, 1, 0, 1.0, 2.0, 1);
    EXPECT_EQ(lastHops(*both.logger).inhop, 163);
}

TEST(R3Configuration, InvalidRatiosAreReplacedWithWarnings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero or a negative value replaces only the offending parameter, so the other keeps its 1.5
    // or 2.0. NaN or infinity in either one sets both back to 1.0.
    struct Case { double ratio; double pitch; const char *warning; double ratioAfter; double pitchAfter; };
    const Case cases[] = {
        {0.0, 1.5, "WARNING: Time ratio must be greater than zero!", 1.0, 1.5},
        {-2.0, 1.5, "WARNING: Time ratio must be greater than zero!", 1.0, 1.5},
        {2.0, -1.0, "WARNING: Pitch scale must be greater than zero!", 2.0, 1.0},
        {nan, 1.5, "WARNING: NaN or Inf presented for time ratio or pitch scale!", 1.0, 1.0},
        {2.0, inf, "WARNING: NaN or Inf presented for time ratio or pitch scale!", 1.0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        Engine e = makeEngine(44100, 1, TS::OptionProcessRealTime, c.ratio, c.pitch);
        EXPECT_GE(e.logger->find(c.warning).size(), 1u);
        EXPECT_EQ(e.stretcher->getTimeRatio(), c.ratioAfter);
        EXPECT_EQ(e.stretcher->getPitchScale(), c.pitchAfter);
    }
}

TEST(R3Configuration, SettingTheCurrentRatioRecalculatesNothing)
{
    Engine e = makeEngine(44100, 1, TS::OptionProcessRealTime, 1.5, 1.0, 1);
    // Each calculation logs one message with this text, so the number of matches serves as a
    // counter of calculations.
    const size_t before = e.logger->find("calculateHop: inhop").size();
    e.stretcher->setTimeRatio(1.5);
    e.stretcher->setPitchScale(1.0);
    EXPECT_EQ(e.logger->find("calculateHop: inhop").size(), before);
    e.stretcher->setTimeRatio(2.0);
    // The change to 2.0 proves that the counter moves; without it, the unchanged count above could
    // simply mean that nothing is logged.
    EXPECT_EQ(e.logger->find("calculateHop: inhop").size(), before + 1);
}

// Walks one engine through its stages in order, since each refusal depends on the stage reached:
// studying, processing, final block given, then reset.
TEST(R3Configuration, OfflineSettersAreRefusedOnceStudyingOrProcessing)
{
    Engine e = makeEngine(44100, 1, 0, 1.5, 1.0);
    const std::vector<float> x(1000, 0.f);
    const float *in[] = {x.data()};
    e.stretcher->study(in, x.size(), true);

    e.stretcher->setTimeRatio(2.0);
    e.stretcher->setPitchScale(2.0);
    e.stretcher->setFormantScale(0.5);
    EXPECT_EQ(e.logger->find("R3Stretcher::setTimeRatio: Cannot set time ratio while studying or processing in non-RT mode").size(), 1u);
    EXPECT_EQ(e.logger->find("R3Stretcher::setPitchScale: Cannot set pitch scale while studying or processing in non-RT mode").size(), 1u);
    EXPECT_EQ(e.logger->find("R3Stretcher::setFormantScale: Cannot set formant scale while studying or processing in non-RT mode").size(), 1u);
    EXPECT_EQ(e.stretcher->getTimeRatio(), 1.5);
    EXPECT_EQ(e.stretcher->getPitchScale(), 1.0);
    // 0.0 is the value from before the refused call, so a refusal leaves the setting untouched.
    EXPECT_EQ(e.stretcher->getFormantScale(), 0.0);

    // An empty, non-final block is enough to begin processing, which from here on rules out both a
    // key frame map and further study.
    e.stretcher->process(in, 0, false);
    e.stretcher->setKeyFrameMap({{100, 200}});
    EXPECT_EQ(e.logger->find("R3Stretcher::setKeyFrameMap: Cannot specify key frame map after process() has begun").size(), 1u);
    e.stretcher->study(in, x.size(), true);
    EXPECT_EQ(e.logger->find("R3Stretcher::study: Cannot study after processing").size(), 1u);

    // The first call delivers the final block and is accepted; only the second is refused, hence a
    // single message.
    e.stretcher->process(in, x.size(), true);
    e.stretcher->process(in, x.size(), true);
    EXPECT_EQ(e.logger->find("R3Stretcher::process: Cannot process again after final chunk").size(), 1u);

    // reset brings back a fresh, configurable engine.
    e.stretcher->reset();
    // The refusals above are still recorded and would fail the check for an empty log below.
    e.logger->clear();
    e.stretcher->setTimeRatio(2.0);
    EXPECT_EQ(e.stretcher->getTimeRatio(), 2.0);
    EXPECT_TRUE(e.logger->entries().empty());
}

TEST(R3Configuration, RealTimeRefusalsAndQueries)
{
    Engine e = makeEngine(44100, 2, TS::OptionProcessRealTime, 1.0, 1.0);
    const std::vector<float> x(100, 0.f);
    // One pointer per channel; both may share a buffer, as the input is only read.
    const float *in[] = {x.data(), x.data()};
    e.stretcher->study(in, x.size(), false);
    EXPECT_EQ(e.logger->find("R3Stretcher::study: Not meaningful in realtime mode").size(), 1u);
    e.stretcher->setKeyFrameMap({{100, 200}});
    EXPECT_EQ(e.logger->find("R3Stretcher::setKeyFrameMap: Cannot specify key frame map in RT mode").size(), 1u);
    e.stretcher->setPitchOption(TS::OptionPitchHighQuality);
    EXPECT_EQ(e.logger->find("R3Stretcher::setPitchOption: Option change after construction is not supported in R3 engine").size(), 1u);

    EXPECT_EQ(e.stretcher->getChannelCount(), 2u);
    EXPECT_EQ(e.stretcher->getProcessSizeLimit(), 524288u);
    e.stretcher->setFormantScale(0.75);
    EXPECT_EQ(e.stretcher->getFormantScale(), 0.75);

    e.stretcher->setMaxProcessSize(1000000);
    const auto limit = e.logger->find("R3Stretcher::setMaxProcessSize: request exceeds overall limit");
    ASSERT_EQ(limit.size(), 1u);
    EXPECT_EQ(limit[0].first, 1000000);
    EXPECT_EQ(limit[0].second, 524288);
    // Growth asked for by the caller is not a warning.
    EXPECT_TRUE(e.logger->find("WARNING: Forced").empty());
}

TEST(R3Configuration, StartDelayAndPadDependOnResamplerPlacement)
{
    // The base is 2048 frames, or 1024 with the short window. Resampling before the stretch
    // multiplies the pad by the pitch (2048 x 2 = 4096) and leaves the delay alone; resampling
    // after divides the delay (2048 / 0.5 = 4096) and leaves the pad alone.
    struct Case { int options; double pitch; size_t delay; size_t pad; };
    const int rt = TS::OptionProcessRealTime;
    const Case cases[] = {
        {rt, 1.0, 2048, 2048},
        {rt, 2.0, 2048, 4096},                              // resampling before
        {rt | TS::OptionPitchHighQuality, 2.0, 1024, 2048}, // after
        {rt, 0.5, 4096, 2048},                              // after
        {rt | TS::OptionPitchHighQuality, 0.5, 2048, 1024}, // before
        {rt | TS::OptionWindowShort, 1.0, 1024, 1024},
        {0, 2.0, 0, 0},                                     // offline
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " " << c.pitch);
        Engine e = makeEngine(44100, 1, c.options, 1.0, c.pitch);
        EXPECT_EQ(e.stretcher->getStartDelay(), c.delay);
        EXPECT_EQ(e.stretcher->getPreferredStartPad(), c.pad);
    }
}

TEST(R3Configuration, OversizeProcessGrowsTheInputBufferWithAWarning)
{
    Engine e = makeEngine(44100, 1, 0, 1.0, 1.0);
    // 100000 frames do not fit the initial 65536, and the next doubling, 131072, holds them.
    const auto x = testutil::sine(440, 44100, 100000);
    const float *in[] = {x.data()};
    e.stretcher->process(in, x.size(), false);
    const auto warning = e.logger->find("R3Stretcher::ensureInbuf: WARNING: Forced to increase input buffer size");
    ASSERT_EQ(warning.size(), 1u);
    const auto sizes = e.logger->find("R3Stretcher::ensureInbuf: old and new sizes");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].first, 65536);
    EXPECT_EQ(sizes[0].second, 131072);

    // Announcing the block size first avoids it.
    Engine announced = makeEngine(44100, 1, 0, 1.0, 1.0);
    announced.stretcher->setMaxProcessSize(x.size());
    announced.stretcher->process(in, x.size(), false);
    EXPECT_TRUE(announced.logger->find("WARNING").empty());
}

TEST(R3Configuration, AvailableIsMinusOneOnlyWhenFinishedAndDrained)
{
    Engine e = makeEngine(44100, 1, 0, 1.0, 1.0);
    const auto x = testutil::sine(440, 44100, 10000);
    const float *in[] = {x.data()};
    EXPECT_EQ(e.stretcher->available(), 0);
    e.stretcher->process(in, x.size(), false);
    // How much is ready after a non-final block is left open; what matters is that it is not -1
    // yet.
    EXPECT_GE(e.stretcher->available(), 0);
    e.stretcher->process(in, 0, true);
    const int n = e.stretcher->available();
    // The assertion also protects the size_t(n) - 1 below, which would wrap round to a huge count
    // at zero.
    ASSERT_GT(n, 0);
    std::vector<float> out(size_t(n) + 100);
    float *o[] = {out.data()};
    // Leaves exactly one frame behind, to show that a finished engine still reports 1 and turns to
    // -1 only once that frame is taken.
    EXPECT_EQ(e.stretcher->retrieve(o, size_t(n) - 1), size_t(n) - 1);
    EXPECT_EQ(e.stretcher->available(), 1);
    // Asking for more than is there returns what is there.
    EXPECT_EQ(e.stretcher->retrieve(o, 100), 1u);
    EXPECT_EQ(e.stretcher->available(), -1);
    EXPECT_EQ(e.stretcher->getSamplesRequired(), 0u);
}

TEST(R3Configuration, DebugLevelReachesEveryComponent)
{
    // Built at level 0 and raised afterwards, so the new level has to reach components that
    // already exist.
    Engine e = makeEngine(44100, 1, 0, 1.5, 1.0, 0);
    e.stretcher->setDebugLevel(1);
    const auto x = testutil::sine(440, 44100, 20000);
    Channels out = runOffline(*e.stretcher, {x});
    // The phase advance of each scale reports itself once at level 1.
    EXPECT_EQ(e.logger->find("PhaseAdvance: for fftSize and bins").size(), 3u);
    EXPECT_FALSE(e.logger->find("start skip is").empty());

    // Level -1 silences even the warning that a zero ratio gives at level 0. The level is lowered
    // before reset so that reset is quiet too, and reset must come before the setter, which an
    // offline engine refuses after processing.
    e.stretcher->setDebugLevel(-1);
    e.logger->clear();
    e.stretcher->reset();
    e.stretcher->setTimeRatio(0.0);
    EXPECT_TRUE(e.logger->entries().empty());
}
