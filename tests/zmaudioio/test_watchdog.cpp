// The sound server dies mid-stream: PortAudio's callback just stops, and
// the watchdog must say so. Runs on a server of its own (the fixture
// "zmaudioio_sound_kill"), which this test kills.
#include "zmaudioio/AudioFactory.h"
#include "zmaudioio/PortAudioIO.h"
#include "zmaudioio/ResamplerWrapper.h"
#include "zmaudioio/SystemPlaybackTarget.h"

#include "SoundServer.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace brindlewick;
using zmtest::LogCollector;
using zmtest::ToneSource;
using Clock = std::chrono::steady_clock;

TEST(Watchdog, NoticesASoundServerKilledMidStream)
{
    std::string reason;
    if (!soundtest::useFixtureServer(reason)) GTEST_SKIP() << reason;
    const pid_t server = soundtest::serverPid();
    ASSERT_GT(server, 0);

    LogCollector logs;
    ToneSource tone(44100, { 440.0 }, 0.2f, 1L << 30, 0, 0);
    ResamplerWrapper wrapper(&tone);
    wrapper.changeApplicationSampleRate(44100);
    std::string error;
    std::unique_ptr<SystemPlaybackTarget> target(
        AudioFactory::createCallbackPlayTarget(&wrapper, {}, error));
    ASSERT_NE(target, nullptr) << error;

    auto start = Clock::now();
    while (target->getCallbackCount() < 5 && Clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(target->getCallbackCount(), 5u);
    EXPECT_FALSE(target->isPlaybackStalled());

    ASSERT_EQ(kill(server, SIGKILL), 0);
    const auto killed = Clock::now();
    while (!target->isPlaybackStalled() && Clock::now() - killed < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double noticed = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_TRUE(target->isPlaybackStalled());
    EXPECT_LT(noticed, PortAudioIO::stallLimitSeconds + 1.5);
    EXPECT_GE(target->getSecondsSinceCallback(), PortAudioIO::stallLimitSeconds);

    const std::uint64_t count = target->getCallbackCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(target->getCallbackCount(), count);

    // Closing the dead stream must not hang, and a new attempt fails
    // cleanly with a reason instead of pretending to play.
    const auto closing = Clock::now();
    target.reset();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - closing).count(), 3.0);

    target.reset(AudioFactory::createCallbackPlayTarget(&wrapper, {}, error));
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(error.rfind("Failed to open PortAudio stream: ", 0), 0u) << error;
}
