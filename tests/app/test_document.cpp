/*
 * Runs a document and its background reader against a synthetic decoder, so block counts, padding,
 * failure, cancelling and clearing can be checked against exact numbers. The decoder encodes the
 * frame index in each sample, which makes a misplaced block show up as a wrong value. Most tests
 * go through one helper that sets the format, starts the reader thread and waits for it, after
 * which the document is inspected from the test thread. The cancelling test drives the thread
 * itself because it has to act in the middle of a load.
 */
#include "AudioDocument.h"
#include "FileReadThread.h"

#include "zmaudiostream/AudioReadStream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Vantor;

namespace {

// A decoder of a counting signal: sample value = frame index + channel / 10,
// optionally failing after some frames, optionally slow.
class FakeStream : public brindlewick::AudioReadStream
{
public:
    // The default failAfter is the largest size_t, a position these streams never reach, so
    // decoding fails only on request.
    FakeStream(size_t channels, size_t frames, size_t failAfter = size_t(-1),
               std::chrono::microseconds delay = {}) :
        m_frames(frames), m_failAfter(failAfter), m_delay(delay)
    {
        m_channelCount = channels;
        m_sampleRate = 44100;
        m_estimatedFrameCount = frames;
    }

protected:
    size_t getFrames(size_t count, float *out) override
    {
        if (m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
        // Checked once per call, before any frame is produced: a read that starts below the limit
        // is delivered whole, and the next one throws.
        if (m_position >= m_failAfter) throw std::runtime_error("corrupt packet");
        size_t n = 0;
        // Near the end this yields fewer frames than asked, then 0. With 300 frames and reads of
        // 256, the calls return 256, 44 and 0.
        while (n < count && m_position < m_frames) {
            for (size_t c = 0; c < m_channelCount; ++c) {
                out[n * m_channelCount + c] = float(m_position) + float(c) / 10.f;
            }
            ++n;
            ++m_position;
        }
        return n;
    }

private:
    size_t m_frames;
    size_t m_failAfter;
    std::chrono::microseconds m_delay;
    size_t m_position = 0;
};

// The debug log needs an application name.
class DocumentTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir dir;
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these
        // are static like the application itself.
        static int argc = 1;
        static char name[] = "test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName("Tessaly Audio Tests");
    }

    int load(AudioDocument &doc, FakeStream &stream)
    {
        doc.setFormat(int(stream.getSampleRate()), int(stream.getChannelCount()));
        FileReadThread thread(doc, &stream, [&] { doc.clear(); });
        thread.start();
        // Waiting here keeps the caller's stream and document alive while the thread uses them,
        // and makes the returned state final.
        EXPECT_TRUE(thread.wait(30000));
        return thread.getState();
    }
};

}

TEST_F(DocumentTest, BlockCountsAndLastBlockForFileLengths)
{
    struct Case { size_t frames; int blocks; int lastFrames; int64_t total; };
    // Blocks hold 256 frames: 513 is two full blocks plus one frame, while 512 must not leave an
    // empty third block.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 1},
        {255, 1, 255, 255},
        {256, 1, 256, 256},
        {300, 2, 44, 300},
        {512, 2, 256, 512},
        {513, 3, 1, 513},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        AudioDocument doc;
        FakeStream stream(2, c.frames);
        EXPECT_EQ(load(doc, stream), FileReadThread::Complete);
        EXPECT_EQ(doc.getBlockCount(), c.blocks);
        EXPECT_EQ(doc.getLastBlockFrames(), c.lastFrames);
        EXPECT_EQ(doc.getTotalFrames(), c.total);
    }
}

TEST_F(DocumentTest, BlocksAreInterleavedInFileOrderAndZeroPadded)
{
    AudioDocument doc;
    FakeStream stream(2, 300);
    ASSERT_EQ(load(doc, stream), FileReadThread::Complete);
    const float *second = doc.getBlock(1);
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(second[0], 256.f);
    EXPECT_FLOAT_EQ(second[1], 256.1f);
    // Frame 43 of block 1 is file frame 256 + 43 = 299, the last one; channel 1 adds 0.1.
    EXPECT_FLOAT_EQ(second[43 * 2 + 1], 299.1f);
    for (int i = 44 * 2; i < 256 * 2; ++i) ASSERT_EQ(second[i], 0.f) << i;
    EXPECT_EQ(doc.getBlock(2), nullptr);
}

TEST_F(DocumentTest, DecodeFailureKeepsWhatWasRead)
{
    AudioDocument doc;
    // The limit falls on a block boundary, 4 * 256 = 1024, so four full blocks precede the
    // exception.
    FakeStream stream(1, 10000, 1024);
    EXPECT_EQ(load(doc, stream), FileReadThread::DecodingFailed);
    EXPECT_EQ(doc.getBlockCount(), 4);
    EXPECT_EQ(doc.getTotalFrames(), 1024);
    EXPECT_FLOAT_EQ(doc.getBlock(3)[255], 1023.f);
}

TEST_F(DocumentTest, CancellingALongLoadReturnsPromptly)
{
    AudioDocument doc;
    // About 40 minutes at 44.1 kHz, decoded slowly.
    FakeStream stream(2, 100000000, size_t(-1), std::chrono::microseconds(200));
    doc.setFormat(44100, 2);
    FileReadThread thread(doc, &stream, [&] { doc.clear(); });
    thread.start();
    while (doc.getBlockCount() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    thread.cancel();
    ASSERT_TRUE(thread.wait(5000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(thread.getState(), FileReadThread::Cancelled);
    // The reader may append more blocks between the poll and the cancel, so only a lower bound
    // holds.
    EXPECT_GE(doc.getBlockCount(), 10);
}

TEST_F(DocumentTest, ClearingResetsTheLastBlockForTheNextLoad)
{
    AudioDocument doc;
    FakeStream shortFile(1, 300);
    ASSERT_EQ(load(doc, shortFile), FileReadThread::Complete);
    doc.clear();
    EXPECT_EQ(doc.getTotalFrames(), 0);
    // While the next file loads, every stored block is full.
    doc.setFormat(44100, 1);
    // Were the earlier file's 44 still taken as the last block's length, the total would be 2 *
    // 256 + 44 = 556.
    for (int i = 0; i < 3; ++i) doc.appendBlock(doc.allocateBlock(), 256);
    EXPECT_EQ(doc.getTotalFrames(), 768);
}
