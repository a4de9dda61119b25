/*
 * Exercises the stretcher's public class through both of its engines, which an option bit selects,
 * and judges it by getter values and logged lines. Each test builds its own stretchers, usually
 * with a logger it keeps a shared pointer to, so the lines can be read afterwards. Several tests
 * share one way to provoke a refusal: study() starts an offline job, and the setTimeRatio() after
 * it comes too late. The default debug level is shared by the whole process, so the test that
 * changes it must put it back.
 */
#include "TessalyStretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Tessaly::TessalyStretcher;

namespace {

// Keeps the message text and drops the numbers, so tests match wording only. Each line is copied
// into a string and does not depend on the caller's pointer.
class RecordingLogger : public TessalyStretcher::Logger
{
public:
    void log(const char *m, double, double) override { lines.emplace_back(m); }
    void log(const char *m, double) override { lines.emplace_back(m); }
    void log(const char *m) override { lines.emplace_back(m); }
    bool has(const std::string &text) const
    {
        for (const auto &l : lines) if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

const int kFiner = TessalyStretcher::OptionEngineFiner;
const int kFaster = TessalyStretcher::OptionEngineFaster;

}

// Covers both engines, offline and real-time. The ~0 arguments carry whatever bits pick the
// engine, so a setter that stored them unmasked could show up as a changed version.
TEST(Facade, EngineChosenOnceFromTheOptionWord)
{
    for (int engine : {kFaster, kFiner}) {
        for (int rt : {0, int(TessalyStretcher::OptionProcessRealTime)}) {
            auto log = std::make_shared<RecordingLogger>();
            TessalyStretcher s(44100, 2, log, engine | rt);
            const int version = engine == kFiner ? 3 : 2;
            EXPECT_EQ(s.getEngineVersion(), version);
            // Option setters never switch engines.
            s.setPhaseOption(~0);
            s.setFormantOption(~0);
            s.setPitchOption(TessalyStretcher::OptionPitchHighConsistency);
            s.setTransientsOption(TessalyStretcher::OptionTransientsSmooth);
            EXPECT_EQ(s.getEngineVersion(), version);
            EXPECT_EQ(s.getChannelCount(), 2u);
        }
    }
}

// Calls that an engine does not support return empty or zero values and ignore writes; none of
// them throws.
TEST(Facade, OperationsEachEngineLacks)
{
    TessalyStretcher r3(48000, 1, std::make_shared<RecordingLogger>(), kFiner);
    EXPECT_TRUE(r3.getExactTimePoints().empty());
    EXPECT_TRUE(r3.getOutputIncrements().empty());
    EXPECT_TRUE(r3.getPhaseResetCurve().empty());
    EXPECT_EQ(r3.getInputIncrement(), 0u);
    EXPECT_EQ(r3.getFrequencyCutoff(0), 0.f);

    TessalyStretcher r2(48000, 1, std::make_shared<RecordingLogger>(), kFaster);
    EXPECT_EQ(r2.getFormantScale(), 0.0);
    r2.setFormantScale(2.0);
    EXPECT_EQ(r2.getFormantScale(), 0.0);
    EXPECT_GT(r2.getInputIncrement(), 0u);
    // A request below the limit and one above it both leave the reported limit at 524288.
    r2.setMaxProcessSize(1024);
    EXPECT_EQ(r2.getProcessSizeLimit(), 524288u);
    r2.setMaxProcessSize(1000000);
    EXPECT_EQ(r2.getProcessSizeLimit(), 524288u);
}

// Valid indices are 0 to 2. Index 3 reads as 0 and a write to it is dropped, while a write to
// index 1 leaves index 0 alone.
TEST(Facade, FrequencyCutoffsOfTheFasterEngine)
{
    TessalyStretcher s(44100, 1, std::make_shared<RecordingLogger>(), kFaster);
    EXPECT_FLOAT_EQ(s.getFrequencyCutoff(0), 600.f);
    EXPECT_FLOAT_EQ(s.getFrequencyCutoff(1), 1200.f);
    EXPECT_FLOAT_EQ(s.getFrequencyCutoff(2), 12000.f);
    EXPECT_EQ(s.getFrequencyCutoff(3), 0.f);
    s.setFrequencyCutoff(3, 5000.f);
    EXPECT_EQ(s.getFrequencyCutoff(3), 0.f);
    s.setFrequencyCutoff(1, 1500.f);
    EXPECT_FLOAT_EQ(s.getFrequencyCutoff(1), 1500.f);
    EXPECT_FLOAT_EQ(s.getFrequencyCutoff(0), 600.f);
}

TEST(Facade, LatencyAndStartDelayAreTheSameOperation)
{
    for (int engine : {kFaster, kFiner}) {
        TessalyStretcher s(44100, 2, std::make_shared<RecordingLogger>(),
                           engine | TessalyStretcher::OptionProcessRealTime, 1.3, 0.9);
        EXPECT_EQ(s.getLatency(), s.getStartDelay());
    }
}

// The fallback is checked twice: by its message, and by an input increment equal to that of a
// stretcher given no window option.
TEST(Facade, WindowShortAndLongTogetherAreRefusedByTheFasterEngine)
{
    auto log = std::make_shared<RecordingLogger>();
    TessalyStretcher both(44100, 1, log, kFaster | TessalyStretcher::OptionWindowShort |
                                         TessalyStretcher::OptionWindowLong);
    EXPECT_TRUE(log->has("R2Stretcher::R2Stretcher: Cannot specify OptionWindowLong and "
                         "OptionWindowShort together; falling back to OptionWindowStandard"));
    TessalyStretcher standard(44100, 1, std::make_shared<RecordingLogger>(), kFaster);
    EXPECT_EQ(both.getInputIncrement(), standard.getInputIncrement());
}

TEST(Facade, DebugLevels)
{
    // A refused call logs at level 0: heard at level 0, silenced at -1.
    auto refuse = [](TessalyStretcher &s) {
        const float zeros[64] = {};
        const float *in[] = {zeros};
        // The study pass is left open (final is false), so the new ratio arrives in mid-job and is
        // refused.
        s.study(in, 64, false);
        s.setTimeRatio(2.0);
    };
    for (int engine : {kFaster, kFiner}) {
        auto heard = std::make_shared<RecordingLogger>();
        TessalyStretcher a(44100, 1, heard, engine);
        refuse(a);
        EXPECT_FALSE(heard->lines.empty()) << engine;
        // The ratio still being 1.0 shows that the call had no effect, beyond being logged.
        EXPECT_DOUBLE_EQ(a.getTimeRatio(), 1.0);

        auto silenced = std::make_shared<RecordingLogger>();
        TessalyStretcher b(44100, 1, silenced, engine);
        // Set only after construction, so the empty log below also requires the constructor to
        // have logged nothing at the default level.
        b.setDebugLevel(-1);
        refuse(b);
        EXPECT_TRUE(silenced->lines.empty()) << engine;
    }
}

TEST(Facade, DefaultDebugLevelAffectsOnlyLaterStretchers)
{
    auto early = std::make_shared<RecordingLogger>();
    TessalyStretcher before(44100, 1, early, kFiner);
    TessalyStretcher::setDefaultDebugLevel(-1);
    auto late = std::make_shared<RecordingLogger>();
    TessalyStretcher after(44100, 1, late, kFiner);
    // Restored before the refused calls, which shows that each stretcher keeps the level it was
    // built with. Without this, later tests in the process would run silenced.
    TessalyStretcher::setDefaultDebugLevel(0);
    const float zeros[64] = {};
    const float *in[] = {zeros};
    for (TessalyStretcher *s : {&before, &after}) {
        s->study(in, 64, false);
        s->setTimeRatio(2.0);
    }
    EXPECT_FALSE(early->lines.empty());
    EXPECT_TRUE(late->lines.empty());
}

TEST(Facade, EmptyLoggerPointerMeansStandardError)
{
    TessalyStretcher s(44100, 1, std::shared_ptr<TessalyStretcher::Logger>(), kFiner);
    testing::internal::CaptureStderr();
    const float zeros[64] = {};
    const float *in[] = {zeros};
    s.study(in, 64, false);
    s.setTimeRatio(2.0);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(err.rfind("Tessaly: ", 0), 0u) << err;
}

TEST(Facade, OfflineFinerReportsMinusOneOnlyWhenEverythingIsRetrieved)
{
    TessalyStretcher s(44100, 1, std::make_shared<RecordingLogger>(), kFiner, 1.0, 1.0);
    std::vector<float> in(8192, 0.f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.3 * std::sin(0.05 * double(i)));
    const float *inp[] = {in.data()};
    s.study(inp, in.size(), true);
    // After the study pass alone the answer is 0, meaning nothing yet, and not -1.
    EXPECT_EQ(s.available(), 0);
    s.process(inp, in.size(), true);
    std::vector<float> out(16384);
    float *outp[] = {out.data()};
    size_t total = 0;
    int a;
    // The loop ends on 0 or -1, and the check after it tells which. Each pass overwrites the start
    // of out, since only the frame count matters here.
    while ((a = s.available()) > 0) {
        total += s.retrieve(outp, std::min<size_t>(size_t(a), out.size()));
    }
    EXPECT_EQ(a, -1);
    EXPECT_EQ(total, in.size());
}
