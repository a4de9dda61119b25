/*
 * Checks which reader or writer the factories pick for a path, what the library's exceptions say,
 * and which paths are refused. Small files are made in a temporary directory, opened through a
 * factory, and recognised by what can be seen from outside, such as channel count, seekability or
 * the first bytes written. The factories hand back owning raw pointers, so streams are held in a
 * unique_ptr or deleted on the spot. Writers live in an inner scope because the output is read
 * back only after they are destroyed.
 */
#include "StreamTestUtil.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"
#include "zmaudiostream/Exceptions.h"
#include "zmaudiostream/StreamRegistration.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace brindlewick;
using streamtest::TempDir;

TEST(StreamExceptions, MessagesCarryTheirFields)
{
    // Both members are strings, not char pointers: each exception is a temporary that dies once
    // its row is built, and a pointer kept from what() would then dangle.
    struct Case { std::string what; std::string expected; };
    const Case cases[] = {
        { FileNotFound("a.wav").what(), "File \"a.wav\" not found" },
        { FileOperationFailed("a.mp3", "encode").what(),
          "File operation \"encode\" failed for file \"a.mp3\"" },
        { FailedToWriteFile("o.wav").what(), "Failed to write file \"o.wav\"" },
        { InvalidFileFormat("b.wav", "unsupported bit depth").what(),
          "Invalid file format for file \"b.wav\": unsupported bit depth" },
        { UnknownFileType("clip.xyz").what(), "Unknown file type for file \"clip.xyz\"" },
        { UnknownTagException("xyz").what(), "Unknown tag: xyz" },
        { UnknownThingException("u:x").what(), "Unknown thing: u:x" },
    };
    for (const auto &c : cases) EXPECT_EQ(c.what, c.expected);
    EXPECT_EQ(InvalidFileFormat("b.wav", "r").getReason(), "r");
    EXPECT_EQ(FileOperationFailed("f", "op").getOperation(), "op");
}

TEST(ReadStreamFactory, ExtensionIsTakenAfterTheLastDotAndLowerCased)
{
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("/a/b/Track.WAV"), "wav");
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("x.tar.Opus"), "opus");
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("/a/b/noext"), "");
    // The whole path counts, directory names included.
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("/a.dir/noext"), "dir/noext");
}

TEST(ReadStreamFactory, UnknownExtensionThrowsUnknownFileType)
{
    try {
        // The delete only matters when no exception comes: the stream is then freed before FAIL
        // reports it.
        delete AudioReadStreamFactory::createReadStream("clip.xyz");
        FAIL() << "no exception";
    } catch (const UnknownFileType &e) {
        EXPECT_STREQ(e.what(), "Unknown file type for file \"clip.xyz\"");
    }
}

TEST(ReadStreamFactory, ChoosesTheReaderByExtension)
{
    TempDir dir;
    streamtest::WavLayout layout;
    // Four bytes read back as two one-channel frames, so a frame takes two bytes here.
    layout.data = { 0, 0, 0, 0 };
    auto bytes = streamtest::makeWav(layout);
    // No extension and upper-case .WAV both go to the WAV reader.
    for (const char *name : { "plain", "LOUD.WAV", "x.wav" }) {
        streamtest::writeFile(dir.path(name), bytes);
        std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(dir.path(name)));
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->getChannelCount(), 1u) << name;
        EXPECT_EQ(s->getEstimatedFrameCount(), 2u) << name;
        EXPECT_TRUE(s->isSeekable()) << name; // only the WAV reader seeks
    }
    // Stream constructors' exceptions pass through unchanged.
    EXPECT_THROW(delete AudioReadStreamFactory::createReadStream(dir.path("missing.wav")), FileNotFound);
    EXPECT_THROW(delete AudioReadStreamFactory::createReadStream(dir.path("missing.opus")), FileNotFound);
}

TEST(ReadStreamFactory, FirstRegistrationOfATagWins)
{
    // This test asks the registry directly, so it registers the readers itself and does not rely
    // on an earlier test having used a factory.
    registerReadStreams();
    auto *registry = ReadStreamRegistry::getInstance();
    EXPECT_EQ(registry->getURIFor("wav"), audioStreamURI("SimpleWavFileReadStream"));
    EXPECT_EQ(registry->getURIFor("mp3"), audioStreamURI("FFmpegReadStream"));
    EXPECT_EQ(registry->getURIFor("opus"), audioStreamURI("OpusReadStream"));
    EXPECT_THROW(registry->getURIFor("xyz"), UnknownTagException);
    EXPECT_THROW(registry->create("no-such-uri", "x.wav"), UnknownThingException);
}

TEST(WriteStreamFactory, ChoosesTheWriterByExtension)
{
    TempDir dir;
    {
        std::unique_ptr<AudioWriteStream> w(
            AudioWriteStreamFactory::createWriteStream(dir.path("out.OPUS"), 2, 48000));
        ASSERT_TRUE(w);
        // Some audio is needed: an Opus writer given no frames leaves an empty file, and there
        // would be no OggS to find. The buffer holds 960 stereo frames, 20 ms at 48 kHz.
        std::vector<float> frames(2 * 960, 0.1f);
        w->putInterleavedFrames(960, frames.data());
    }
    auto opus = streamtest::readFile(dir.path("out.OPUS"));
    ASSERT_GE(opus.size(), 4u);
    EXPECT_EQ(std::string(opus.begin(), opus.begin() + 4), "OggS");

    // Writing is more lenient than reading: an unknown extension falls back to WAV here, while the
    // read factory throws UnknownFileType for it.
    for (const char *name : { "out.wav", "out.xyz", "out" }) {
        {
            std::unique_ptr<AudioWriteStream> w(
                AudioWriteStreamFactory::createWriteStream(dir.path(name), 1, 44100));
            ASSERT_TRUE(w);
        }
        auto wav = streamtest::readFile(dir.path(name));
        // No frames were put, so the closed file is just its 44-byte header.
        ASSERT_EQ(wav.size(), 44u) << name;
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF") << name;
    }
}

// Devices, FIFOs and directories must be refused before any reader opens
// them: /dev/zero would feed a parser zeros forever and a FIFO would block.
TEST(ReadStreamFactory, PathsThatAreNotRegularFilesAreRefusedByEveryReader)
{
    TempDir dir;
    for (const char *ext : { "wav", "opus", "mp3" }) {
        SCOPED_TRACE(ext);
        const std::string zero = dir.path(std::string("zero.") + ext);
        // The link gives the device a name with the wanted extension, since the extension decides
        // which reader gets the path.
        ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
        const std::string fifo = dir.path(std::string("fifo.") + ext);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string folder = dir.path(std::string("folder.") + ext);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

        for (const auto &path : { zero, fifo, folder }) {
            try {
                delete AudioReadStreamFactory::createReadStream(path);
                ADD_FAILURE() << path << " opened";
            } catch (const InvalidFileFormat &e) {
                EXPECT_EQ(e.getReason(), "not a regular file") << path;
            } catch (const FileNotFound &) {
                // Only the directory may be reported as not found; a device or FIFO that ends here
                // fails the test.
                EXPECT_EQ(path, folder);
            } catch (const FileOperationFailed &e) {
                // The FFmpeg reader, which takes mp3, reports the refusal as a failed open; the
                // WAV and Opus readers must not use this exception.
                EXPECT_EQ(std::string(ext), "mp3");
                EXPECT_EQ(e.getOperation(), "FFmpeg open file");
            }
        }
    }
}
