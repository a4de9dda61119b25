// Offline output length for every input length from one frame up: the
// input length times the ratio, rounded with ties to even, whether the
// length was studied, announced or only known at the final block; and the
// output holds the tone rather than padding.
#include "TessalyStretcher.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Tessaly::TessalyStretcher;

namespace {

// Discards messages, as the suites below build hundreds of stretchers and would flood standard
// error.
class QuietLogger : public TessalyStretcher::Logger
{
public:
    void log(const char *, double, double) override {}
    void log(const char *, double) override {}
    void log(const char *) override {}
};

// How the stretcher learns the input length: from a full study pass, from
// setExpectedInputDuration(), or only from the final flag on the last process() block.
enum class Announce { Study, Expected, None };

struct LengthCase
{
    const char *name;
    int options;
    int channels;
    Announce announce;
    bool everyLength; // else a sample, where the path differs only in how it starts
};

const double kRate = 44100.0;
// At 44100 Hz one period is exactly 100 frames.
const double kTone = 441.0;
const double kToneRms = 0.5 / std::sqrt(2.0);

// Runs one complete offline job and returns the output of each channel. All channels get the same
// tone. n must be at least 1: with 0 the feed loop sends no block, so nothing is ever marked
// final.
std::vector<std::vector<float>> stretchOffline(const LengthCase &lc, size_t n, double ratio,
                                               double pitch)
{
    const auto tone = testutil::sine(kTone, kRate, n, 0.5);
    const size_t channels = size_t(lc.channels);
    TessalyStretcher s(size_t(kRate), channels, std::make_shared<QuietLogger>(),
                       lc.options, ratio, pitch);
    // Blocks that do not divide the lengths, so a final block of any size
    // comes up.
    const size_t block = 1000;
    s.setMaxProcessSize(block);
    if (lc.announce == Announce::Expected) s.setExpectedInputDuration(n);
    auto feed = [&](bool study) {
        // With n = 4097 this sends four blocks of 1000 and a final one of 97; with n = 1000 the
        // only block is also the final one.
        for (size_t pos = 0; pos < n; pos += block) {
            std::vector<const float *> p(channels, tone.data() + pos);
            const size_t k = std::min(block, n - pos);
            if (study) s.study(p.data(), k, pos + k >= n);
            else s.process(p.data(), k, pos + k >= n);
        }
    };
    std::vector<std::vector<float>> out(channels);
    std::vector<std::vector<float>> buf(channels, std::vector<float>(4096));
    std::vector<float *> bp(channels);
    for (size_t c = 0; c < channels; ++c) bp[c] = buf[c].data();
    // Takes everything that is ready and returns the first available() value that is not positive:
    // 0 when more may follow, negative when the stream is finished.
    auto drain = [&] {
        int a;
        while ((a = s.available()) > 0) {
            const size_t got = s.retrieve(bp.data(), std::min<size_t>(size_t(a), 4096));
            for (size_t c = 0; c < channels; ++c) {
                out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + long(got));
            }
        }
        return a;
    };
    // The study pass has to be complete before processing starts. Output is collected only once
    // all input is in.
    if (lc.announce == Announce::Study) feed(true);
    feed(false);
    // Worker threads of the faster engine may still be at work.
    for (int i = 0; i < 20000 && drain() >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

// Applies stricter checks as the signal gets longer. A failed ASSERT leaves only this function, so
// the caller goes on to its next case.
void checkOutput(const std::vector<float> &out, size_t n, double ratio, double pitch)
{
    // llrint follows the current rounding mode, by default nearest with ties to even. One frame at
    // 0.5 gives 0.5 and so 0: an empty output is then the correct result.
    const size_t expected = size_t(std::llrint(double(n) * ratio));
    ASSERT_EQ(out.size(), expected);
    if (n < 14) return;
    // Short inputs are smeared over a window, but never vanish.
    EXPECT_GT(testutil::toDb(testutil::rms(out) / kToneRms), -50.0);
    // 4097 frames at ratio 1.0 just pass this point, while 1000 frames at 4.0 give 4000 and stop
    // here.
    if (out.size() < 4096) return;
    // The tone must move with the pitch scale but not with the time ratio: at pitch 1.5 it is
    // expected at 661.5 Hz, give or take 13.23.
    EXPECT_NEAR(testutil::peakFrequency(out, kRate), kTone * pitch, kTone * pitch * 0.02);
    // Padding or a misplaced start would leave an end silent.
    const size_t eighth = out.size() / 8;
    EXPECT_GT(testutil::toDb(testutil::rms(out.data(), eighth) / kToneRms), -30.0);
    EXPECT_GT(testutil::toDb(testutil::rms(out.data() + out.size() - eighth, eighth) / kToneRms), -30.0);
    // Only the two-second runs are long enough to get here. 3 dB allows a level factor of about
    // 1.4 either way.
    if (n >= 44100) {
        EXPECT_NEAR(testutil::toDb(testutil::rms(out) / kToneRms), 0.0, 3.0);
    }
}

class OfflineLength : public testing::TestWithParam<LengthCase> {};

const int kFaster = TessalyStretcher::OptionEngineFaster | TessalyStretcher::OptionThreadingNever;
const int kFasterThreaded = TessalyStretcher::OptionEngineFaster | TessalyStretcher::OptionThreadingAlways;
const int kFiner = TessalyStretcher::OptionEngineFiner;

}

TEST_P(OfflineLength, IsTheInputLengthTimesTheRatio)
{
    const LengthCase &lc = GetParam();
    const size_t lengths[] = {1, 2, 3, 14, 40, 80, 100, 255, 256, 1000, 4097};
    const double ratios[] = {0.25, 0.5, 0.8, 1.0, 1.25, 1.5, 2.0, 4.0};
    for (double pitch : {1.0, 1.5}) {
        for (double ratio : ratios) {
            // A full case makes 2 x 8 x 11 = 176 runs, a sampled one 2 x 3 x 5 = 30. The sample
            // keeps both extreme ratios and the shortest and longest lengths.
            if (!lc.everyLength && ratio != 0.25 && ratio != 1.25 && ratio != 4.0) continue;
            for (size_t n : lengths) {
                if (!lc.everyLength && n != 1 && n != 2 && n != 14 && n != 100 && n != 4097) continue;
                SCOPED_TRACE(testing::Message() << n << " frames x" << ratio << " pitch " << pitch);
                const auto out = stretchOffline(lc, n, ratio, pitch);
                for (const auto &channel : out) checkOutput(channel, n, ratio, pitch);
            }
        }
    }
}

class LongOfflineLength : public testing::TestWithParam<LengthCase> {};

TEST_P(LongOfflineLength, TwoSecondsAtExtremeRatios)
{
    const LengthCase &lc = GetParam();
    const struct { double ratio, pitch; } stretches[] = {{0.25, 0.75}, {1.25, 1.0}, {4.0, 0.75}};
    for (const auto &st : stretches) {
        SCOPED_TRACE(testing::Message() << "x" << st.ratio << " pitch " << st.pitch);
        // 88201 is one frame over two seconds, so 0.25 and 1.25 give fractional lengths: 22050.25
        // becomes 22050 and 110251.25 becomes 110251. The final block holds 201 frames.
        const auto out = stretchOffline(lc, 88201, st.ratio, st.pitch);
        checkOutput(out[0], 88201, st.ratio, st.pitch);
    }
}

TEST(OfflineLengthRounding, TiesGoToEven)
{
    // Halfway lengths: 2.5 goes down, 17.5 and 7.5 go up.
    for (int engine : {kFaster, kFiner}) {
        // stretchOffline reads neither the name nor everyLength, so their values do not matter
        // here.
        const LengthCase lc{"", engine, 1, Announce::Study, true};
        EXPECT_EQ(stretchOffline(lc, 2, 1.25, 1.0)[0].size(), 2u);
        EXPECT_EQ(stretchOffline(lc, 14, 1.25, 1.0)[0].size(), 18u);
        EXPECT_EQ(stretchOffline(lc, 6, 1.25, 1.0)[0].size(), 8u);
    }
}

namespace {

const LengthCase kMono[] = {
    {"FasterStudied", kFaster, 1, Announce::Study, true},
    {"FasterAnnounced", kFaster, 1, Announce::Expected, false},
    {"FasterUnannounced", kFaster, 1, Announce::None, true},
    {"FinerStudied", kFiner, 1, Announce::Study, true},
    {"FinerAnnounced", kFiner, 1, Announce::Expected, false},
    {"FinerUnannounced", kFiner, 1, Announce::None, true},
};

// Two channels take the same paths but for the faster engine's threads.
const LengthCase kStereo[] = {
    {"FasterThreadedStudied", kFasterThreaded, 2, Announce::Study, false},
    {"FasterThreadedUnannounced", kFasterThreaded, 2, Announce::None, false},
    {"FinerStereoUnannounced", kFiner, 2, Announce::None, false},
};

// GoogleTest builds the test name from this, so names must be unique within a suite and hold only
// letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<LengthCase> &info)
{
    return info.param.name;
}

}

INSTANTIATE_TEST_SUITE_P(Mono, OfflineLength, testing::ValuesIn(kMono), caseName);
INSTANTIATE_TEST_SUITE_P(Stereo, OfflineLength, testing::ValuesIn(kStereo), caseName);
// The long suite ignores everyLength, so each mono case runs all three stretches.
INSTANTIATE_TEST_SUITE_P(Mono, LongOfflineLength, testing::ValuesIn(kMono), caseName);
