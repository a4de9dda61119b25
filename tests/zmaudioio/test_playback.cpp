// Real playback through PortAudio into the private sound server's null
// sink (started by the CTest fixture), checked by recording the sink's
// monitor.
#include "zmaudioio/ApplicationRecordTarget.h"
#include "zmaudioio/AudioFactory.h"
#include "zmaudioio/PortAudioIO.h"
#include "zmaudioio/ResamplerWrapper.h"
#include "zmaudioio/SystemPlaybackTarget.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"
#include "SoundServer.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace brindlewick;
using zmtest::LogCollector;
using zmtest::ToneSource;

namespace {

// Each test of this fixture needs the private server. A skip in SetUp also keeps gtest from
// running the test body, so the bodies may rely on the server being selected.
class Playback : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!soundtest::useFixtureServer(reason)) GTEST_SKIP() << reason;
    }
};

// Polls every 10 ms. The condition is tested before the clock, so one that already holds succeeds
// at once, and one that comes true during the last sleep still counts even if the time has just
// run out.
bool waitFor(const std::function<bool()> &done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// First and last index where |x| exceeds the threshold, or {-1, -1}.
std::pair<long, long> activeSpan(const std::vector<float> &x, float threshold)
{
    // Quiet samples inside the span do not end it. With a threshold of 0.2, the samples 0, 0.3,
    // 0.1, -0.4, 0 give {1, 3}. Both indices are set by the first hit, so testing first alone
    // tells whether anything was found.
    long first = -1, last = -1;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            if (first < 0) first = long(i);
            last = long(i);
        }
    }
    return { first, last };
}

// Source that provides only half of every block it is asked for.
class HalfSource : public ToneSource
{
public:
    HalfSource() : ToneSource(44100, { 0.0 }, 0.0f, 0, 0, 0) {}
    int getSourceSamples(float *const *buffers, int channels, int frames) override
    {
        // The whole buffer is filled but only half of it is declared valid by the return value,
        // which rounds down: 441 frames asked for give 220.
        const int half = frames / 2;
        for (int c = 0; c < channels; ++c) {
            std::fill(buffers[c], buffers[c] + frames, 0.5f);
        }
        calls.fetch_add(1);
        return half;
    }
};

// Source whose every block fails.
class ThrowingSource : public ToneSource
{
public:
    ThrowingSource() : ToneSource(44100, { 0.0 }, 0.0f, 0, 0, 0) {}
    int getSourceSamples(float *const *, int, int) override
    {
        // Counted before the throw, so that the test can wait for several failed blocks.
        calls.fetch_add(1);
        throw std::logic_error("Different number of channels requested than "
                               "ResamplerWrapper declared");
    }
};

// Counts the heap allocations its calling thread makes between one call
// of getSourceSamples and the next: the device layer's work on each block,
// and whatever the audio libraries do between callbacks.
class AllocationWatchingSource : public ToneSource
{
public:
    // 2^30 frames at 44100 Hz last more than six hours, so the tone cannot run out while blocks
    // are being measured.
    AllocationWatchingSource() : ToneSource(44100, { 440.0 }, 0.3f, 1L << 30, 44100, 2) {}
    int getSourceSamples(float *const *buffers, int channels, int frames) override
    {
        // One counter for each calling thread, made on that thread's first call. That call only
        // sets it up; reading starts with a later one.
        static thread_local std::unique_ptr<testutil::AllocationCounter> counter;
        if (counter) {
            const int n = calls.load();
            if (n >= 3) { // after the first blocks have settled
                allocations.fetch_add(counter->count());
                measured.fetch_add(1);
            }
            // Reset before the tone is generated below, so the work of
            // ToneSource::getSourceSamples falls into the next count too and must not allocate
            // either.
            counter->reset();
        } else {
            counter = std::make_unique<testutil::AllocationCounter>();
        }
        return ToneSource::getSourceSamples(buffers, channels, frames);
    }
    // Atomic because the callback adds to them while the test thread reads them.
    std::atomic<std::size_t> allocations{0};
    std::atomic<int> measured{0};
};

// Keeps channel 0 of what it is given, up to a fixed length.
class CollectingTarget : public ApplicationRecordTarget
{
public:
    // All storage is allocated here, so putSamples never has to grow it. The vector's size is
    // therefore the capacity, and only count() tells how much has been recorded.
    explicit CollectingTarget(std::size_t capacity) : m_samples(capacity) {}

    std::string getClientName() const override { return "Tessaly Audio test"; }
    int getApplicationSampleRate() const override { return 0; }
    int getApplicationChannelCount() const override { return 0; }
    void setSystemRecordBlockSize(int) override {}
    void setSystemRecordSampleRate(int r) override { rate = r; }
    void setSystemRecordChannelCount(int c) override { channels = c; }
    void setSystemRecordLatency(int) override {}

    void putSamples(const float *const *buffers, int, int frames) override
    {
        // Relaxed is enough here: putSamples is the only writer of the count and reads back its
        // own value.
        std::size_t at = m_count.load(std::memory_order_relaxed);
        // Clips the last block to the space left: with a capacity of 100 and 96 samples held, a
        // block of 8 adds 4. Once full, n is 0 and further blocks are dropped.
        const std::size_t n = std::min(m_samples.size() - at, std::size_t(frames));
        std::copy(buffers[0], buffers[0] + n, m_samples.begin() + long(at));
        // Release: the samples are complete before the count says so.
        m_count.store(at + n, std::memory_order_release);
    }

    void setInputLevels(float left, float) override { level.store(left, std::memory_order_relaxed); }

    // Pairs with the release store in putSamples: samples below the returned count may be read
    // while recording goes on. Those beyond it must not be relied on.
    std::size_t count() const { return m_count.load(std::memory_order_acquire); }
    const std::vector<float> &samples() const { return m_samples; }

    int rate = 0;
    int channels = 0;
    std::atomic<float> level{0.0f};

private:
    std::vector<float> m_samples;
    std::atomic<std::size_t> m_count{0};
};

}

TEST_F(Playback, ResampledToneReachesTheSoundServerIntact)
{
    const int recordRate = 48000;
    // The two rates differ, so whatever rate the device has, at least one pass needs resampling.
    for (int fileRate : { 48000, 22050 }) {
        SCOPED_TRACE("file rate " + std::to_string(fileRate));
        LogCollector logs;

        // Like the application: no rate or channel preference; the file's
        // rate reaches the wrapper when the file is opened.
        const long toneFrames = fileRate; // one second
        // A different frequency for each channel, so that swapped or mixed channels show up in the
        // frequency and purity checks.
        ToneSource tone(fileRate, { 1000.0, 1500.0 }, 0.5f, toneFrames, 0, 0);
        ResamplerWrapper wrapper(&tone);

        soundtest::MonitorRecorder recorder(recordRate, 2);
        std::string error;
        ASSERT_TRUE(recorder.start(error)) << error;
        // The recorder must already be delivering frames before the device is opened, or the start
        // of the tone could be missing from the recording.
        ASSERT_TRUE(waitFor([&] { return recorder.framesSoFar() > 0; }, 5.0));

        std::unique_ptr<SystemPlaybackTarget> target(
            AudioFactory::createCallbackPlayTarget(&wrapper, {}, error));
        ASSERT_NE(target, nullptr) << error;
        ASSERT_TRUE(target->isTargetOK());
        auto *io = dynamic_cast<PortAudioIO *>(target.get());
        ASSERT_NE(io, nullptr);
        std::cout << "device rate " << io->getSampleRate() << ", block size "
                  << io->getBlockSize() << ", output latency " << io->getOutputLatency()
                  << " frames (" << io->getOutputLatency() / io->getSampleRate() << " s)\n";
        EXPECT_GT(io->getOutputLatency(), 0);
        const int deviceRate = int(io->getSampleRate());
        EXPECT_EQ(tone.systemChannels, 2);

        target->setOutputGain(0.8f);
        target->setOutputBalance(0.5f);
        wrapper.changeApplicationSampleRate(fileRate);

        // Waits until the device has asked for half a second beyond the tone: at 22050 Hz that is
        // position 33075, past the tone's 22050 frames. The end of the tone has then been handed
        // over and silence follows it.
        ASSERT_TRUE(waitFor([&] { return tone.position() > toneFrames + fileRate / 2; }, 10.0))
            << "the device stopped asking for audio";
        EXPECT_GT(target->getCurrentTime(), 0.0);
        target.reset();
        // The recorder runs on for a moment after the device is closed, so sound still passing
        // through the server is recorded too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<float> recorded = recorder.stop();

        EXPECT_FALSE(logs.has("ERROR")) << "device or wrapper reported an error";
        EXPECT_FALSE(logs.has("WARNING: requested"));
        // At equal rates there is nothing to convert, so the resampler's line is expected only
        // when they differ.
        if (deviceRate != fileRate) {
            EXPECT_TRUE(logs.has("ResamplerWrapper::checkBuffersFor: Source rate " +
                                 std::to_string(fileRate)));
        }

        // Gain 0.8, balance 0.5 to the right: left 0.5 * 0.8 * 0.5, right 0.5 * 0.8.
        const double leftAmp = 0.2, rightAmp = 0.4;
        // The level reported to the source is measured after gain and balance: the louder side's
        // 0.4, not the tone's own 0.5.
        EXPECT_NEAR(tone.maxLevel.load(), rightAmp, 0.02);

        const std::vector<float> left = testutil::channel(recorded, 2, 0);
        const std::vector<float> right = testutil::channel(recorded, 2, 1);
        // The span is taken from the right channel, the louder one, at half its amplitude (0.2). A
        // 1500 Hz tone crosses that many times within a millisecond or two, so the span's ends lie
        // close to the tone's real ends.
        const auto span = activeSpan(right, float(rightAmp / 2));
        ASSERT_GE(span.first, 0) << "nothing was heard in " << recorded.size() / 2 << " frames";
        const double seconds = double(span.second - span.first) / recordRate;
        EXPECT_NEAR(seconds, 1.0, 0.03);

        // Leaves out 0.1 s at either end, where the tone starts and stops. Of about 48000 frames
        // some 38400 remain, well above the 24000 required below.
        const long margin = recordRate / 10;
        const long from = span.first + margin, to = span.second - margin;
        ASSERT_GT(to - from, recordRate / 2);
        const float *l = left.data() + from;
        const float *r = right.data() + from;
        const std::size_t n = std::size_t(to - from);
        const double leftHz = testutil::peakFrequency(l, n, recordRate);
        const double rightHz = testutil::peakFrequency(r, n, recordRate);
        // A sine's RMS is its amplitude divided by the square root of 2, about 0.141 for the left
        // channel's 0.2, so a correct level gives 0 dB. The 0.5 dB allowed below is about 6 % of
        // amplitude.
        const double leftDb = testutil::toDb(testutil::rms(l, n) / (leftAmp / std::sqrt(2.0)));
        const double rightDb = testutil::toDb(testutil::rms(r, n) / (rightAmp / std::sqrt(2.0)));
        const double leftPurity = testutil::purityDb(l, n, recordRate, 1000.0);
        const double rightPurity = testutil::purityDb(r, n, recordRate, 1500.0);
        std::cout << "recorded " << seconds << " s of tone: " << leftHz << " Hz / "
                  << rightHz << " Hz, level " << leftDb << " dB / " << rightDb
                  << " dB from expected, purity " << leftPurity << " dB / "
                  << rightPurity << " dB\n";
        EXPECT_NEAR(leftHz, 1000.0, 1.0);
        EXPECT_NEAR(rightHz, 1500.0, 1.0);
        EXPECT_NEAR(leftDb, 0.0, 0.5);
        EXPECT_NEAR(rightDb, 0.0, 0.5);
        // Dropped or repeated blocks would smear the tone.
        EXPECT_GT(leftPurity, 60.0);
        EXPECT_GT(rightPurity, 60.0);
    }
}

TEST_F(Playback, UnknownDeviceNameFallsBackToTheDefault)
{
    const std::vector<std::string> names = AudioFactory::getPlaybackDeviceNames("port");
    ASSERT_FALSE(names.empty());
    ToneSource silence(44100, { 0.0 }, 0.0f, 0, 0, 0);

    // Learns which device was opened from the log. The collector is declared before the
    // PortAudioIO, so it is there for the lines logged during construction.
    auto openedIndex = [&](const std::string &device) {
        LogCollector logs;
        PortAudioIO io(PortAudioIO::Mode::Playback, nullptr, &silence, "", device);
        EXPECT_TRUE(io.isTargetOK()) << device << ": " << io.getStartupErrorText();
        for (const std::string &line : logs.lines()) {
            const std::string key = "PortAudioIO: Obtained playback device index ";
            // rfind with position 0 matches only at the start of the line; the index is the number
            // following the key.
            if (line.rfind(key, 0) == 0) return std::atoi(line.c_str() + key.size());
        }
        // No list position equals this value, so a missing log line fails the comparisons with
        // real indices below.
        return -100;
    };

    const int byDefault = openedIndex("");
    EXPECT_GE(byDefault, 0);
    EXPECT_EQ(openedIndex("No Such Device"), byDefault);
    // Every device of this server can play, so list position = index.
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(openedIndex(names[i]), int(i)) << names[i];
    }
}

TEST_F(Playback, SuspendAndResumeStopAndRestartCallbacksWithoutLookingStalled)
{
    LogCollector logs;
    ToneSource silence(44100, { 0.0 }, 0.0f, 0, 0, 0);
    PortAudioIO io(PortAudioIO::Mode::Playback, nullptr, &silence, "", "");
    ASSERT_TRUE(io.isTargetOK()) << io.getStartupErrorText();

    ASSERT_TRUE(waitFor([&] { return io.getCallbackCount() >= 3; }, 5.0));
    EXPECT_LT(io.getSecondsSinceCallback(), 0.5);
    EXPECT_FALSE(io.isPlaybackStalled());

    io.resume(); // already running: only noted
    EXPECT_EQ(logs.count("PortAudioIO: resume called"), 1);
    EXPECT_EQ(logs.count("PortAudioIO: resumed"), 0);

    io.suspend();
    EXPECT_TRUE(logs.has("PortAudioIO: suspended"));
    // Taken after suspend() has returned, so a single later callback would break the equality
    // below.
    const std::uint64_t atSuspend = io.getCallbackCount();
    // Sleeps 300 ms past the stall limit, long enough for a running stream without callbacks to
    // count as stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(long(PortAudioIO::stallLimitSeconds * 1000) + 300));
    EXPECT_EQ(io.getCallbackCount(), atSuspend);
    // While suspended the time is reported as zero and does not grow from the last callback.
    EXPECT_EQ(io.getSecondsSinceCallback(), 0.0);
    EXPECT_FALSE(io.isPlaybackStalled()); // a paused stream is not a dead one

    io.resume();
    EXPECT_EQ(logs.count("PortAudioIO: resumed"), 1);
    // Needs at least three new callbacks, so one isolated call after the restart is not enough.
    EXPECT_TRUE(waitFor([&] { return io.getCallbackCount() > atSuspend + 2; }, 5.0));
    EXPECT_FALSE(io.isPlaybackStalled());
}

// The callback counts short blocks; the log lines come from a normal thread
// (here the stall poll and closing) and together account for every one.
TEST_F(Playback, ShortSourceIsPaddedAndReportedOutsideTheCallback)
{
    // Declared outside both blocks: it must outlive the device that calls it, and its count is
    // read again at the end.
    HalfSource half;
    int calls = 0;
    {
        LogCollector logs;
        {
            PortAudioIO io(PortAudioIO::Mode::Playback, nullptr, &half, "", "");
            ASSERT_TRUE(io.isTargetOK()) << io.getStartupErrorText();
            ASSERT_TRUE(waitFor([&] { return half.calls.load() >= 4; }, 5.0));
            // Called only for its side effect of logging the short blocks counted so far; the
            // answer does not matter here.
            io.isPlaybackStalled();
            EXPECT_GE(logs.count("PortAudioIO: WARNING: requested "), 1);
            io.suspend();
        }
        // Read only after the inner block has destroyed the device: no callback can add to the
        // count any more, and closing has logged the remainder.
        calls = half.calls.load();
        int reported = 0;
        for (const std::string &line : logs.lines()) {
            const auto at = line.find("(short blocks: ");
            // 15 is the length of "(short blocks: ", so stoi starts at the number; a line
            // containing "(short blocks: 3" adds 3. Change both together.
            if (at != std::string::npos) reported += std::stoi(line.substr(at + 15));
        }
        // HalfSource falls short on each call, so the sum over the log lines must equal its number
        // of calls, however the blocks were grouped into lines.
        EXPECT_EQ(reported, calls);
        EXPECT_TRUE(logs.has("from application source, received only "));
    }
    EXPECT_GE(calls, 4);
}

TEST_F(Playback, RecordsAnotherStreamAndClosesWithoutStoppingIt)
{
    // Makes the sink's monitor the default recording source, so the recorder hears the player. It
    // has to be set before the recorder connects, and it stays set for the rest of the process.
    setenv("PULSE_SOURCE", (soundtest::sinkName() + ".monitor").c_str(), 1);
    ToneSource tone(44100, { 1000.0 }, 0.5f, 1L << 30, 44100, 0);
    PortAudioIO player(PortAudioIO::Mode::Playback, nullptr, &tone, "", "");
    ASSERT_TRUE(player.isTargetOK()) << player.getStartupErrorText();

    // Room for 176400 samples: 4 s at 44100 Hz, or 3.675 s at 48000 Hz. The wait for two seconds
    // below can succeed only up to a device rate of 88200 Hz.
    CollectingTarget collected(44100 * 4);
    {
        PortAudioIO recorder(PortAudioIO::Mode::Record, &collected, nullptr, "", "");
        ASSERT_TRUE(recorder.isRecordSourceOK()) << recorder.getStartupErrorText();
        EXPECT_TRUE(recorder.isTargetOK()); // no playback side to fail
        ASSERT_GT(collected.rate, 0);
        ASSERT_TRUE(waitFor([&] { return collected.count() >= std::size_t(collected.rate) * 2; }, 10.0));
    }
    EXPECT_EQ(collected.channels, 2);
    EXPECT_NEAR(collected.level.load(), 0.5, 0.05);

    // Both objects held PortAudio; closing one must leave the other playing.
    const std::uint64_t calls = player.getCallbackCount();
    // The starting count was taken after the recorder had been closed, so growth from there proves
    // that the player's stream survived.
    ASSERT_TRUE(waitFor([&] { return player.getCallbackCount() > calls + 2; }, 5.0));
    EXPECT_FALSE(player.isPlaybackStalled());

    const std::size_t n = collected.count();
    // Leaves out the first half second. At 44100 Hz the wait above ensured 88200 samples, and
    // 66150 are needed to have a full second left for analysis.
    const std::size_t skip = std::size_t(collected.rate) / 2;
    ASSERT_GT(n, skip + std::size_t(collected.rate));
    const float *x = collected.samples().data() + skip;
    EXPECT_NEAR(testutil::peakFrequency(x, n - skip, collected.rate), 1000.0, 1.0);
    EXPECT_NEAR(testutil::rms(x, n - skip), 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(Playback, CallbackThreadAllocatesNothingInTheSteadyState)
{
    AllocationWatchingSource source;
    {
        PortAudioIO io(PortAudioIO::Mode::Playback, nullptr, &source, "", "");
        ASSERT_TRUE(io.isTargetOK()) << io.getStartupErrorText();
        // Gain and balance away from their neutral values, so that the scaling work is part of
        // what is measured.
        io.setOutputGain(0.5f);
        io.setOutputBalance(-0.2f);
        // Zero allocations mean something only if intervals were really measured, hence the wait
        // for twenty of them.
        ASSERT_TRUE(waitFor([&] { return source.measured.load() >= 20; }, 10.0));
    }
    std::cout << "allocations between callbacks: " << source.allocations.load()
              << " in " << source.measured.load() << " blocks" << std::endl;
    // Read after the device has been closed, when no callback can still be adding to the total.
    EXPECT_EQ(source.allocations.load(), 0u);
}

TEST_F(Playback, FailingSourceIsSilencedAndReportedOnce)
{
    ThrowingSource failing;
    LogCollector logs;
    {
        PortAudioIO io(PortAudioIO::Mode::Playback, nullptr, &failing, "", "");
        ASSERT_TRUE(io.isTargetOK()) << io.getStartupErrorText();
        // An exception must not unwind into PortAudio: the stream goes on.
        ASSERT_TRUE(waitFor([&] { return failing.calls.load() >= 4; }, 5.0));
        // A source that fails on each block still leaves the callbacks running, so this must not
        // be taken for a stalled device.
        EXPECT_FALSE(io.isPlaybackStalled());
    }
    // At least four blocks failed but the message appears once. Counting after the device has
    // closed includes anything logged while closing.
    EXPECT_EQ(logs.count("PortAudioIO: ERROR: application source failed: Different number of "
                         "channels requested than ResamplerWrapper declared"), 1);
}
