// The factory's names and errors, its logging, and what happens with no
// sound server at all (this executable runs with PULSE_SERVER pointing at
// a socket that does not exist).
#include "zmaudioio/AudioFactory.h"
#include "zmaudioio/PortAudioIO.h"
#include "zmaudioio/SystemPlaybackTarget.h"

#include "TestSources.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace brindlewick;
using zmtest::LogCollector;
using zmtest::ToneSource;

TEST(AudioFactory, NamesOnlyThePortAudioImplementation)
{
    // The whole list is compared, not just searched for "port", so an implementation added to the
    // factory must be added here too.
    EXPECT_EQ(AudioFactory::getImplementationNames(), std::vector<std::string>{ "port" });

    // A description does not mean that an implementation is available: "jack" and "pulse" have
    // texts here although the name list above leaves them out. A name without a text, such as
    // "alsa", gives "(unknown)" rather than an error.
    const std::pair<const char *, const char *> descriptions[] = {
        { "", "(auto)" },
        { "jack", "JACK Audio Connection Kit" },
        { "pulse", "PulseAudio Server" },
        { "port", "PortAudio Driver" },
        { "alsa", "(unknown)" },
    };
    for (const auto &d : descriptions) {
        EXPECT_EQ(AudioFactory::getImplementationDescription(d.first), d.second) << d.first;
    }
    EXPECT_TRUE(AudioFactory::getPlaybackDeviceNames("jack").empty());
}

TEST(AudioFactory, UnknownImplementationGivesNoTargetAndSaysWhy)
{
    // Shared by both passes and checked after the loop, so a single block requested under either
    // name would show in its call count.
    ToneSource source(44100, { 1000.0 }, 0.5f, 0, 0, 0);
    for (const char *name : { "jack", "pulse" }) {
        std::string error;
        // Each capture must be ended by GetCapturedStderr before the next begins, since gtest
        // allows only one at a time. Here both lie within one pass.
        testing::internal::CaptureStderr();
        std::unique_ptr<SystemPlaybackTarget> target(
            AudioFactory::createCallbackPlayTarget(&source, { name, "", "" }, error));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(target, nullptr);
        EXPECT_EQ(error, "Requested audio driver is not compiled in");
        EXPECT_NE(err.find("WARNING: AudioFactory::createIO: No suitable implementation available\n"),
                  std::string::npos);
    }
    EXPECT_EQ(source.calls.load(), 0);
}

TEST(AudioFactory, MissingSourceIsALogicError)
{
    std::string error;
    try {
        // A null source is the caller's mistake and is thrown, whereas a driver that cannot be had
        // comes back as a null target with a text in error.
        AudioFactory::createCallbackPlayTarget(nullptr, {}, error);
        FAIL() << "no exception";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "ApplicationPlaybackSource must be provided");
    }
}

TEST(AudioFactory, LogsGoToTheCallbackElseToStandardErrorOneLineEach)
{
    testing::internal::CaptureStderr();
    AudioFactory::log("first message");
    AudioFactory::log("second message");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first message\nsecond message\n");

    testing::internal::CaptureStderr();
    {
        // The collector lives entirely inside the capture, so the empty result below proves that
        // its message did not go to standard error as well.
        LogCollector logs;
        AudioFactory::log("to the callback");
        EXPECT_EQ(logs.lines(), std::vector<std::string>{ "to the callback" });
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NoSoundServer, OpeningFailsWithTheReasonAndNothingIsCalled)
{
    // The texts expected below hold only when PortAudio finds no device at all, which a machine
    // with sound hardware of its own would contradict.
    if (!AudioFactory::getPlaybackDeviceNames("port").empty()) {
        GTEST_SKIP() << "this machine has a sound device without a sound server";
    }
    LogCollector logs;
    ToneSource source(44100, { 1000.0 }, 0.5f, 44100, 0, 0);
    for (int attempt = 0; attempt < 2; ++attempt) { // PortAudio initialises again each time
        std::string error;
        testing::internal::CaptureStderr();
        std::unique_ptr<SystemPlaybackTarget> target(
            AudioFactory::createCallbackPlayTarget(&source, {}, error));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(target, nullptr);
        EXPECT_EQ(error, "Failed to open PortAudio stream: Device unavailable");
        // The factory's warning is looked for on standard error even though a LogCollector is
        // installed. The PortAudioIO lines further down are looked for in the collector.
        EXPECT_NE(err.find("WARNING: AudioFactory::createCallbackIO: Failed to open PortAudio I/O"),
                  std::string::npos);
    }
    EXPECT_TRUE(logs.has("PortAudioIO: have 0 device(s)"));
    EXPECT_TRUE(logs.has("PortAudioIO: ERROR: Failed to open PortAudio stream: Device unavailable"));
    EXPECT_EQ(source.calls.load(), 0);
    EXPECT_EQ(source.systemRate, -1); // never told of a device

    // Used directly, the object is simply not OK.
    PortAudioIO io(PortAudioIO::Mode::Playback, nullptr, &source, "", "pulse");
    // A failed opening does not throw from the constructor; the caller has to ask isTargetOK().
    EXPECT_FALSE(io.isTargetOK());
    EXPECT_TRUE(io.isRecordSourceOK()); // no record side in playback mode
    EXPECT_EQ(io.getCurrentTime(), 0.0);
    EXPECT_FALSE(io.isPlaybackStalled());
    // Nothing is checked after these two calls: with no stream open, they just have to return.
    io.suspend();
    io.resume();
}
