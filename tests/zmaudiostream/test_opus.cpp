/*
 * Covers writing and reading Opus files, along with the mapping used when channel counts differ.
 * Tones are encoded, read back and compared by frame count, peak frequency and RMS, since a lossy
 * codec does not return the same samples. Writers are destroyed before their file is read, because
 * it is complete only then. Chained files show that the first link fixes the channel count for the
 * whole stream, and empty, foreign or damaged files show which exception comes out or how much
 * audio is left.
 */
#include "MediaFixtures.h"
#include "StreamTestUtil.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/ChannelMapping.h"
#include "zmaudiostream/Exceptions.h"
#include "zmaudiostream/OpusReadStream.h"
#include "zmaudiostream/OpusWriteStream.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <cmath>
#include <memory>

using namespace brindlewick;
using namespace streamtest;

namespace {

// The length of a sets the frame count, so b must be at least as long. For example 1, 2 and 5, 6
// give 1, 5, 2, 6.
std::vector<float> interleave(const std::vector<float> &a, const std::vector<float> &b)
{
    std::vector<float> out(a.size() * 2);
    for (size_t i = 0; i < a.size(); ++i) { out[2 * i] = a[i]; out[2 * i + 1] = b[i]; }
    return out;
}

// Counts directory entries, which include the dot entries and the descriptor opendir itself uses.
// These are part of each count, so only the difference between two calls has a meaning. Where
// /proc is absent the result is 0.
size_t openDescriptors()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}

TEST(StreamChannelMapping, FollowsTheApplicationRule)
{
    // Going to mono takes the mean, (1 + 2 + 6) / 3 = 3, and mono is copied to each output. Stereo
    // pairs with the first and third channels of three- and six-channel frames but with the first
    // two of four-channel ones; outputs without a source are zero. From four to three, the last
    // channel is dropped.
    struct Case { size_t from, to; std::vector<float> in, out; };
    const Case cases[] = {
        { 2, 2, { 1, 2 }, { 1, 2 } },
        { 3, 1, { 1, 2, 6 }, { 3 } },
        { 1, 3, { 5 }, { 5, 5, 5 } },
        { 3, 2, { 1, 2, 3 }, { 1, 3 } },
        { 6, 2, { 1, 2, 3, 4, 5, 6 }, { 1, 3 } },
        { 4, 2, { 1, 2, 3, 4 }, { 1, 2 } },
        { 2, 3, { 1, 2 }, { 1, 0, 2 } },
        { 2, 6, { 1, 2 }, { 1, 0, 2, 0, 0, 0 } },
        { 2, 4, { 1, 2 }, { 1, 2, 0, 0 } },
        { 4, 3, { 1, 2, 3, 4 }, { 1, 2, 3 } },
    };
    for (const auto &c : cases) {
        // No expected result contains -9, so an output the mapping forgot to write shows up, even
        // where zero is wanted.
        std::vector<float> out(c.to, -9.f);
        mapChannels(c.in.data(), c.from, out.data(), c.to, 1);
        EXPECT_EQ(out, c.out) << c.from << " -> " << c.to;

        // Separate arrays, as the playback callback uses them: same rule,
        // and nothing allocated.
        std::vector<std::vector<float>> planes(c.to, std::vector<float>(1, -9.f));
        std::vector<const float *> in;
        // x has to be a reference: the pointers must lead to the elements of c.in, not to a loop
        // variable that is gone after each pass.
        for (const float &x : c.in) in.push_back(&x);
        std::vector<float *> outs;
        for (auto &p : planes) outs.push_back(p.data());
        {
            // The pointer lists are built before the counter exists, so their own allocations are
            // not charged to mapChannels.
            testutil::AllocationCounter counter;
            mapChannels(in.data(), c.from, outs.data(), c.to, 1);
            EXPECT_EQ(counter.count(), 0u);
        }
        for (size_t k = 0; k < c.to; ++k) EXPECT_EQ(planes[k][0], c.out[k]) << c.from << " -> " << c.to;
    }
}

TEST(OpusStreams, WriterAndReaderRoundTripASine)
{
    TempDir dir;
    const std::string path = dir.path("tone.opus");
    const size_t n = 48000;
    auto tone = testutil::sine(1000.0, 48000, n, 0.5);
    auto frames = interleave(tone, tone);
    {
        OpusWriteStream w(AudioWriteStream::Target(path, 2, 48000));
        w.putInterleavedFrames(n / 2, frames.data());
        // The second half starts at data() + n, not n / 2, because n / 2 stereo frames take up n
        // floats. Writing in two calls checks that the writer carries on where it left off.
        w.putInterleavedFrames(n / 2, frames.data() + n);
    }
    std::unique_ptr<AudioReadStream> r(AudioReadStreamFactory::createReadStream(path));
    EXPECT_EQ(r->getChannelCount(), 2u);
    EXPECT_EQ(r->getSampleRate(), 48000u);
    EXPECT_EQ(r->getEstimatedFrameCount(), n); // pre-skip and end trim are honoured
    EXPECT_EQ(r->getTrackName(), "");
    auto got = readAll(*r, 1000);
    ASSERT_EQ(got.size(), 2 * n);
    auto left = testutil::channel(got, 2, 0);
    // Skip the codec's first frames while it settles.
    const float *steady = left.data() + 4800;
    // Leaves out 4800 frames, 100 ms, at each end: 48000 - 9600 = 38400 frames are measured.
    const size_t len = n - 9600;
    EXPECT_NEAR(testutil::peakFrequency(steady, len, 48000), 1000.0, 1.0);
    EXPECT_NEAR(testutil::toDb(testutil::rms(steady, len) / testutil::rms(tone.data() + 4800, len)), 0.0, 1.0);
}

TEST(OpusStreams, WriterResamplesOtherRatesAndCarriesSurroundChannels)
{
    TempDir dir;
    const std::string path = dir.path("six.opus");
    const size_t n = 44100;
    auto tone = testutil::sine(440.0, 44100, n, 0.4);
    std::vector<float> frames(6 * n, 0.f);
    for (size_t i = 0; i < n; ++i) frames[6 * i + 2] = tone[i]; // centre only
    {
        OpusWriteStream w(AudioWriteStream::Target(path, 6, 44100));
        w.putInterleavedFrames(n, frames.data());
    }
    OpusReadStream r(path);
    EXPECT_EQ(r.getChannelCount(), 6u);
    auto got = readAll(r);
    // 44100 frames at 44100 Hz last one second, which is 48000 frames at the rate the file is read
    // at. Two frames are allowed for rounding in the resampler.
    EXPECT_NEAR(double(got.size() / 6), 48000.0, 2.0);
    auto centre = testutil::channel(got, 6, 2);
    auto left = testutil::channel(got, 6, 0);
    EXPECT_NEAR(testutil::peakFrequency(centre, 48000), 440.0, 1.0);
    // Lossy coding may leak a little into silent channels; 0.05 keeps that about 26 dB below the
    // centre.
    EXPECT_LT(testutil::rms(left), 0.05 * testutil::rms(centre));
}

TEST(OpusStreams, ReaderTakesOnlyExactLowerCaseTitleAndArtist)
{
    TempDir dir;
    auto tone = testutil::sine(500.0, 48000, 4800);
    struct Case { std::vector<std::string> comments; std::string title, artist; };
    // Names must match as a whole and in lower case, so titles= is not a title, and a comment
    // without an equals sign is passed over. Only the first equals sign separates: title=Quiet=ish
    // gives Quiet=ish.
    const Case cases[] = {
        { { "TITLE=Loud", "ARTIST=Someone" }, "", "" },
        { { "title=Quiet=ish", "artist=Ünïcode" }, "Quiet=ish", "Ünïcode" },
        { { "titles=no", "novalue" }, "", "" },
    };
    for (const auto &c : cases) {
        encodeOpus(dir.path("t.opus"), tone, 1, 48000, c.comments);
        OpusReadStream r(dir.path("t.opus"));
        EXPECT_EQ(r.getTrackName(), c.title);
        EXPECT_EQ(r.getArtistName(), c.artist);
    }
}

TEST(OpusStreams, ChainedLinkWithFewerChannelsFillsEveryChannel)
{
    TempDir dir;
    const std::string path = dir.path("chain.opus");
    const size_t n = 24000;
    auto a = testutil::sine(600.0, 48000, n, 0.4);
    auto b = testutil::sine(1500.0, 48000, n, 0.4);
    std::vector<float> silence(n, 0.f);
    encodeChainedOpus(path, { { interleave(a, silence), 2 }, { b, 1 } });

    OpusReadStream r(path);
    ASSERT_EQ(r.getChannelCount(), 2u);
    // The estimate spans both links and counts frames, 24000 + 24000, although the links differ in
    // channels.
    EXPECT_EQ(r.getEstimatedFrameCount(), 2 * n);
    // Odd block sizes, and one frame at a time across the boundary, where
    // a decoder call crosses from the stereo link into the mono one.
    std::vector<float> got;
    std::vector<float> block(2 * 997);
    size_t total = 0;
    for (;;) {
        size_t want = (total > n - 50 && total < n + 50) ? 1 : 997;
        size_t k = r.getInterleavedFrames(want, block.data());
        got.insert(got.end(), block.begin(), block.begin() + long(2 * k));
        total += k;
        // A short count is taken as the end of the stream. The reader must therefore not return a
        // short block at the join between links, or the loop would stop there and the total below
        // would be wrong.
        if (k < want) break;
    }
    ASSERT_EQ(total, 2 * n);
    auto left = testutil::channel(got, 2, 0);
    auto right = testutil::channel(got, 2, 1);
    // First link: the tone on the left only.
    EXPECT_NEAR(testutil::peakFrequency(left.data() + 4800, n - 9600, 48000), 600.0, 1.0);
    // The limit is not zero because the silent side has been through a lossy codec too.
    EXPECT_LT(testutil::rms(right.data() + 4800, n - 9600), 0.01);
    // Second link (mono): the same tone in both channels.
    const float *l2 = left.data() + n + 4800;
    const float *r2 = right.data() + n + 4800;
    EXPECT_NEAR(testutil::peakFrequency(l2, n - 9600, 48000), 1500.0, 1.0);
    EXPECT_NEAR(testutil::peakFrequency(r2, n - 9600, 48000), 1500.0, 1.0);
    // Exact equality is right here, unlike elsewhere in these tests: both sides are copies of one
    // decoded mono signal.
    for (size_t i = 0; i < n - 9600; ++i) ASSERT_EQ(l2[i], r2[i]);
}

TEST(OpusStreams, ChainedLinkWithMoreChannelsIsMixedDown)
{
    TempDir dir;
    const std::string path = dir.path("chain2.opus");
    const size_t n = 24000;
    auto a = testutil::sine(600.0, 48000, n, 0.4);
    auto b = testutil::sine(1500.0, 48000, n, 0.4);
    encodeChainedOpus(path, { { a, 1 }, { interleave(b, b), 2 } });

    OpusReadStream r(path);
    // The mono link comes first, so the whole file reads as mono and got.size() below is a frame
    // count.
    ASSERT_EQ(r.getChannelCount(), 1u);
    auto got = readAll(r, 4096);
    ASSERT_EQ(got.size(), 2 * n);
    const float *second = got.data() + n + 4800;
    EXPECT_NEAR(testutil::peakFrequency(second, n - 9600, 48000), 1500.0, 1.0);
    // The mean of two equal channels keeps the level.
    EXPECT_NEAR(testutil::toDb(testutil::rms(second, n - 9600) / testutil::rms(b.data() + 4800, n - 9600)), 0.0, 1.0);
}

TEST(OpusStreams, WriterWithoutFramesLeavesAnUndrainedFileAndNoOpenHandle)
{
    TempDir dir;
    const size_t before = openDescriptors();
    {
        OpusWriteStream w(AudioWriteStream::Target(dir.path("none.opus"), 2, 48000));
        // Zero frames with a null pointer must be accepted, and must not count as the first frame,
        // or the file would not stay empty.
        w.putInterleavedFrames(0, nullptr);
    }
    EXPECT_EQ(openDescriptors(), before);
    // libopusenc writes nothing, not even headers, before the first
    // frame or a drain, so the file exists but is empty.
    EXPECT_TRUE(readFile(dir.path("none.opus")).empty());
    // The file exists, so this is a format error and not FileNotFound.
    EXPECT_THROW(OpusReadStream(dir.path("none.opus")), InvalidFileFormat);
}

TEST(OpusStreams, OpenFailuresMapToTheirExceptions)
{
    TempDir dir;
    try {
        OpusReadStream r(dir.path("missing.opus"));
        FAIL();
    } catch (const FileNotFound &) {
    }
    struct Case { const char *name; std::vector<uint8_t> bytes; };
    std::vector<uint8_t> mp3Like { 0xff, 0xfb, 0x90, 0x64 };
    mp3Like.resize(4096, 0x55);
    std::vector<uint8_t> random(20000);
    // Derives each byte from its index, with no generator state, so the data is the same on each
    // run: index 0 gives 0, index 1 gives 187.
    for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t((i * 2654435761u) >> 13);
    const Case cases[] = { { "empty", {} }, { "mp3 bytes", mp3Like }, { "random", random } };
    for (const auto &c : cases) {
        writeFile(dir.path("bad.opus"), c.bytes);
        try {
            OpusReadStream r(dir.path("bad.opus"));
            ADD_FAILURE() << c.name << " opened";
        } catch (const InvalidFileFormat &e) {
            // Empty, foreign and random content must all give the same reason; callers cannot tell
            // them apart by it.
            EXPECT_EQ(e.getReason(), "failed to open audio file") << c.name;
        }
    }
    // Writing into a missing directory.
    try {
        // The constructor itself has to fail: the output is opened there, not at the first write.
        OpusWriteStream w(AudioWriteStream::Target(dir.path("no/such.opus"), 2, 48000));
        FAIL();
    } catch (const FailedToWriteFile &e) {
    }
}

TEST(OpusStreams, DamagedOrTruncatedDataNeverYieldsGarbage)
{
    TempDir dir;
    const size_t n = 96000;
    auto tone = testutil::sine(800.0, 48000, n, 0.5);
    encodeOpus(dir.path("good.opus"), tone, 1, 48000);
    const auto good = readFile(dir.path("good.opus"));

    auto corrupted = good;
    // XOR with a non-zero mask changes each of the 300 bytes for certain, whereas storing a fixed
    // value could leave some as they were.
    for (size_t i = good.size() / 2; i < good.size() / 2 + 300; ++i) corrupted[i] ^= 0x5a;
    auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * 2 / 3));

    for (const auto &bytes : { corrupted, truncated }) {
        writeFile(dir.path("bad.opus"), bytes);
        std::vector<float> got;
        try {
            OpusReadStream r(dir.path("bad.opus"));
            got = readAll(r);
        } catch (const InvalidFileFormat &) {
            continue; // refusing is fine too
        }
        // Damaged pages fail Ogg's checksum and are left out as a gap.
        EXPECT_LT(got.size(), n);
        // At least 32000 of the 96000 frames must survive. With that many, the pitch check further
        // down, which covers samples 4800 to 24800, stays inside got.
        EXPECT_GT(got.size(), n / 3);
        for (float x : got) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 1.0f);
        EXPECT_NEAR(testutil::peakFrequency(got.data() + 4800, 20000, 48000), 800.0, 1.0);
    }
}
