// The application's whole playback path, as a user hears it: a file opened
// by the Processor plays through PortAudio into the private sound server's
// null sink at a changed speed and pitch, and the sink's monitor is
// recorded and checked.
#include "SilentLogger.h"
#include "Processor.h"

#include "SignalAnalysis.h"
#include "SoundServer.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace Vantor;

TEST(ProcessorPlayback, PlaysAFileAtChangedSpeedAndPitch)
{
    std::string reason;
    if (!soundtest::useFixtureServer(reason)) GTEST_SKIP() << reason;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tessaly Audio Tests");

    // 3 s of a 440 Hz tone, played 1.5 times as long and 7 semitones up.
    const QString path = home.path() + "/tone.wav";
    {
        const auto mono = testutil::sine(440.0, 44100.0, 44100 * 3, 0.5);
        std::vector<float> stereo(mono.size() * 2);
        for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        std::unique_ptr<brindlewick::AudioWriteStream> w(
            brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, 44100));
        w->putInterleavedFrames(mono.size(), stereo.data());
    }

    Processor p(std::make_shared<SilentLogger>());
    p.open(path);
    for (int i = 0; i < 2000 && p.getReadStatus() == Processor::Reading; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(p.getReadStatus(), Processor::ReadComplete);
    if (p.isLooping()) p.toggleLoop();
    // The finer engine cannot keep real time several times slower under a
    // sanitizer; the path under test is the same with either engine.
    if (!soundtest::realTimeIsReliable()) p.setEngineFiner(false);
    p.setTimeRatio(1.5);
    const double target = 440.0 * std::pow(2.0, 7.0 / 12.0);
    p.setPitchScale(target / 440.0);

    std::string error;
    ASSERT_TRUE(p.selectPlaybackDevice(Processor::DeviceSelection(), error)) << error;

    soundtest::MonitorRecorder recorder(48000, 2);
    ASSERT_TRUE(recorder.start(error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.play();
    const auto started = std::chrono::steady_clock::now();
    while (p.isPlaying() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        EXPECT_FALSE(p.isPlaybackStalled());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(p.isPlaying()) << "playback never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the device's own buffer
    const std::vector<float> recorded = recorder.stop();

    const std::uint64_t underruns = p.getPlaybackUnderruns();
    p.pause();

    const std::vector<float> left = testutil::channel(recorded, 2, 0);
    const testutil::Sounding heard = testutil::analyseSounding(left, 48000.0);
    ASSERT_GE(heard.first, 0) << "nothing reached the sink";
    const double seconds = double(heard.last - heard.first) / 48000.0;
    const std::string report = "played " + std::to_string(seconds) + " s with " +
        std::to_string(heard.gaps) + " gaps, pitch " + std::to_string(heard.pitchHz) +
        " Hz over " + std::to_string(heard.runs) + " unbroken stretches, " +
        std::to_string(underruns) + " device underruns";

    // The pitch over the parts heard without a break, and the whole 4.5 s
    // (less what is still inside the stretcher when the file ends) reached.
    ASSERT_GE(heard.runs, 1) << report;
    EXPECT_LT(std::fabs(heard.pitchHz - target), 2.0) << report;
    EXPECT_GT(seconds, 4.2) << report;
    // Whether the machine kept real time is not this test's question: a
    // loaded machine or a sanitizer build makes the device fall behind, and
    // it says so. Only when it did not may the sound be held to the exact
    // length without a break.
    if (soundtest::realTimeIsReliable() && underruns == 0) {
        EXPECT_LT(seconds, 4.6) << report;
        EXPECT_EQ(heard.gaps, 0) << report;
    }
    std::printf("%s (target %.2f Hz)\n", report.c_str(), target);
}
