/*
 * Tests decoding through the FFmpeg reader with files encoded on the spot from sine tones. Intact
 * files are checked for rate, channels, pitch, level and tags; others are truncated, damaged or
 * misnamed to see how failure is reported. A format whose encoder is not available is skipped, so
 * coverage depends on the installed libraries. This reader reports trouble as FileOperationFailed,
 * and the operation text tells opening, stream selection and reading apart. Damage comes from
 * generators with fixed seeds, so the same encoded file is altered in the same way on each run.
 */
#include "MediaFixtures.h"
#include "StreamTestUtil.h"

#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/Exceptions.h"
#include "zmaudiostream/FFmpegReadStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <unistd.h>

using namespace brindlewick;
using namespace streamtest;

namespace {

// Puts fl on the left and fr on the right, so that swapped or merged channels show up as a wrong
// pitch. n counts frames; the result holds 2 * n samples.
std::vector<float> stereoTones(size_t n, double rate, double fl, double fr)
{
    auto l = testutil::sine(fl, rate, n, 0.4);
    auto r = testutil::sine(fr, rate, n, 0.4);
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) { out[2 * i] = l[i]; out[2 * i + 1] = r[i]; }
    return out;
}

}

TEST(FFmpegReadStream, DecodesEachFormatToItsRateChannelsPitchAndLevel)
{
    TempDir dir;
    int tested = 0;
    for (const auto &f : encodedMediaFormats()) {
        SCOPED_TRACE(std::string(f.extension) + " " + f.media.container + "/" + f.media.codec);
        if (!mediaEncoderAvailable(f.media)) {
            std::cout << "[ note ] no encoder for " << f.media.container << "/" << f.media.codec << std::endl;
            continue;
        }
        const int rate = f.media.sampleRate;
        const int ch = f.media.channels;
        // Three seconds leave room for the two-second window measured below, with half a second to
        // spare on each side.
        const size_t n = size_t(rate) * 3;
        std::vector<float> frames = ch == 2 ? stereoTones(n, rate, 440.0, 1000.0)
                                            : testutil::sine(440.0, rate, n, 0.4);
        const std::string path = dir.path(std::string("t.") + f.extension);
        encodeMedia(path, f.media, frames);

        std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(path));
        // The cast proves that the factory chose this reader; without it another reader could
        // satisfy the checks that follow.
        ASSERT_TRUE(dynamic_cast<FFmpegReadStream *>(s.get()));
        EXPECT_EQ(s->getSampleRate(), size_t(rate));
        ASSERT_EQ(s->getChannelCount(), size_t(ch));
        EXPECT_FALSE(s->isSeekable());
        // Codecs pad the start and end by up to a few thousand frames; a
        // bare ADTS stream has no duration, so its estimate comes from the
        // bit rate.
        const double slack = f.media.container == "adts" ? 0.05 * double(n) : 4096.0;
        EXPECT_NEAR(double(s->getEstimatedFrameCount()), double(n), slack);

        auto got = readAll(*s, 256);
        const size_t frameCount = got.size() / size_t(ch);
        EXPECT_NEAR(double(frameCount), double(n), 4096.0);
        for (float x : got) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);

        // Indexed by channel, so the formats listed may have one or two channels but no more. A
        // mono file carries just the first tone.
        const double expectedFreq[] = { 440.0, 1000.0 };
        for (int c = 0; c < ch; ++c) {
            auto one = testutil::channel(got, size_t(ch), size_t(c));
            // At 44100 Hz this is samples 22050 to 110250 of about 132300, clear of the padding
            // and settling at both ends of the file.
            const size_t from = size_t(rate) / 2, len = size_t(rate) * 2;
            ASSERT_GE(one.size(), from + len);
            EXPECT_NEAR(testutil::peakFrequency(one.data() + from, len, rate), expectedFreq[c], 1.0) << "channel " << c;
            // A sine of amplitude 0.4 has an RMS of 0.4 / sqrt(2), about 0.283, so 0 dB means the
            // level was kept. One dB either way accepts roughly 0.252 to 0.317.
            const double levelDb = testutil::toDb(testutil::rms(one.data() + from, len) / (0.4 / std::sqrt(2.0)));
            EXPECT_NEAR(levelDb, 0.0, 1.0) << "channel " << c;
        }
        ++tested;
    }
    // Skipped formats do not count, so a build with hardly any encoders fails here instead of
    // passing without having decoded much.
    EXPECT_GE(tested, 8);
}

TEST(FFmpegReadStream, ReadsTitleAndArtistFromTheContainer)
{
    TempDir dir;
    struct Case { const char *extension; MediaFormat media; };
    const Case cases[] = {
        { "mp3", mediaFormat("mp3", "libmp3lame", 44100, 1) },
        { "m4a", mediaFormat("ipod", "aac", 44100, 1) },
        { "wma", mediaFormat("asf", "wmav2", 44100, 1) },
    };
    auto tone = testutil::sine(440.0, 44100, 44100);
    // Taken by value because the table is const and the metadata is set, then cleared, on the
    // copy.
    for (auto c : cases) {
        if (!mediaEncoderAvailable(c.media)) continue;
        // The non-ASCII letter checks that UTF-8 survives both the container and the reader.
        c.media.metadata = { { "title", "Tïtle One" }, { "artist", "The Artist" } };
        const std::string path = dir.path(std::string("m.") + c.extension);
        encodeMedia(path, c.media, tone);
        FFmpegReadStream s(path);
        EXPECT_EQ(s.getTrackName(), "Tïtle One") << c.extension;
        EXPECT_EQ(s.getArtistName(), "The Artist") << c.extension;

        // The same audio is encoded again without tags: a missing title must read as an empty
        // string, not as an error or a substitute such as the file name.
        c.media.metadata.clear();
        encodeMedia(path, c.media, tone);
        FFmpegReadStream bare(path);
        EXPECT_EQ(bare.getTrackName(), "") << c.extension;
    }
}

TEST(FFmpegReadStream, UnreadableInputThrowsFileOperationFailed)
{
    TempDir dir;
    std::vector<uint8_t> random(50000);
    uint32_t x = 12345;
    // One step of a linear congruential generator modulo 2^32. The top byte is taken because the
    // low bits of such a generator repeat after short periods.
    for (auto &b : random) { x = x * 1664525u + 1013904223u; b = uint8_t(x >> 24); }

    // Opus bytes under an .mp3 name: only the registered containers are
    // probed, so this is refused rather than decoded by accident.
    encodeOpus(dir.path("real.opus"), testutil::sine(440.0, 48000, 4800), 1, 48000);
    auto opusBytes = readFile(dir.path("real.opus"));

    struct Case { const char *name; std::string file; std::vector<uint8_t> bytes; std::string operation; };
    const Case cases[] = {
        { "zero length", "z.mp3", {}, "FFmpeg open file" },
        { "random bytes", "r.m4a", random, "FFmpeg open file" },
        { "opus named mp3", "o.mp3", opusBytes, "FFmpeg open file" },
    };
    // These go through the factory, so the extension alone sends the bytes to the FFmpeg reader,
    // whatever they really are.
    for (const auto &c : cases) {
        writeFile(dir.path(c.file), c.bytes);
        try {
            std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(dir.path(c.file)));
            ADD_FAILURE() << c.name << " opened";
        } catch (const FileOperationFailed &e) {
            EXPECT_EQ(e.getOperation(), c.operation) << c.name;
        }
    }
    try {
        // Built directly, without the factory. A missing file is FileOperationFailed with this
        // reader, where the WAV and Opus readers throw FileNotFound.
        FFmpegReadStream s(dir.path("missing.mp3"));
        FAIL();
    } catch (const FileOperationFailed &e) {
        EXPECT_EQ(std::string(e.what()),
                  "File operation \"FFmpeg open file\" failed for file \"" + dir.path("missing.mp3") + "\"");
    }
    // A path that looks like a protocol request is still just a file name.
    EXPECT_THROW(FFmpegReadStream("concat:" + dir.path("a.mp3") + "|" + dir.path("b.mp3")),
                 FileOperationFailed);
}

TEST(FFmpegReadStream, VideoWithoutAudioIsRefused)
{
    MediaFormat s = mediaFormat("mp4", "", 44100, 0, true);
    if (!mediaEncoderAvailable(s)) GTEST_SKIP() << "no video encoder";
    TempDir dir;
    encodeMedia(dir.path("v.mp4"), s, {}, 2.0);
    try {
        FFmpegReadStream r(dir.path("v.mp4"));
        FAIL();
    } catch (const FileOperationFailed &e) {
        // The container itself is sound and opens; the refusal comes later, when no audio stream
        // is found, and so carries another operation name than a failed open.
        EXPECT_EQ(e.getOperation(), "FFmpeg select stream");
    }
}

TEST(FFmpegReadStream, TruncatedFilesDecodeWhatIsThereOrThrow)
{
    TempDir dir;
    auto tone = testutil::sine(440.0, 44100, 44100 * 4, 0.4);
    struct Case { const char *extension; MediaFormat media; };
    const Case cases[] = {
        { "mp3", mediaFormat("mp3", "libmp3lame", 44100, 1) },
        { "aac", mediaFormat("adts", "aac", 44100, 1) },
        { "m4a", mediaFormat("ipod", "aac", 44100, 1) },
        { "wma", mediaFormat("asf", "wmav2", 44100, 1) },
    };
    for (const auto &c : cases) {
        if (!mediaEncoderAvailable(c.media)) continue;
        const std::string path = dir.path(std::string("t.") + c.extension);
        encodeMedia(path, c.media, tone);
        auto bytes = readFile(path);
        for (double keep : { 0.5, 0.1, 0.01 }) {
            // Each cut is made from the full copy in memory, not from the file the previous round
            // shortened, so 0.1 means a tenth of the original and not a tenth of its half.
            writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(double(bytes.size()) * keep)));
            std::vector<float> got;
            try {
                FFmpegReadStream s(path);
                got = readAll(s);
            } catch (const FileOperationFailed &) {
                // Throwing while opening and throwing halfway through reading are equally
                // acceptable. An exception of another type is not caught and fails the test.
                continue;
            }
            // A cut file must not give more than the whole one could: 4 * 44100 = 176400 samples
            // of tone, plus 4096 for codec padding.
            EXPECT_LE(got.size(), tone.size() + 4096) << c.extension << " " << keep;
            for (float x : got) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << c.extension;
        }
    }
}

// Damage in the middle of a file: what decodes before it is the real
// signal, and the damaged part ends in an exception, not in noise.
TEST(FFmpegReadStream, MidFileCorruptionThrowsAfterTheGoodPart)
{
    TempDir dir;
    const int rate = 44100;
    auto tone = testutil::sine(440.0, rate, size_t(rate) * 6, 0.4);
    struct Case { const char *extension; MediaFormat media; };
    const Case cases[] = {
        { "mp3", mediaFormat("mp3", "libmp3lame", rate, 1) },
        { "aac", mediaFormat("adts", "aac", rate, 1) },
        { "m4a", mediaFormat("ipod", "aac", rate, 1) },
        { "wma", mediaFormat("asf", "wmav2", rate, 1) },
    };
    for (const auto &c : cases) {
        if (!mediaEncoderAvailable(c.media)) continue;
        SCOPED_TRACE(c.extension);
        const std::string path = dir.path(std::string("c.") + c.extension);
        encodeMedia(path, c.media, tone);
        auto bytes = readFile(path);
        uint32_t x = 99;
        // Overwrites 2000 bytes from the midpoint on. The file has to be at least 4000 bytes long
        // for the run to stay inside it, so keep the tone long enough if you shorten it.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i) {
            x = x * 1664525u + 1013904223u;
            bytes[i] = uint8_t(x >> 24);
        }
        writeFile(path, bytes);

        // Opened outside the try block on purpose of the check: damage in the middle must not keep
        // the file from opening, so an exception here fails the test.
        FFmpegReadStream s(path);
        std::vector<float> got;
        std::vector<float> block(256);
        bool threw = false;
        try {
            for (;;) {
                // Read block by block instead of with readAll, so that what was delivered before a
                // throw stays in got. A call that throws adds nothing to it. The files are mono,
                // so 256 frames are 256 samples.
                size_t n = s.getInterleavedFrames(256, block.data());
                got.insert(got.end(), block.begin(), block.begin() + long(n));
                if (n < 256) break;
            }
        } catch (const FileOperationFailed &e) {
            threw = true;
            EXPECT_EQ(e.getOperation(), "Read from audio file");
        }
        // The damage starts near the third second of six, so more than one second must have come
        // through. This also keeps the subtraction below from wrapping around and leaves the pitch
        // check over half a second of signal.
        ASSERT_GT(got.size(), size_t(rate));
        // Whatever was delivered, up to a throw, is the tone.
        const size_t len = std::min(got.size() - size_t(rate) / 2, size_t(rate));
        EXPECT_NEAR(testutil::peakFrequency(got.data() + rate / 2, len, rate), 440.0, 1.0);
        if (!threw) {
            // The damage was skipped as a gap; nothing loud or broad-band
            // came out of it.
            for (float v : got) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
            // Measured over the whole output, the gap included. A break in a tone spreads some
            // energy away from 440 Hz by itself, so the limit is well below what an unbroken sine
            // would reach.
            EXPECT_GT(testutil::purityDb(got.data(), got.size(), rate, 440.0, 60.0), 15.0);
        }
        std::cout << "[ note ] " << c.extension << ": " << (threw ? "threw" : "gap")
                  << " after " << got.size() << " of " << tone.size() << " frames" << std::endl;
    }
}

// Random damage anywhere in real files, through the factory as the
// application opens them: each variant decodes or ends in one of the
// library's exceptions. Under the sanitizers this also checks our side
// of every buffer handed to and from the decoders.
TEST(FFmpegReadStream, MutatedFilesEndInTheLibrarysExceptions)
{
    // Each format rewrites its file 80 times, so memory-backed /dev/shm is used where it is
    // writable.
    TempDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    auto tone = testutil::sine(440.0, 44100, 44100, 0.4);
    struct Case { const char *extension; MediaFormat media; };
    const Case cases[] = {
        { "mp3", mediaFormat("mp3", "libmp3lame", 44100, 1) },
        { "m4a", mediaFormat("ipod", "aac", 44100, 1) },
        { "wma", mediaFormat("asf", "wmav2", 44100, 1) },
        { "opus", {} },
    };
    uint32_t x = 2024;
    // The shift drops the low eight bits, whose periods are short, and leaves values below 2^24,
    // so offsets drawn from it stay within the first 16 MiB. The state carries over from one
    // format to the next: skipping a format or changing the variant count alters the damage done
    // to those after it.
    auto next = [&x]() { x = x * 1664525u + 1013904223u; return x >> 8; };
    for (const auto &c : cases) {
        const std::string original = dir.path(std::string("o.") + c.extension);
        // Opus has its own encoder helper and reader, which is why its entry in the table has an
        // empty MediaFormat and skips the encoder check.
        if (std::string(c.extension) == "opus") {
            encodeOpus(original, tone, 1, 44100);
        } else {
            if (!mediaEncoderAvailable(c.media)) continue;
            encodeMedia(original, c.media, tone);
        }
        const auto bytes = readFile(original);
        const std::string path = dir.path(std::string("m.") + c.extension);
        int decoded = 0, refused = 0;
        for (int variant = 0; variant < 80; ++variant) {
            auto damaged = bytes;
            // n is drawn once, in the initialiser, and gives 1 to 8 hits: a draw of 21 gives 21 %
            // 8 + 1 = 6. Positions may repeat, so fewer bytes may end up changed.
            for (int k = 0, n = 1 + int(next() % 8); k < n; ++k) {
                // Since C++17 the right side of an assignment is evaluated first, so the byte is
                // drawn before its position. Splitting this into two statements in the other order
                // would change the variants.
                damaged[next() % damaged.size()] = uint8_t(next());
            }
            writeFile(path, damaged);
            try {
                std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(path));
                auto got = readAll(*s, 1000);
                // Damage must not turn one second of audio into an endless stream. The bound is
                // 176400 samples, far above the 48000 or so that the intact Opus file gives at its
                // 48 kHz.
                ASSERT_LE(got.size(), 4 * tone.size()) << c.extension;
                ++decoded;
            } catch (const FileOperationFailed &) {
                // Two exception types count as a refusal because the readers differ: bad content
                // is FileOperationFailed from the FFmpeg reader and InvalidFileFormat from the
                // Opus reader. Anything else escapes and fails the test.
                ++refused;
            } catch (const InvalidFileFormat &) {
                ++refused;
            }
        }
        // The split is printed but not checked, since both outcomes are valid for a damaged file.
        std::cout << "[ note ] " << c.extension << ": " << decoded << " decoded, "
                  << refused << " refused" << std::endl;
    }
}
