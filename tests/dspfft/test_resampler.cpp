#include "dsp/Resampler.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using brindlewick::Resampler;

namespace {

Resampler::Parameters parameters(Resampler::Quality quality,
                                 Resampler::RatioChange change,
                                 int maxBufferSize = 0)
{
    Resampler::Parameters p;
    p.quality = quality;
    p.ratioChange = change;
    p.maxBufferSize = maxBufferSize;
    return p;
}

// Streams channels through a resampler in blocks and drains it with final
// calls until it has nothing more.
std::vector<std::vector<float>> stream(Resampler &r,
                                       const std::vector<std::vector<float>> &in,
                                       int block, double ratio)
{
    const int channels = int(in.size());
    const int total = int(in[0].size());
    const int capacity = int(std::ceil(block * ratio)) + 64;
    std::vector<std::vector<float>> out(channels), chunk(channels, std::vector<float>(capacity));
    std::vector<const float *> ip(channels);
    std::vector<float *> op(channels);
    for (int c = 0; c < channels; ++c) op[c] = chunk[c].data();

    auto append = [&](int got) {
        for (int c = 0; c < channels; ++c) {
            out[c].insert(out[c].end(), chunk[c].begin(), chunk[c].begin() + got);
        }
    };
    for (int done = 0; done < total; done += block) {
        const int n = std::min(block, total - done);
        for (int c = 0; c < channels; ++c) ip[c] = in[c].data() + done;
        append(r.resample(op.data(), capacity, ip.data(), n, ratio,
                          done + n >= total));
    }
    for (int guard = 0; guard < 10000; ++guard) {
        const int got = r.resample(op.data(), capacity, ip.data(), 0, ratio, true);
        if (got == 0) break;
        append(got);
    }
    return out;
}

// Replays converter calls on libsamplerate directly, as the expected
// behaviour of a resampler in the same state.
struct Converter {
    explicit Converter(int type) {
        int error = 0;
        state = src_new(type, 1, &error);
    }
    ~Converter() { src_delete(state); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Frames generated; the input taken goes to *used when given.
    int process(float *out, int outcount, const float *in, int incount,
                double ratio, bool final, long *used = nullptr) {
        SRC_DATA d {};
        d.data_in = in;
        d.data_out = out;
        d.input_frames = incount;
        d.output_frames = outcount;
        d.src_ratio = ratio;
        d.end_of_input = final;
        EXPECT_EQ(src_process(state, &d), 0);
        if (used) *used = d.input_frames_used;
        return int(d.output_frames_gen);
    }
    SRC_STATE *state;
};

int warranted(int incount, double ratio)
{
    return int(std::ceil(incount * ratio)) + 5;
}

}

// A 1 kHz tone (and 3 kHz on a second channel) converted from 44100 to
// 48000 Hz keeps its frequency, its level and the stream's duration, at
// every quality, through both copies.
TEST(Resampler, ToneKeepsFrequencyLevelAndDuration)
{
    const double ratio = 48000.0 / 44100.0;
    const int frames = 44100 * 2;
    const std::vector<float> left = testutil::sine(1000.0, 44100.0, frames, 0.5);
    const std::vector<float> right = testutil::sine(3000.0, 44100.0, frames, 0.25);

    for (Resampler::Quality q : { Resampler::Best, Resampler::FastestTolerable,
                                  Resampler::Fastest }) {
        for (bool library : { false, true }) {
            for (int channels : { 1, 2 }) {
                SCOPED_TRACE("quality " + std::to_string(q) +
                             (library ? " library" : " support") +
                             " channels " + std::to_string(channels));
                std::vector<std::vector<float>> in { left };
                if (channels == 2) in.push_back(right);
                const auto p = parameters(q, Resampler::SmoothRatioChange, 1024);
                std::unique_ptr<Resampler> r;
                if (library) r.reset(new Tessaly::Resampler(p, channels));
                else r.reset(new Resampler(p, channels));
                ASSERT_EQ(r->getChannelCount(), channels);

                const auto out = stream(*r, in, 1024, ratio);
                const double want = frames * ratio;
                // Drained to the end, the stream is as long as the ratio says.
                EXPECT_NEAR(double(out[0].size()), want, 2.0);

                // Away from the ends, where the converter fades in and out.
                const std::size_t edge = 4800, len = out[0].size() - 2 * edge;
                for (int c = 0; c < channels; ++c) {
                    const double tone = c == 0 ? 1000.0 : 3000.0;
                    const double amp = c == 0 ? 0.5 : 0.25;
                    const float *mid = out[c].data() + edge;
                    EXPECT_NEAR(testutil::peakFrequency(mid, len, 48000.0), tone, 0.5);
                    EXPECT_NEAR(testutil::toDb(testutil::rms(mid, len) /
                                               (amp / std::sqrt(2.0))), 0.0, 0.05);
                    EXPECT_GT(testutil::purityDb(mid, len, 48000.0, tone), 60.0);
                }
            }
        }
    }
}

// The first call after construction or reset applies its ratio at once
// even in smooth mode: the same output as sudden mode, and after reset
// the same as a fresh resampler.
TEST(Resampler, FirstCallAppliesRatioAtOnce)
{
    const std::vector<float> in = testutil::sine(1000.0, 44100.0, 4000, 0.5);
    std::vector<float> smooth(8000), sudden(8000), again(8000);

    Resampler a(parameters(Resampler::FastestTolerable, Resampler::SmoothRatioChange), 1);
    Resampler b(parameters(Resampler::FastestTolerable, Resampler::SuddenRatioChange), 1);
    const int n = a.resampleInterleaved(smooth.data(), 8000, in.data(), 4000, 1.5);
    ASSERT_EQ(b.resampleInterleaved(sudden.data(), 8000, in.data(), 4000, 1.5), n);
    EXPECT_GT(n, 5500);
    for (int i = 0; i < n; ++i) ASSERT_EQ(smooth[i], sudden[i]) << "frame " << i;
    // 1 kHz slowed by 1.5 from the first frames on.
    EXPECT_NEAR(testutil::peakFrequency(smooth.data() + 500, std::size_t(n - 500), 44100.0),
                1000.0 / 1.5, 1.0);

    a.resampleInterleaved(again.data(), 8000, in.data(), 4000, 0.5);
    a.reset();
    ASSERT_EQ(a.resampleInterleaved(again.data(), 8000, in.data(), 4000, 1.5), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(again[i], smooth[i]) << "frame " << i;
}

// A smooth ratio change is split so that the converter's glide from the
// old ratio ends within the first 200 output frames; small calls and very
// high ratios are not split; sudden mode sets every ratio directly. Each
// case is replayed on libsamplerate to get the expected output.
TEST(Resampler, SmoothRatioChangeSplitsLargeCalls)
{
    struct Case {
        const char *name;
        Resampler::RatioChange change;
        double ratio;
        int capacity, incount;
        int splitInput;   // input frames of the glide part; 0: no split
    };
    const Case cases[] = {
        { "1 to 2, capacity 1000", Resampler::SmoothRatioChange, 2.0, 1000, 450, 100 },
        { "1 to 0.5, capacity 1000", Resampler::SmoothRatioChange, 0.5, 1000, 1500, 400 },
        { "capacity 400", Resampler::SmoothRatioChange, 2.0, 400, 450, 0 },
        { "ratio 25", Resampler::SmoothRatioChange, 25.0, 5000, 150, 0 },
        { "sudden", Resampler::SuddenRatioChange, 2.0, 1000, 450, 0 },
    };
    const std::vector<float> in = testutil::noise(6000, 9, 0.5);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Resampler r(parameters(Resampler::FastestTolerable, c.change), 1);
        Converter ref(SRC_SINC_MEDIUM_QUALITY);
        std::vector<float> got(6000), want(6000);

        // Settle both at ratio 1.
        src_set_ratio(ref.state, 1.0);
        const int first = r.resampleInterleaved(got.data(), 2000, in.data(), 2000, 1.0);
        ASSERT_EQ(ref.process(want.data(), 2000, in.data(), 2000, 1.0, false), first);

        const float *next = in.data() + 2000;
        const int n = r.resampleInterleaved(got.data(), c.capacity, next, c.incount, c.ratio);
        const int capacity = std::min(c.capacity, warranted(c.incount, c.ratio));
        int expected = 0;
        if (c.change == Resampler::SuddenRatioChange) {
            src_set_ratio(ref.state, c.ratio);
            expected = ref.process(want.data(), capacity, next, c.incount, c.ratio, false);
        } else if (c.splitInput) {
            long used = 0;
            const int glide = ref.process(want.data(), 200, next, c.splitInput,
                                          c.ratio, false, &used);
            EXPECT_LE(glide, 200);
            ASSERT_EQ(used, c.splitInput);
            const int rest = c.incount - c.splitInput;
            expected = glide + ref.process(want.data() + glide,
                                           std::min(capacity - glide, warranted(rest, c.ratio)),
                                           next + c.splitInput, rest, c.ratio, false);
        } else {
            expected = ref.process(want.data(), capacity, next, c.incount, c.ratio, false);
        }
        ASSERT_EQ(n, expected);
        for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "frame " << i;
    }
}

// Heard as a tone: after a smooth change from 1 to 2 a 2 kHz tone glides
// down towards 1 kHz; after a sudden change it is at 1 kHz at once.
TEST(Resampler, SmoothChangeGlidesAndSuddenChangeJumps)
{
    const std::vector<float> in = testutil::sine(2000.0, 44100.0, 12000, 0.5);
    for (auto change : { Resampler::SmoothRatioChange, Resampler::SuddenRatioChange }) {
        const bool smooth = change == Resampler::SmoothRatioChange;
        SCOPED_TRACE(smooth ? "smooth" : "sudden");
        Resampler r(parameters(Resampler::Best, change), 1);
        std::vector<float> out(12000);
        ASSERT_GT(r.resampleInterleaved(out.data(), 4000, in.data(), 4000, 1.0), 3000);

        const int n = r.resampleInterleaved(out.data(), 12000, in.data() + 4000, 4000, 2.0);
        ASSERT_GT(n, 7000);
        // Past the first 250 frames, in four segments.
        const int segment = (n - 250) / 4;
        double previous = 2000.0;
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(s);
            const double f = testutil::peakFrequency(out.data() + 250 + s * segment,
                                                     std::size_t(segment), 44100.0);
            if (smooth) {
                EXPECT_LT(f, previous);
                EXPECT_GT(f, 1005.0);
            } else {
                EXPECT_NEAR(f, 1000.0, 1.0);
            }
            previous = f;
        }

        // libsamplerate keeps the ratio it had reached when a call ran out of
        // input, so a smooth change may still be closing in during the
        // next call; the one after that runs at the new ratio.
        for (int call = 0; call < 2; ++call) {
            const int next = r.resampleInterleaved(out.data(), 2000,
                                                   in.data() + 8000 + call * 1000, 1000, 2.0);
            ASSERT_GT(next, 1800);
            const double f = testutil::peakFrequency(out.data(), std::size_t(next), 44100.0);
            if (call == 0 && smooth) {
                EXPECT_LT(f, previous);
            } else {
                EXPECT_NEAR(f, 1000.0, 0.5);
            }
        }
    }
}

// A non-final call never returns more than its input warrants
// (ceil(in * ratio) + 5 frames), even when the converter holds more; a
// final call drains the tail only in the stretch library's copy.
TEST(Resampler, OutputIsLimitedByInputExceptLibraryFinalCalls)
{
    const std::vector<float> in = testutil::noise(4000, 3, 0.5);
    struct Case { bool library; bool final; bool limited; };
    const Case cases[] = {
        { false, false, true }, { false, true, true },
        { true, false, true }, { true, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.library ? "library" : "support") +
                     (c.final ? " final" : " non-final"));
        const auto p = parameters(Resampler::FastestTolerable, Resampler::SmoothRatioChange);
        std::unique_ptr<Resampler> r;
        if (c.library) r.reset(new Tessaly::Resampler(p, 1));
        else r.reset(new Resampler(p, 1));
        std::vector<float> out(8000);
        // Leave most of 3000 frames inside the converter.
        r->resampleInterleaved(out.data(), 10, in.data(), 3000, 1.0);
        const int n = r->resampleInterleaved(out.data(), 8000, in.data() + 3000, 100,
                                             1.0, c.final);
        if (c.limited) EXPECT_LE(n, 105);
        else EXPECT_GT(n, 1000);
    }
}

// Within the announced buffer size no call allocates: one channel without
// buffers, two channels with preallocated interleave buffers, through a
// split ratio change too.
TEST(Resampler, AllocatesNothingWithinAnnouncedSize)
{
    const int block = 1024;
    const std::vector<float> in = testutil::sine(1000.0, 44100.0, block, 0.5);
    std::vector<float> out0(3 * block), out1(3 * block);
    const float *ip[2] = { in.data(), in.data() };
    float *op[2] = { out0.data(), out1.data() };

    for (int channels : { 1, 2 }) {
        for (auto change : { Resampler::SmoothRatioChange, Resampler::SuddenRatioChange }) {
            SCOPED_TRACE(channels);
            Resampler r(parameters(Resampler::FastestTolerable, change, block), channels);
            testutil::AllocationCounter counter;
            int total = 0;
            for (double ratio : { 1.0, 48000.0 / 44100.0, 0.75, 1.5, 2.0 }) {
                total += r.resample(op, 2 * block, ip, block, ratio);
                total += r.resample(op, 2 * block, ip, block / 3, ratio);
            }
            total += r.resample(op, 2 * block, ip, block, 1.0, true);
            EXPECT_EQ(counter.count(), 0u);
            EXPECT_GT(total, 5000);
        }
    }
}

// More input than announced grows the buffers and still converts.
TEST(Resampler, GrowsBeyondAnnouncedSize)
{
    const std::vector<float> left = testutil::sine(1000.0, 44100.0, 20000, 0.5);
    const std::vector<float> right = testutil::sine(3000.0, 44100.0, 20000, 0.5);
    Resampler r(parameters(Resampler::FastestTolerable, Resampler::SuddenRatioChange, 256), 2);
    const auto out = stream(r, { left, right }, 8192, 1.25);
    ASSERT_GT(out[0].size(), 20000u);
    EXPECT_NEAR(testutil::peakFrequency(out[0].data() + 2000, 20000, 44100.0), 800.0, 1.0);
    EXPECT_NEAR(testutil::peakFrequency(out[1].data() + 2000, 20000, 44100.0), 2400.0, 1.0);
}

TEST(Resampler, ReportsCreationAtDebugLevel)
{
    auto p = parameters(Resampler::Fastest, Resampler::SmoothRatioChange);
    p.debugLevel = 1;
    testing::internal::CaptureStderr();
    Resampler r(p, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Resampler::Resampler: using implementation: libsamplerate\n");
    EXPECT_DOUBLE_EQ(r.getEffectiveRatio(1.37), 1.37);
}

// Without a valid channel count there is no converter: the object says so
// and then produces nothing rather than crashing.
TEST(Resampler, InvalidChannelCountProducesNothing)
{
    testing::internal::CaptureStderr();
    Resampler r(parameters(Resampler::FastestTolerable, Resampler::SmoothRatioChange, 512), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Resampler::Resampler: unable to create resampler: invalid channel count 0 supplied\n");
    std::vector<float> in(100, 0.5f), out(200, 7.0f);
    const float *ip[1] = { in.data() };
    float *op[1] = { out.data() };
    EXPECT_EQ(r.resampleInterleaved(out.data(), 200, in.data(), 100, 1.0), 0);
    EXPECT_EQ(r.resample(op, 200, ip, 100, 1.0), 0);
    r.reset();
    EXPECT_EQ(out[0], 7.0f);
}

// A ratio libsamplerate cannot take (0, negative, NaN, beyond 256) is a
// processing error; NaN would otherwise pass libsamplerate's own check.
TEST(Resampler, InvalidRatioThrows)
{
    std::vector<float> in(1000, 0.1f), out(2000);
    for (double ratio : { 0.0, -1.0, std::nan(""), 1000.0 }) {
        SCOPED_TRACE(ratio);
        Resampler r(parameters(Resampler::FastestTolerable, Resampler::SmoothRatioChange), 1);
        r.resampleInterleaved(out.data(), 2000, in.data(), 500, 1.0);
        testing::internal::CaptureStderr();
        try {
            r.resampleInterleaved(out.data(), 2000, in.data(), 500, ratio);
            ADD_FAILURE() << "no exception";
        } catch (Resampler::Exception e) {
            EXPECT_EQ(e, Resampler::ImplementationError);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Resampler::process: ", 0), 0u) << err;
    }
}

TEST(ResamplerDeathTest, UnknownQualityAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto p = parameters(Resampler::Quality(3), Resampler::SmoothRatioChange);
    EXPECT_DEATH(Resampler(p, 1), "Resampler::Resampler: No implementation available!");
}

// When the glide part of a split fills its 200 frames (a fall from a high
// ratio), the rest of the input still goes through rather than being
// dropped.
TEST(Resampler, SplitLosesNoInput)
{
    const std::vector<float> in = testutil::sine(500.0, 44100.0, 6000, 0.5);
    Resampler r(parameters(Resampler::Best, Resampler::SmoothRatioChange), 1);
    std::vector<float> out(20000);
    int total = r.resampleInterleaved(out.data(), 9000, in.data(), 2000, 4.0);
    ASSERT_GT(total, 7000);
    const int start = total;
    const int n = r.resampleInterleaved(out.data() + total, 2000, in.data() + 2000, 1000, 1.0);
    EXPECT_GT(n, 900);
    total += n;
    total += r.resampleInterleaved(out.data() + total, 4000, in.data() + 3000, 3000, 1.0);
    // The 4000 input frames after the change come out at a ratio near 1;
    // dropping the 800 after the glide would leave about 3300.
    EXPECT_GT(total - start, 3800);
    const float *tone = out.data() + start + 250;
    EXPECT_NEAR(testutil::peakFrequency(tone, std::size_t(total - start - 250), 44100.0),
                500.0, 1.0);
}
