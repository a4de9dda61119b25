/*
 * The WAV reader is fed files built byte by byte, and the WAV writer is checked both against
 * expected bytes and by reading its output back. Reader tests describe a file in a WavLayout, turn
 * it into bytes with makeWav, write it into a temporary directory and open it, so a single field
 * can be spoilt while the rest stays valid. Writer tests mostly close the writer by leaving a
 * scope before they look at the file, because its header sizes are final only after destruction.
 * Failures are told apart by exception type, and for bad headers by the exact reason text.
 */
#include "StreamTestUtil.h"

#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"
#include "zmaudiostream/Exceptions.h"
#include "zmaudiostream/SimpleWavFileReadStream.h"
#include "zmaudiostream/SimpleWavFileWriteStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace brindlewick;
using namespace streamtest;

namespace {

std::unique_ptr<AudioReadStream> openWav(const std::string &path)
{
    return std::make_unique<SimpleWavFileReadStream>(path);
}

// The reason of the InvalidFileFormat that opening bytes as WAV throws,
// or "" when it opens.
std::string failureReason(const TempDir &dir, const std::vector<uint8_t> &bytes)
{
    std::string path = dir.path("bad.wav");
    writeFile(path, bytes);
    try {
        // Opening alone is under test, so no samples are read. An exception of another type is not
        // caught here and fails the calling test.
        SimpleWavFileReadStream s(path);
    } catch (const InvalidFileFormat &e) {
        return e.getReason();
    }
    return "";
}

}

TEST(WavReader, DecodesSampleValuesOfEachFormat)
{
    struct Case {
        uint16_t formatTag, bits;
        std::vector<uint8_t> data;
        std::vector<float> expected;
    };
    float one = 1.0f, minusHalf = -0.5f;
    std::vector<uint8_t> floatBytes(8);
    std::memcpy(floatBytes.data(), &one, 4);      // this host is little-endian
    std::memcpy(floatBytes.data() + 4, &minusHalf, 4);
    // Eight-bit samples are unsigned with silence at 0x80, so 0xff gives (255 - 128) / 128. The 16
    // and 24-bit ones are signed, low byte first, and divided by 2^15 or 2^23, which is why the
    // largest positive value falls one step short of 1.0 while the smallest is exactly -1.0.
    // Floats pass through unchanged.
    const Case cases[] = {
        { 1, 8, { 0x00, 0x80, 0xff }, { -1.f, 0.f, 127.f / 128.f } },
        { 1, 16, { 0x00, 0x80, 0xff, 0x7f, 0x00, 0x00, 0xff, 0xff },
          { -1.f, 32767.f / 32768.f, 0.f, -1.f / 32768.f } },
        { 1, 24, { 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00 },
          { -1.f, 8388607.f / 8388608.f, 1.f / 8388608.f } },
        { 3, 32, floatBytes, { 1.f, -0.5f } },
    };
    TempDir dir;
    for (const auto &c : cases) {
        WavLayout layout;
        layout.formatTag = c.formatTag;
        layout.bits = c.bits;
        layout.data = c.data;
        writeFile(dir.path("v.wav"), makeWav(layout));
        auto s = openWav(dir.path("v.wav"));
        // The layout's channel count is left at its default, and one expected value counts as one
        // frame.
        EXPECT_EQ(s->getEstimatedFrameCount(), c.expected.size()) << c.bits;
        EXPECT_EQ(readAll(*s), c.expected) << c.bits << " bits";
    }
}

TEST(WavReader, SkipsOtherChunksWithOrWithoutPadBytes)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 50; ++i) put16(data, uint32_t(int16_t(i * 100)));
    // An odd-sized chunk: once padded as RIFF says, once as some writers
    // leave it.
    for (bool pad : { true, false }) {
        WavLayout layout;
        layout.channels = 2;
        layout.data = data;
        // One extra byte makes the 16-byte format chunk 17 bytes long, so the question of a pad
        // byte arises for it as well as for LIST.
        layout.fmtExtra = { 0x42 };
        layout.padFmt = pad;
        auto list = makeChunk("LIST", { 'I', 'N', 'F', 'O', 'x' }, pad);
        // Ten bytes is an even size, so this chunk needs no pad byte in either round. It has to be
        // found directly after the odd-sized LIST.
        auto junk = makeChunk("JUNK", std::vector<uint8_t>(10, 0xAA), pad);
        layout.beforeFmt = list;
        layout.beforeData = list;
        layout.beforeData.insert(layout.beforeData.end(), junk.begin(), junk.end());
        TempDir dir;
        writeFile(dir.path("l.wav"), makeWav(layout));
        auto s = openWav(dir.path("l.wav"));
        EXPECT_EQ(s->getChannelCount(), 2u);
        // The 50 values are 25 stereo frames, so blocks of 7 give three full reads and a last one
        // of 4 frames.
        auto got = readAll(*s, 7);
        ASSERT_EQ(got.size(), 50u) << "pad " << pad;
        for (int i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(got[size_t(i)], float(i * 100) / 32768.f);
    }
}

TEST(WavReader, EmptyDataChunkGivesNoFrames)
{
    TempDir dir;
    writeFile(dir.path("e.wav"), makeWav(WavLayout {}));
    auto s = openWav(dir.path("e.wav"));
    float buf[16];
    EXPECT_EQ(s->getEstimatedFrameCount(), 0u);
    EXPECT_EQ(s->getInterleavedFrames(8, buf), 0u);
}

TEST(WavReader, SeeksWithinTheData)
{
    WavLayout layout;
    layout.channels = 2;
    // With two channels, frame f holds the values 2f and 2f + 1. Seeking to frame 40 must
    // therefore give 80 first, and the second channel of frame 41 must be 83.
    for (int i = 0; i < 200; ++i) put16(layout.data, uint32_t(i));
    TempDir dir;
    writeFile(dir.path("s.wav"), makeWav(layout));
    auto s = openWav(dir.path("s.wav"));
    readAll(*s); // to the end: seeking must still work afterwards
    ASSERT_TRUE(s->seek(40));
    float buf[4];
    ASSERT_EQ(s->getInterleavedFrames(2, buf), 2u);
    EXPECT_FLOAT_EQ(buf[0], 80.f / 32768.f);
    EXPECT_FLOAT_EQ(buf[3], 83.f / 32768.f);
    EXPECT_TRUE(s->seek(100));  // the end itself
    EXPECT_EQ(s->getInterleavedFrames(2, buf), 0u);
    // The 200 values make 100 frames, so 100 is the last position accepted and 101 is refused.
    EXPECT_FALSE(s->seek(101));
}

TEST(WavReader, RefusesMalformedHeadersWithAReason)
{
    WavLayout good;
    good.channels = 2;
    good.data = std::vector<uint8_t>(64, 1);

    // Each change is applied to a fresh copy of the good layout, so the cases cannot affect one
    // another.
    auto with = [&](auto change) { WavLayout s = good; change(s); return makeWav(s); };
    auto bytes = makeWav(good);

    struct Case { std::string name; std::vector<uint8_t> bytes; std::string reason; };
    // The cut positions follow from the layout: 12 bytes of RIFF header, 8 of chunk header, then
    // 16 of format fields. Cutting at 30 leaves two of the four bytes of the byte rate, hence an
    // incomplete number. Cutting at 36 ends exactly after the format chunk, so the reader runs out
    // of file while looking for the data tag.
    std::vector<Case> cases {
        { "empty file", {}, "end-of-file before expected tag \"RIFF\"" },
        { "3 bytes", { 'R', 'I', 'F' }, "incomplete tag" },
        { "no size", { 'R', 'I', 'F', 'F', 1 }, "incomplete number" },
        { "not WAVE", [&] { auto b = bytes; b[8] = 'X'; return b; }(), "RIFF file is not WAVE format" },
        { "header cut in fmt", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30), "incomplete number" },
        { "no data chunk", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 36),
          "end-of-file before expected tag \"data\"" },
        { "extensible", with([](WavLayout &s) { s.formatTag = 0xFFFE; }),
          "only PCM and float WAV formats are supported by this reader" },
        { "12 bits", with([](WavLayout &s) { s.bits = 12; }), "unsupported bit depth" },
        { "32-bit PCM", with([](WavLayout &s) { s.bits = 32; }),
          "32-bit samples are only supported in float format, not PCM" },
        { "16-bit float", with([](WavLayout &s) { s.formatTag = 3; }), "float samples must be 32-bit" },
        { "zero channels", with([](WavLayout &s) { s.channels = 0; s.blockAlign = 0; }), "no audio channels" },
        { "65535 channels", with([](WavLayout &s) { s.channels = 65535; }), "too many audio channels (65535)" },
        { "zero rate", with([](WavLayout &s) { s.sampleRate = 0; }), "sample rate is zero" },
        { "zero block alignment", with([](WavLayout &s) { s.blockAlign = 0; }),
          "block alignment 0 does not match 2 channels of 16 bits" },
        { "padded 24-bit containers", with([](WavLayout &s) { s.bits = 24; s.blockAlign = 8; }),
          "block alignment 8 does not match 2 channels of 24 bits" },
        { "chunk beyond the file",
          with([](WavLayout &s) { s.beforeData = makeChunk("LIST", {}, false); s.beforeData[4] = 0xff; }),
          "incomplete chunk following tag \"LIST\"" },
    };
    // A short format chunk.
    {
        auto b = bytes;
        // Byte 16 is the low byte of the format chunk's size. Changing 16 to 14 declares less than
        // the basic format fields need.
        b[16] = 14;
        cases.push_back({ "short fmt", b, "unexpectedly short format chunk" });
    }
    TempDir dir;
    for (const auto &c : cases) {
        EXPECT_EQ(failureReason(dir, c.bytes), c.reason) << c.name;
    }
}

TEST(WavReader, DataSizeBeyondTheFileIsTrustedOnlyAsFarAsTheFile)
{
    WavLayout layout;
    for (int i = 0; i < 100; ++i) put16(layout.data, 1000);
    layout.dataSizeField = 0x7ffffff0; // an unfinished recording's header
    TempDir dir;
    writeFile(dir.path("big.wav"), makeWav(layout));
    auto s = openWav(dir.path("big.wav"));
    // The 200 bytes really present, at 2 bytes a frame, decide the count, not the size in the
    // header.
    EXPECT_EQ(s->getEstimatedFrameCount(), 100u);
    EXPECT_EQ(readAll(*s).size(), 100u);
}

TEST(WavReader, PathsThatAreNoFileThrowFileNotFound)
{
    TempDir dir;
    EXPECT_THROW(openWav(dir.path("missing.wav")), FileNotFound);
    EXPECT_THROW(openWav(dir.path("")), FileNotFound); // the directory itself
    if (geteuid() != 0) { // root reads anything
        writeFile(dir.path("locked.wav"), makeWav(WavLayout {}));
        chmod(dir.path("locked.wav").c_str(), 0);
        EXPECT_THROW(openWav(dir.path("locked.wav")), FileNotFound);
    }
}

// Corrupts a real header in many deterministic ways. Every variant must
// either open and read to its end, or throw InvalidFileFormat; run under
// the sanitizers this also proves there is no out-of-bounds access.
TEST(WavReader, SurvivesMutatedHeaders)
{
    WavLayout layout;
    layout.channels = 2;
    layout.bits = 24;
    layout.data.resize(600);
    for (size_t i = 0; i < layout.data.size(); ++i) layout.data[i] = uint8_t(i * 7);
    layout.beforeData = makeChunk("LIST", { 'I', 'N', 'F', 'O', 'a', 'b', 'c' }, true);
    const auto original = makeWav(layout);
    // The samples come last, so whatever precedes them is header, including the LIST chunk.
    const size_t headerBytes = original.size() - layout.data.size();

    // The fixed seed makes every run produce the same variants, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Thousands of small files: keep them in memory where there is room.
    TempDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    const std::string path = dir.path("m.wav");
    int opened = 0, refused = 0;
    for (int variant = 0; variant < 3000; ++variant) {
        auto bytes = original;
        // Taking the remainder gives each kind of damage 750 of the 3000 variants.
        switch (variant % 4) {
        case 0: // random bytes in the header
            for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) {
                bytes[rng() % headerBytes] = uint8_t(rng());
            }
            break;
        case 1: { // an extreme value in a 4-byte field
            // Halving and doubling keeps the offset even, where the header's fields begin. An
            // offset near the end of the header may let the four bytes spill into the samples.
            size_t at = (rng() % (headerBytes / 2)) * 2;
            static const uint32_t extremes[] = { 0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe };
            uint32_t x = extremes[rng() % 6];
            for (int k = 0; k < 4 && at + size_t(k) < bytes.size(); ++k) bytes[at + size_t(k)] = uint8_t(x >> (8 * k));
            break;
        }
        case 2: // truncated anywhere
            // The new size is between 0 and one less than the original, so at least one byte is
            // lost and the file may be empty.
            bytes.resize(rng() % original.size());
            break;
        default: // an extreme 2-byte field
            bytes[(rng() % (headerBytes / 2)) * 2] = 0xff;
            bytes[(rng() % (headerBytes / 2)) * 2 + 1] = uint8_t(rng() % 2 ? 0xff : 0);
            break;
        }
        writeFile(path, bytes);
        try {
            SimpleWavFileReadStream s(path);
            ASSERT_GT(s.getChannelCount(), 0u);
            ASSERT_LE(s.getChannelCount(), SimpleWavFileReadStream::maxChannelCount);
            // A frame takes at least one byte, so a count above the file's size would mean that a
            // corrupt size field had been believed. The same bound holds for the sample values
            // read below.
            ASSERT_LE(s.getEstimatedFrameCount(), bytes.size());
            auto all = readAll(s, 64);
            ASSERT_LE(all.size(), bytes.size());
            ++opened;
        } catch (const InvalidFileFormat &) {
            ++refused;
        }
    }
    // Both outcomes occur, so the mutations reach past the first check.
    EXPECT_GT(opened, 100);
    EXPECT_GT(refused, 100);
}

TEST(WavWriter, WritesHeaderAndClampedTwentyFourBitSamples)
{
    TempDir dir;
    const std::string path = dir.path("w.wav");
    {
        SimpleWavFileWriteStream w(AudioWriteStream::Target(path, 2, 44100));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const float frames[] = { 1.0f, -1.0f, 2.0f, -3.0f, nan, 0.0f, inf, -inf };
        w.putInterleavedFrames(4, frames);
    }
    auto b = readFile(path);
    // Four stereo frames are 8 samples of 3 bytes, so 24 bytes follow the 44-byte header.
    ASSERT_EQ(b.size(), 44u + 8 * 3);
    std::vector<uint8_t> header;
    // The RIFF size leaves out its own tag and size field: 68 - 8 = 60, which is 36 + 24.
    putTag(header, "RIFF"); put32(header, 36 + 24); putTag(header, "WAVE");
    putTag(header, "fmt "); put32(header, 16); put16(header, 1); put16(header, 2);
    // A frame is 2 channels of 3 bytes, giving the block alignment of 6 and a byte rate of 44100 *
    // 6 = 264600.
    put32(header, 44100); put32(header, 44100 * 6); put16(header, 6); put16(header, 24);
    putTag(header, "data"); put32(header, 24);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), header);
    // Scaled by 2^23, 1.0 would be 8388608, one more than 24 signed bits can hold, so it is stored
    // as 0x7fffff. -1.0 fits exactly as 0x800000. Bytes are stored low first.
    const std::vector<uint8_t> samples {
        0xff, 0xff, 0x7f,  0x00, 0x00, 0x80,   // 1.0, -1.0
        0xff, 0xff, 0x7f,  0x00, 0x00, 0x80,   // clamped 2.0, -3.0
        0x00, 0x00, 0x00,  0x00, 0x00, 0x00,   // NaN is silence, 0.0
        0xff, 0xff, 0x7f,  0x00, 0x00, 0x80 }; // infinities clamp
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()), samples);
}

TEST(WavWriter, RoundTripIsExactToTwentyFourBits)
{
    const size_t n = 48000;
    auto left = testutil::sine(997.0, 48000, n, 0.9);
    auto right = testutil::noise(n, 7, 0.99);
    std::vector<float> frames(2 * n);
    for (size_t i = 0; i < n; ++i) { frames[2 * i] = left[i]; frames[2 * i + 1] = right[i]; }

    TempDir dir;
    const std::string path = dir.path("rt.wav");
    {
        std::unique_ptr<AudioWriteStream> w(AudioWriteStreamFactory::createWriteStream(path, 2, 48000));
        // In uneven pieces, as saving does.
        w->putInterleavedFrames(1000, frames.data());
        // The pointer advances by values rather than frames: 1000 frames of 2 channels are 2000
        // floats.
        w->putInterleavedFrames(n - 1000, frames.data() + 2000);
    }
    // The writer went out of scope above, so the header already holds its final sizes when the
    // file is opened.
    std::unique_ptr<AudioReadStream> r(AudioReadStreamFactory::createReadStream(path));
    EXPECT_EQ(r->getSampleRate(), 48000u);
    EXPECT_EQ(r->getEstimatedFrameCount(), n);
    // 333 does not divide 48000, so 144 full blocks are followed by a short one of 48 frames.
    auto got = readAll(*r, 333);
    ASSERT_EQ(got.size(), frames.size());
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - frames[i]));
    // Truncation to 24 bits loses less than two steps of 2^-23.
    EXPECT_LT(worst, 2.0 / 8388608.0);
}

TEST(WavWriter, FileReadsBackWhileTheWriterIsStillOpen)
{
    // Until the writer is destroyed the sizes are placeholders; what was
    // written so far is on disk and readable.
    TempDir dir;
    const std::string path = dir.path("open.wav");
    SimpleWavFileWriteStream w(AudioWriteStream::Target(path, 1, 8000));
    std::vector<float> frames(300, 0.25f);
    w.putInterleavedFrames(300, frames.data());
    auto r = openWav(path);
    // The writer is still alive, so its header cannot supply this count; it has to come from the
    // 900 sample bytes already in the file.
    EXPECT_EQ(r->getEstimatedFrameCount(), 300u);
    auto got = readAll(*r);
    ASSERT_EQ(got.size(), 300u);
    EXPECT_NEAR(got[299], 0.25f, 1e-6);
}

TEST(WavWriter, UnwritablePathsThrowFailedToWriteFile)
{
    TempDir dir;
    const std::string missingDir = dir.path("nowhere/out.wav");
    try {
        SimpleWavFileWriteStream w(AudioWriteStream::Target(missingDir, 2, 44100));
        // Without this, a constructor that wrongly succeeded would let the test pass, since the
        // check on the message sits in the handler.
        FAIL() << "no exception";
    } catch (const FailedToWriteFile &e) {
        EXPECT_EQ(std::string(e.what()), "Failed to write file \"" + missingDir + "\"");
    }
    // Formats the header cannot describe; no file is created for them.
    struct Format { size_t channels, rate; };
    // The header keeps the block alignment in 16 bits and the byte rate in 32. 30000 channels of 3
    // bytes need 90000, above 65535, and 8 channels at 500000000 need 12000000000 bytes a second,
    // above 4294967295. Zero channels or a zero rate describe no audio at all.
    for (const Format f : { Format { 0, 44100 }, Format { 2, 0 }, Format { 30000, 44100 },
                            Format { 8, 500000000 } }) {
        EXPECT_THROW(SimpleWavFileWriteStream(AudioWriteStream::Target(dir.path("f.wav"), f.channels, f.rate)),
                     FailedToWriteFile) << f.channels << " " << f.rate;
        EXPECT_NE(access(dir.path("f.wav").c_str(), F_OK), 0);
    }
    // A device that accepts the open and refuses the bytes: the header
    // flush fails, and the device itself is left alone.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_THROW(SimpleWavFileWriteStream(AudioWriteStream::Target("/dev/full", 2, 44100)),
                     FailedToWriteFile);
        struct stat st;
        // The path must still exist, which shows that the failed constructor did not delete it
        // while cleaning up.
        EXPECT_EQ(stat("/dev/full", &st), 0);
    }
    // Root ignores permission bits, so the refusal can be provoked only as another user.
    if (geteuid() != 0) {
        // Without write permission on the directory no new entry can be made in it, so creating
        // the file fails.
        chmod(dir.path().c_str(), 0500);
        EXPECT_THROW(SimpleWavFileWriteStream(AudioWriteStream::Target(dir.path("ro.wav"), 1, 8000)),
                     FailedToWriteFile);
        // Write permission is put back so that the directory's contents can be removed again. The
        // expectation above does not leave the test on failure, so this line is still reached.
        chmod(dir.path().c_str(), 0700);
    }
}
