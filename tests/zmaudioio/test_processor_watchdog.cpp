// A sound server that dies while the Processor plays: its device callback
// just stops, and the Processor must notice and stop rather than claim to
// be playing for ever. Kills the server of its own fixture.
#include "SilentLogger.h"
#include "Processor.h"

#include "SoundServer.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <thread>
#include <vector>

using namespace Vantor;

TEST(ProcessorWatchdog, StopsWhenTheSoundServerDies)
{
    std::string reason;
    if (!soundtest::useFixtureServer(reason)) GTEST_SKIP() << reason;
    const pid_t server = soundtest::serverPid();
    // Also guards the kill below: a pid of 0 would send the signal to the test's own process
    // group.
    ASSERT_GT(server, 0);

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tessaly Audio Tests");

    const QString path = home.path() + "/long.wav";
    {
        // 30 s outlast the 1.5 s of normal playing and the wait of up to 10 s, so playback cannot
        // stop merely because the file has ended.
        std::vector<float> frames(44100 * 2 * 30, 0.1f); // 30 s
        // The writer is destroyed at the end of this block, before the Processor opens the file.
        std::unique_ptr<brindlewick::AudioWriteStream> w(
            brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, 44100));
        w->putInterleavedFrames(frames.size() / 2, frames.data());
    }
    Processor p(std::make_shared<SilentLogger>());
    p.open(path);
    std::string error;
    ASSERT_TRUE(p.selectPlaybackDevice(Processor::DeviceSelection(), error)) << error;
    QSignalSpy ended(&p, &Processor::playEnded);
    p.play();

    // Waits while processing Qt events; with a plain sleep, nothing that depends on the event loop
    // would run.
    auto spin = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    spin(1500);
    // Without this, a Processor that had never played would pass the check after the kill.
    ASSERT_TRUE(p.isPlaying());

    // SIGKILL cannot be caught, so the server has no chance to close its streams in an orderly
    // way.
    ASSERT_EQ(kill(server, SIGKILL), 0);
    QElapsedTimer since;
    since.start();
    while (p.isPlaying() && since.elapsed() < 10000) spin(100);
    EXPECT_FALSE(p.isPlaying());
    // The loop waits up to 10 s but only 5 s are allowed, so a late stop can be told from none at
    // all.
    EXPECT_LT(since.elapsed(), 5000);
    EXPECT_GE(ended.count(), 1);
}
