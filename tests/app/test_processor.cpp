#include "SilentLogger.h"
#include "Processor.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include "zmaudiostream/AudioWriteStreamFactory.h"
#include "zmaudiostream/Exceptions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using namespace Vantor;
using Tessaly::TessalyStretcher;

namespace {

class ProcessorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        static int argc = 1;
        static char name[] = "test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName("Quorvel");
        QCoreApplication::setApplicationName("Tessaly Audio Tests");
    }

    // A stereo WAV of `frames` frames: a sine in both channels.
    QString writeWav(const QString &name, int frames, double freq = 440.0, int rate = 44100)
    {
        return writeWav(name, testutil::sine(freq, rate, size_t(frames), 0.5), rate);
    }

    // A stereo WAV with `mono` in both channels.
    QString writeWav(const QString &name, const std::vector<float> &mono, int rate = 44100)
    {
        const QString path = m_dir.path() + "/" + name;
        const size_t frames = mono.size();
        std::vector<float> interleaved(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            interleaved[i * 2] = mono[i];
            interleaved[i * 2 + 1] = mono[i];
        }
        std::unique_ptr<brindlewick::AudioWriteStream> w(
            brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, size_t(rate)));
        w->putInterleavedFrames(frames, interleaved.data());
        return path;
    }

    std::unique_ptr<Processor> makeLoaded(const QString &path)
    {
        auto p = std::make_unique<Processor>(std::make_shared<SilentLogger>());
        p->open(path);
        waitLoaded(*p);
        return p;
    }

    static void waitLoaded(Processor &p)
    {
        for (int i = 0; i < 5000 && p.getReadStatus() == Processor::Reading; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(p.getReadStatus(), Processor::ReadComplete);
    }

    // Pulls one device block of `frames` stereo frames; returns the left channel.
    static std::vector<float> pull(Processor &p, int frames)
    {
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        float *b[] = {l.data(), r.data()};
        EXPECT_EQ(p.getSourceSamples(b, 2, frames), frames);
        return l;
    }

    QTemporaryDir m_dir;
};

}

TEST_F(ProcessorTest, OpensByPathAndByFileUrl)
{
    const QString path = writeWav("tone one.wav", 300);
    Processor p(std::make_shared<SilentLogger>());
    EXPECT_EQ(p.getReadStatus(), Processor::NoFile);
    p.open(QUrl::fromLocalFile(path).toString());
    waitLoaded(p);
    EXPECT_EQ(p.getFileName(), path);
    EXPECT_EQ(p.getTrackName(), "tone one");
    const Processor::Status s = p.getStatus();
    EXPECT_EQ(s.blockCount, 2);
    EXPECT_EQ(s.totalFrames, 300);
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.channelCount, 2);

    // Percent-encoded form of the same name.
    Processor q(std::make_shared<SilentLogger>());
    q.open(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
    waitLoaded(q);
    EXPECT_EQ(q.getFileName(), path);
}

TEST_F(ProcessorTest, FailedOpenKeepsThePreviousRecording)
{
    auto p = makeLoaded(writeWav("good.wav", 256 * 10));
    EXPECT_THROW(p->open(m_dir.path() + "/clip.xyz"), brindlewick::UnknownFileType);
    EXPECT_EQ(p->getReadStatus(), Processor::NoFile);
    EXPECT_EQ(p->getBlockCount(), 10);
    EXPECT_EQ(p->getTrackName(), "clip");

    QFile bad(m_dir.path() + "/bad.wav");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("RIFF\0\0\0\0WAVEjunk", 16);
    bad.close();
    EXPECT_ANY_THROW(p->open(bad.fileName()));
    EXPECT_EQ(p->getBlockCount(), 10);
}

// The looping setting is read at construction and written back at the end,
// unless the processor is told to leave the user's settings alone.
TEST_F(ProcessorTest, LoopingSettingPersistsOnlyWhenAsked)
{
    auto stored = [] {
        QSettings settings;
        return settings.value("General/looping");
    };
    for (auto mode : {Processor::Settings::Persisted, Processor::Settings::NotPersisted}) {
        const bool persisted = (mode == Processor::Settings::Persisted);
        QSettings().setValue("General/looping", true);
        {
            Processor p(std::make_shared<SilentLogger>(), mode);
            EXPECT_EQ(p.isLooping(), persisted);
            if (p.isLooping()) p.toggleLoop(); // unlike what is stored
        }
        EXPECT_EQ(stored().toBool(), !persisted) << (persisted ? "persisted" : "not persisted");
    }
    QSettings().remove("General/looping");
}

TEST_F(ProcessorTest, OptionsAndWindowClasses)
{
    Processor p(std::make_shared<SilentLogger>());
    const int rt = TessalyStretcher::OptionProcessRealTime | TessalyStretcher::OptionPitchHighConsistency | 0x10;
    EXPECT_EQ(p.getOptions(true), rt | TessalyStretcher::OptionEngineFiner);
    EXPECT_EQ(p.getOptions(false), 0x10 | TessalyStretcher::OptionPitchHighQuality | TessalyStretcher::OptionEngineFiner);
    p.setEngineFiner(false);
    struct Case { int crispness; int added; int windowClass; };
    const Case cases[] = {
        {0, TessalyStretcher::OptionWindowLong | TessalyStretcher::OptionPhaseIndependent | TessalyStretcher::OptionTransientsSmooth, 2},
        {1, TessalyStretcher::OptionWindowLong | TessalyStretcher::OptionPhaseIndependent | TessalyStretcher::OptionDetectorSoft, 2},
        {2, TessalyStretcher::OptionPhaseIndependent | TessalyStretcher::OptionTransientsSmooth, 1},
        {3, TessalyStretcher::OptionTransientsSmooth, 1},
        {4, TessalyStretcher::OptionTransientsMixed, 1},
        {5, 0, 1},
        {6, TessalyStretcher::OptionWindowShort | TessalyStretcher::OptionPhaseIndependent, 0},
    };
    for (const Case &c : cases) {
        p.setCrispness(c.crispness);
        EXPECT_EQ(p.getOptions(true), rt | c.added) << c.crispness;
        EXPECT_EQ(Processor::getWindowClass(c.crispness), c.windowClass);
    }
    p.setFormantPreserved(true);
    p.setChannelsTogether(true);
    EXPECT_TRUE(p.getOptions(true) & TessalyStretcher::OptionFormantPreserved);
    EXPECT_TRUE(p.getOptions(true) & TessalyStretcher::OptionChannelsTogether);
}

TEST_F(ProcessorTest, RangeWithoutLoopPlaysTheSectionThenEnds)
{
    auto p = makeLoaded(writeWav("hundred.wav", 256 * 100));
    ASSERT_EQ(p->getBlockCount(), 100);
    if (p->isLooping()) p->toggleLoop();
    p->setRangeStart(0.25f);
    p->setRangeEnd(0.5f);
    QSignalSpy ended(p.get(), &Processor::playEnded);
    p->setPlaying(true);
    EXPECT_EQ(p->getPlayPosition(), 0);

    size_t blocksPulled = 0;
    while (p->isPlaying() && blocksPulled < 1000) {
        pull(*p, 512);
        ++blocksPulled;
    }
    EXPECT_FALSE(p->isPlaying());
    // Signalled from the window thread's event loop, not the callback.
    if (ended.count() == 0) ended.wait(2000);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(p->getPlayPosition(), 26);
    // 25 blocks of 256 frames at ratio 1 are 12.5 device blocks of 512; the
    // stretcher's own latency is fed ahead, so the end is reached sooner.
    EXPECT_GE(blocksPulled, 3u);
    EXPECT_LE(blocksPulled, 14u);
}

TEST_F(ProcessorTest, LoopWrapsWithoutAGap)
{
    auto p = makeLoaded(writeWav("loop.wav", 256 * 40, 441.0));
    if (!p->isLooping()) p->toggleLoop();
    p->setRangeStart(0.25f);
    p->setRangeEnd(0.5f);
    p->setPlaying(true);
    std::vector<float> out;
    for (int i = 0; i < 200; ++i) {
        const auto b = pull(*p, 512);
        out.insert(out.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(p->isPlaying());
    // After the stretcher's start-up, no run of silence: a gap would show.
    size_t longestQuiet = 0, run = 0;
    for (size_t i = 44100; i < out.size(); ++i) {
        run = std::fabs(out[i]) < 1e-4f ? run + 1 : 0;
        longestQuiet = std::max(longestQuiet, run);
    }
    EXPECT_LT(longestQuiet, 10u);
    p->toggleLoop();
}

// Loop passes of 20 blocks: a tone for 10, silence for 10. The trainer plays
// two passes at 50 % (ratio 2), then 100 % (the first pass also holds the
// stretcher's start-up). The tone of the pass after the second wrap must
// come out as long as that of a later pass at the same ratio:
// blocks of it still fed at the old ratio would lengthen it. Device blocks
// of 8192 frames span up to 32 document blocks, so applying the speed at
// the next callback instead of at the wrap shows beyond the stretcher's own
// look-ahead.
TEST_F(ProcessorTest, SpeedTrainerChangesTheRatioAtTheWrap)
{
    std::vector<float> mono(256 * 40, 0.f);
    const auto tone = testutil::sine(441.0, 44100, 2560, 0.5);
    std::copy(tone.begin(), tone.end(), mono.begin() + 256 * 10);
    auto p = makeLoaded(writeWav("trainer.wav", mono));
    if (!p->isLooping()) p->toggleLoop();
    p->setRangeStart(0.25f);
    p->setRangeEnd(0.75f);
    SpeedTrainer trainer;
    trainer.startPercent = 50;
    trainer.stepPercent = 50;
    trainer.targetPercent = 100;
    trainer.passesPerStep = 2;
    p->setSpeedTrainer(trainer, true);
    EXPECT_TRUE(p->isSpeedTrainerOn());
    EXPECT_DOUBLE_EQ(p->getTimeRatio(), 2.0);
    p->setPlaying(true);

    std::vector<float> out;
    while (out.size() < 44100 * 2) {
        const auto b = pull(*p, 8192);
        out.insert(out.end(), b.begin(), b.end());
    }
    EXPECT_DOUBLE_EQ(p->getTimeRatio(), 1.0);
    EXPECT_GE(p->getSpeedTrainerPass(), 4);

    // Lengths of the tone bursts: runs above a threshold, bridging the
    // zero crossings of the tone.
    std::vector<size_t> bursts;
    size_t quiet = 0, start = 0;
    bool inBurst = false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > 0.05f) {
            if (!inBurst) start = i;
            inBurst = true;
            quiet = 0;
        } else if (inBurst && ++quiet > 200) {
            // Not the stretcher's faint pre-echo of the next burst.
            if (i - quiet - start > 1000) bursts.push_back(i - quiet - start);
            inBurst = false;
        }
    }
    ASSERT_GE(bursts.size(), 4u);
    // At ratio 2 the finer engine's onset reaches a few milliseconds early
    // (about 5480 frames in all); at ratio 1 the burst would be 2560.
    EXPECT_NEAR(double(bursts[1]), 5120.0, 500.0);
    EXPECT_NEAR(double(bursts[2]), double(bursts[3]), 64.0) << bursts[2] << " " << bursts[3];
    EXPECT_NEAR(double(bursts[3]), 2560.0, 100.0);
    p->toggleLoop();
}

// The whole recording looped: the wrap is the end of the document. The
// speed follows the passes (two at each speed), with no gap or click where
// it changes; turning the trainer off keeps the speed it reached.
TEST_F(ProcessorTest, SpeedTrainerStepsWithoutAGapOrClick)
{
    // Four whole periods per block: the loop itself is seamless.
    auto p = makeLoaded(writeWav("seamless.wav", 256 * 20, 44100.0 * 4 / 256));
    if (!p->isLooping()) p->toggleLoop();
    SpeedTrainer trainer;
    trainer.startPercent = 60;
    trainer.stepPercent = 20;
    trainer.targetPercent = 100;
    trainer.passesPerStep = 2;
    p->setTimeRatio(0.5);
    p->setSpeedTrainer(trainer, true);
    EXPECT_DOUBLE_EQ(p->getTimeRatio(), 100.0 / 60);
    p->setPlaying(true);

    std::vector<float> out;
    std::vector<double> ratioOfPass(7, 0.0);
    while (p->getSpeedTrainerPass() < 6 && out.size() < 44100 * 10) {
        const auto b = pull(*p, 512);
        out.insert(out.end(), b.begin(), b.end());
        ratioOfPass[size_t(p->getSpeedTrainerPass())] = p->getTimeRatio();
    }
    ASSERT_EQ(p->getSpeedTrainerPass(), 6);
    for (int pass = 0; pass < 6; ++pass) {
        EXPECT_DOUBLE_EQ(ratioOfPass[size_t(pass)], 100.0 / trainer.speedForPass(pass)) << pass;
    }
    size_t longestQuiet = 0, run = 0;
    float biggestStep = 0.f;
    for (size_t i = 8192; i < out.size(); ++i) {
        run = std::fabs(out[i]) < 1e-3f ? run + 1 : 0;
        longestQuiet = std::max(longestQuiet, run);
        biggestStep = std::max(biggestStep, std::fabs(out[i] - out[i - 1]));
    }
    EXPECT_LT(longestQuiet, 10u);
    // The tone's own largest step is 0.5 * 2 pi * 689 / 44100 = 0.049.
    EXPECT_LT(biggestStep, 0.08f);

    p->setSpeedTrainer(trainer, false);
    EXPECT_FALSE(p->isSpeedTrainerOn());
    for (int i = 0; i < 40; ++i) pull(*p, 512);
    EXPECT_DOUBLE_EQ(p->getTimeRatio(), 1.0);
    EXPECT_EQ(p->getSpeedTrainerPass(), 6);

    // Stopping keeps the speed too; a new start begins at pass 0.
    p->setSpeedTrainer(trainer, true);
    for (int i = 0; i < 60; ++i) pull(*p, 512);
    const double reached = p->getTimeRatio();
    EXPECT_LT(reached, 100.0 / 60);
    p->setPlaying(false);
    EXPECT_DOUBLE_EQ(p->getTimeRatio(), reached);
    p->toggleLoop();
}

TEST_F(ProcessorTest, PreviewWhilePausedPlaysToTheEndOnce)
{
    auto p = makeLoaded(writeWav("preview.wav", 256 * 1000));
    p->preview(0.9f);
    size_t loud = 0;
    for (int i = 0; i < 200; ++i) {
        const auto b = pull(*p, 512);
        if (testutil::rms(b) > 0.05) ++loud;
    }
    // 100 blocks of 256 frames are 50 device blocks, less what is still
    // inside the stretcher when the end of the file has been fed.
    EXPECT_GE(loud, 30u);
    EXPECT_LE(loud, 52u);
    EXPECT_FALSE(p->isPlaying());
    const auto after = pull(*p, 512);
    EXPECT_EQ(testutil::peakAbs(after.data(), after.size()), 0.0);
}

// Each engine is built, and primed across the dials' whole range, with
// the settings in force when it is chosen.
TEST_F(ProcessorTest, StretchedPlaybackKeepsThePitchAndShiftsIt)
{
    auto p = makeLoaded(writeWav("pitch.wav", 44100 * 3, 440.0));
    for (bool finer : {true, false}) {
        p->setTimeRatio(1.5);
        p->setPitchScale(std::pow(2.0, 7.0 / 12.0));
        p->setEngineFiner(finer);
        p->rewind();
        p->setPlaying(true);
        std::vector<float> out;
        while (p->isPlaying() && out.size() < 44100 * 6) {
            const auto b = pull(*p, 512);
            out.insert(out.end(), b.begin(), b.end());
        }
        // About 4.5 s of output for 3 s at ratio 1.5.
        EXPECT_NEAR(double(out.size()) / 44100.0, 4.5, 0.2) << (finer ? "finer" : "faster");
        const size_t from = out.size() / 4, n = out.size() / 2;
        const double f = testutil::peakFrequency(out.data() + from, n, 44100.0);
        EXPECT_LT(std::fabs(testutil::cents(f, 440.0 * std::pow(2.0, 7.0 / 12.0))), 5.0)
            << (finer ? "finer " : "faster ") << f;
        std::printf("%s: %.3f s, %.2f Hz\n", finer ? "finer" : "faster", out.size() / 44100.0, f);
    }
}

// From the first callback after the engine is chosen: stretchers are built,
// and their buffers grown for the dials' range, by the setters.
TEST_F(ProcessorTest, CallbackAllocatesNothingFromTheFirstBlock)
{
    auto p = makeLoaded(writeWav("steady.wav", 44100 * 4));
    if (!p->isLooping()) p->toggleLoop();
    std::vector<float> l(512), r(512);
    float *b[] = {l.data(), r.data()};
    p->getSourceSamples(b, 2, 512); // names the thread
    for (bool finer : {true, false}) {
        p->setEngineFiner(finer);
        p->setCrispness(3);
        p->setPlaying(true);
        size_t allocations = 0;
        // Every pairing of eight ratios and seven pitches, each held long
        // enough to settle; short enough for a sanitizer build.
        const int hold = 10;
        for (int i = 0; i < 56 * hold; ++i) {
            if (i % hold == 0) {
                p->setTimeRatio(0.7 + 0.1 * (i / hold % 8));
                p->setPitchScale(0.8 + 0.05 * (i / hold % 7));
                p->setCrispness(2 + (i / hold) % 4); // stays in one window class
            }
            testutil::AllocationCounter counter;
            p->getSourceSamples(b, 2, 512);
            allocations += counter.count();
        }
        EXPECT_EQ(allocations, 0u) << (finer ? "finer" : "faster");
    }
    p->toggleLoop();
}

// The setter builds a new stretcher, on its own thread, exactly when the
// engine, centre focus or the window class of the crispness changes; the
// callback takes it over without allocating. A fresh stretcher must be
// primed, so the callback after a rebuild feeds many more blocks than one
// after a change the running stretcher takes in its stride.
TEST_F(ProcessorTest, StretcherIsRebuiltOffTheCallbackAndOnlyWhenItMust)
{
    auto p = makeLoaded(writeWav("crisp.wav", 44100 * 4));
    if (!p->isLooping()) p->toggleLoop();
    p->setEngineFiner(false);
    p->setCrispness(3);
    p->setPlaying(true);
    std::vector<float> l(512), r(512);
    float *b[] = {l.data(), r.data()};
    for (int i = 0; i < 40; ++i) p->getSourceSamples(b, 2, 512);

    struct Change { const char *what; std::function<void()> apply; bool rebuilds; };
    const Change changes[] = {
        {"crispness 3 to 4", [&] { p->setCrispness(4); }, false},
        {"crispness 4 to 6", [&] { p->setCrispness(6); }, true},
        {"formant", [&] { p->setFormantPreserved(true); }, false},
        {"centre focus", [&] { p->setChannelsTogether(true); }, true},
        {"centre focus again", [&] { p->setChannelsTogether(true); }, false},
        {"finer engine", [&] { p->setEngineFiner(true); }, true},
        {"crispness 6 to 5", [&] { p->setCrispness(5); }, true},
        {"faster engine", [&] { p->setEngineFiner(false); }, true},
    };
    for (const Change &c : changes) {
        testutil::AllocationCounter setter;
        c.apply();
        EXPECT_EQ(setter.count() > 0, c.rebuilds) << c.what;
        const int before = p->getPlayPosition();
        testutil::AllocationCounter callback;
        p->getSourceSamples(b, 2, 512);
        EXPECT_EQ(callback.count(), 0u) << c.what;
        const int fed = p->getPlayPosition() - before;
        if (c.rebuilds) {
            EXPECT_GE(fed, 6) << c.what;
        } else {
            EXPECT_LE(fed, 3) << c.what;
        }
        for (int i = 0; i < 40; ++i) p->getSourceSamples(b, 2, 512);
    }
    p->toggleLoop();
}

// The callback on a thread of its own, as a device runs it, while the
// window thread switches engines, crispness across window classes and
// centre focus, and sweeps ratio and pitch: nothing on the callback thread
// allocates or waits for a lock, and no block is lost to silence.
TEST_F(ProcessorTest, CallbackNeverAllocatesOrWaitsWhileSettingsChange)
{
    auto p = makeLoaded(writeWav("switch.wav", 44100 * 4));
    if (!p->isLooping()) p->toggleLoop();
    p->setPlaying(true);
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<int> calls{0};
    std::atomic<size_t> allocations{0}, locks{0};
    std::thread device([&] {
        std::vector<float> l(512), r(512);
        float *b[] = {l.data(), r.data()};
        for (int i = 0; i < 20; ++i) p->getSourceSamples(b, 2, 512); // names the thread
        testutil::AllocationCounter counter;
        counting = true;
        while (!stop) {
            p->getSourceSamples(b, 2, 512);
            ++calls;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        allocations = counter.count();
        locks = counter.lockCount();
    });
    while (!counting) std::this_thread::yield();
    auto settle = [&] {
        const int until = calls + 6;
        while (calls < until && !HasFailure()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (bool finer : {false, true, false}) {
        p->setEngineFiner(finer);
        settle();
        for (int crispness : {6, 3, 0, 5}) {
            p->setCrispness(crispness);
            settle();
        }
        for (bool together : {true, false}) {
            p->setChannelsTogether(together);
            settle();
        }
        // Far from 1 the faster engine changes its FFT size on the spot.
        const double octaves = 2.0;
        for (int i = 0; i < 16; ++i) {
            p->setTimeRatio(std::pow(2.0, octaves * (i / 7.5 - 1.0)));
            p->setPitchScale(std::pow(2.0, octaves / 2 * ((i % 9) / 4.0 - 1.0)));
            settle();
        }
        // The dials' corners: the faster engine's window is longest where
        // both are lowest, and only priming across pitches reaches it.
        for (double ratio : {0.1, 10.0}) {
            for (double pitch : {0.125, 8.0}) {
                p->setTimeRatio(ratio);
                p->setPitchScale(pitch);
                settle();
            }
        }
    }
    stop = true;
    device.join();
    EXPECT_EQ(allocations.load(), 0u);
    if (testutil::AllocationCounter::countsLocks()) {
        EXPECT_EQ(locks.load(), 0u);
    }
    EXPECT_EQ(p->getMissedCallbacks(), 0u);
    p->toggleLoop();
}

TEST_F(ProcessorTest, ThreadsAgreeWhileLoadingPlayingAndReopening)
{
    const QString a = writeWav("a.wav", 44100 * 20);
    const QString b = writeWav("b.wav", 44100 * 20, 660.0);
    Processor p(std::make_shared<SilentLogger>());
    p.open(a);
    p.setPlaying(true);
    std::atomic<bool> stop{false};
    std::thread callback([&] {
        std::vector<float> l(512), r(512);
        float *bufs[] = {l.data(), r.data()};
        while (!stop) p.getSourceSamples(bufs, 2, 512);
    });
    std::thread dials([&] {
        for (int i = 0; !stop; ++i) {
            p.setTimeRatio(0.8 + 0.05 * (i % 10));
            p.setPitchScale(0.9 + 0.02 * (i % 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        p.open(i % 2 ? a : b); // mid-load
        (void)p.getStatus();
        (void)p.getLiveLevel();
    }
    stop = true;
    callback.join();
    dials.join();
    waitLoaded(p);
    EXPECT_EQ(p.getTotalFrames(), 44100 * 20);
}

TEST_F(ProcessorTest, LiveLevelReportsThePeakAndIsDiscardedOnTransport)
{
    Processor p(std::make_shared<SilentLogger>());
    EXPECT_EQ(p.getLiveLevel(), 0.f);
    p.setOutputLevels(0.2f, 0.6f);
    p.setOutputLevels(0.3f, 0.1f);
    EXPECT_FLOAT_EQ(p.getLiveLevel(), 0.6f);
    EXPECT_FLOAT_EQ(p.getLiveLevel(), 0.6f); // nothing new: the last result
    p.setPlaying(false);
    p.setOutputLevels(0.1f, 0.1f);
    EXPECT_FLOAT_EQ(p.getLiveLevel(), 0.1f);
}
