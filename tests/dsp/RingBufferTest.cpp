/*
 * Exercises the two ring buffers through their return values, their read and write spaces, and the
 * text they print. RingBuffer clips a request that does not fit, returns the count it handled and
 * prints a warning, so the tests capture the stream before provoking one. SingleThreadRingBuffer
 * reports the same conditions by return value alone and prints nothing. One test runs a writer and
 * a reader thread against the same RingBuffer, each asking for its own space before it moves data.
 */
#include "dsp/RingBuffer.h"

#include "AllocationCounter.h"
#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using Tessaly::RingBuffer;
using Tessaly::SingleThreadRingBuffer;

// A full buffer must offer all four slots and still be told apart from an empty one: writeSpace is
// 0 while readSpace is 4. One more element is then refused with a return of 0 and a warning, and
// the four already held read back unchanged.
TEST(RingBuffer, HoldsExactlyItsCapacity)
{
    RingBuffer<float> rb(4);
    EXPECT_EQ(rb.capacity(), 4);
    const float in[4] = {1, 2, 3, 4};
    testutil::StreamCapture err;
    EXPECT_EQ(rb.write(in, 4), 4);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(rb.writeSpace(), 0);
    EXPECT_EQ(rb.readSpace(), 4);
    EXPECT_EQ(rb.write(in, 1), 0);
    EXPECT_EQ(err.text(), "WARNING: RingBuffer::write: 1 requested, only room for 0\n");

    float out[4] = {};
    EXPECT_EQ(rb.read(out, 4), 4);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
}

TEST(RingBuffer, IndicesWrapAndSpacesAlwaysSumToCapacity)
{
    // Three rounds of three pass nine elements through a buffer that holds four, so the positions
    // have to wrap. The values keep counting across rounds, which exposes a slot that is repeated
    // or lost.
    RingBuffer<int> rb(4);
    int next = 0, expect = 0;
    for (int round = 0; round < 3; ++round) {
        int in[3], out[3];
        for (int &v : in) v = next++;
        ASSERT_EQ(rb.write(in, 3), 3);
        EXPECT_EQ(rb.readSpace() + rb.writeSpace(), 4);
        ASSERT_EQ(rb.read(out, 3), 3);
        EXPECT_EQ(rb.readSpace() + rb.writeSpace(), 4);
        for (int v : out) EXPECT_EQ(v, expect++);
    }
    // A run that has to be split at the end of the storage.
    int in[4] = {10, 11, 12, 13}, out[4] = {};
    ASSERT_EQ(rb.write(in, 4), 4);
    EXPECT_EQ(rb.readSpace(), 4);
    ASSERT_EQ(rb.read(out, 4), 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(in, in + 4));
}

TEST(RingBuffer, ShortReadsClipAndWarn)
{
    // Each case starts with 2 elements in a buffer of 3. The reading operations can therefore
    // serve 2 of the 5 requested, while zero, which writes, has room for 1.
    struct Case { const char *op; const char *text; };
    const Case cases[] = {
        {"read", "WARNING: RingBuffer::read: 5 requested, only 2 available\n"},
        {"peek", "WARNING: RingBuffer::peek: 5 requested, only 2 available\n"},
        {"skip", "WARNING: RingBuffer::skip: 5 requested, only 2 available\n"},
        {"zero", "WARNING: RingBuffer::zero: 5 requested, only room for 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        RingBuffer<float> rb(3);
        const float in[2] = {7, 8};
        rb.write(in, 2);
        float out[5] = {};
        testutil::StreamCapture err;
        const std::string op = c.op;
        int got = 0;
        if (op == "read") got = rb.read(out, 5);
        if (op == "peek") got = rb.peek(out, 5);
        if (op == "skip") got = rb.skip(5);
        if (op == "zero") got = rb.zero(5);
        EXPECT_EQ(err.text(), c.text);
        EXPECT_EQ(got, op == "zero" ? 1 : 2);
        // peek consumes nothing and leaves 2, zero adds one to make 3, and read and skip drain the
        // buffer to 0.
        EXPECT_EQ(rb.readSpace(), op == "peek" ? 2 : op == "zero" ? 3 : 0);
        if (op == "read" || op == "peek") {
            EXPECT_EQ(out[0], 7.f);
            EXPECT_EQ(out[1], 8.f);
        }
    }
}

TEST(RingBuffer, PeekLeavesDataAndConvertsToDouble)
{
    RingBuffer<float> rb(8);
    const float in[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    rb.write(in, 5);
    double frame[5];
    EXPECT_EQ(rb.peek(frame, 5), 5);
    // The expected value is the float widened, double(0.1f), which is not the same number as the
    // double 0.1.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame[i], double(in[i]));
    EXPECT_EQ(rb.readSpace(), 5);
    EXPECT_EQ(rb.skip(2), 2);
    float rest[3];
    EXPECT_EQ(rb.read(rest, 3), 3);
    EXPECT_EQ(rest[0], 0.3f);
}

TEST(RingBuffer, ZeroWritesZerosOverOldSlots)
{
    RingBuffer<float> rb(5);
    const float ones[5] = {1, 1, 1, 1, 1};
    float out[5];
    rb.write(ones, 4);
    rb.read(out, 4);
    // The zeros wrap over slots that held ones.
    EXPECT_EQ(rb.zero(5), 5);
    // The -1 fill ensures that the zeros checked below were really stored by read.
    std::fill(out, out + 5, -1.f);
    EXPECT_EQ(rb.read(out, 5), 5);
    for (float v : out) EXPECT_EQ(v, 0.f);
}

TEST(RingBuffer, ReadOneOnEmptyGivesValueInitialisedElement)
{
    RingBuffer<float> f(2);
    RingBuffer<double *> p(2);
    testutil::StreamCapture err;
    // An empty readOne still returns an element, 0 for a number and nullptr for a pointer, and
    // warns once per call.
    EXPECT_EQ(f.readOne(), 0.f);
    EXPECT_EQ(p.readOne(), nullptr);
    EXPECT_EQ(err.text(), "WARNING: RingBuffer::readOne: no sample available\n"
                          "WARNING: RingBuffer::readOne: no sample available\n");

    double a = 1, b = 2;
    double *in[2] = {&a, &b};
    p.write(in, 2);
    EXPECT_EQ(p.readOne(), &a);
    EXPECT_EQ(p.readOne(), &b);
}

TEST(RingBuffer, ResetEmptiesAndResizedCopyKeepsOrder)
{
    RingBuffer<int> rb(4);
    int in[4] = {1, 2, 3, 4}, out[4];
    rb.write(in, 3);
    rb.read(out, 2);
    rb.write(in + 3, 1);
    rb.write(in, 2); // wrapped: holds 3, 4, 1, 2
    ASSERT_EQ(rb.readSpace(), 4);

    // The caller owns the copy that resizedCopy returns, hence the unique_ptr.
    std::unique_ptr<RingBuffer<int>> big(rb.resizedCopy(10));
    EXPECT_EQ(big->capacity(), 10);
    EXPECT_EQ(big->readSpace(), 4);
    EXPECT_EQ(rb.readSpace(), 4); // the original is untouched
    int got[4];
    big->read(got, 4);
    EXPECT_EQ(std::vector<int>(got, got + 4), (std::vector<int>{3, 4, 1, 2}));

    rb.reset();
    EXPECT_EQ(rb.readSpace(), 0);
    EXPECT_EQ(rb.writeSpace(), 4);
}

TEST(RingBuffer, ReadAndWriteAllocateNothing)
{
    RingBuffer<float> rb(64);
    float in[48], out[48];
    for (int i = 0; i < 48; ++i) in[i] = float(i);
    double frame[48];
    // Counting starts after the buffer has been constructed, so only the calls in the loop are
    // measured.
    testutil::AllocationCounter counter;
    for (int round = 0; round < 10; ++round) {
        // A round takes out what it puts in: 48 written less 8 skipped and 40 read, then 3 zeros
        // less three readOne calls. Each round thus starts empty, no request is clipped, and the
        // final readSpace is 0.
        rb.write(in, 48);
        rb.peek(out, 20);
        rb.peek(frame, 20);
        rb.skip(8);
        rb.read(out, 40);
        rb.zero(3);
        rb.readOne();
        rb.readOne();
        rb.readOne();
        (void)rb.readSpace();
        (void)rb.writeSpace();
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(rb.readSpace(), 0);
}

// One writer and one reader thread pass a counting sequence through a
// small buffer in uneven chunks; every element must arrive once, in order.
TEST(RingBuffer, TwoThreadsPassASequenceIntact)
{
    const int total = 3000000;
    RingBuffer<int> rb(1000);
    testutil::StreamCapture err;

    std::thread writer([&] {
        std::vector<int> chunk(700);
        int next = 0, step = 0;
        while (next < total) {
            const int want = std::min(1 + (step++ * 37) % 700, total - next);
            // Only the reader changes the space from the other side, and it can only enlarge it,
            // so n elements still fit when write runs. That is why the full count can be asserted.
            const int n = std::min(want, rb.writeSpace());
            if (n == 0) { std::this_thread::yield(); continue; }
            for (int i = 0; i < n; ++i) chunk[i] = next + i;
            ASSERT_EQ(rb.write(chunk.data(), n), n);
            next += n;
        }
    });

    std::vector<int> chunk(650);
    int expect = 0, step = 0, errors = 0;
    while (expect < total) {
        const int want = 1 + (step++ * 53) % 650;
        // The mirror of the writer's rule: the writer can only add data, so what readSpace
        // reported is still there for read.
        const int n = std::min(want, rb.readSpace());
        if (n == 0) { std::this_thread::yield(); continue; }
        ASSERT_EQ(rb.read(chunk.data(), n), n);
        for (int i = 0; i < n; ++i) {
            // Mismatches are counted instead of asserted, so a wrong element does not leave the
            // loop before the writer has finished and been joined.
            if (chunk[i] != expect + i) ++errors;
        }
        expect += n;
    }
    writer.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(rb.readSpace(), 0);
    EXPECT_EQ(err.text(), ""); // spaces were honoured, so nothing was clipped
}

// writeOne returns how many elements it stored, 1 or 0 when full. readOne on an empty buffer gives
// 0, the same as a stored 0, so readSpace is what tells them apart.
TEST(SingleThreadRingBuffer, FullAndEmptyAreQuiet)
{
    SingleThreadRingBuffer<int> rb(3);
    testutil::StreamCapture err;
    EXPECT_EQ(rb.readOne(), 0);
    EXPECT_EQ(rb.writeOne(1), 1);
    EXPECT_EQ(rb.writeOne(2), 1);
    EXPECT_EQ(rb.writeOne(3), 1);
    EXPECT_EQ(rb.writeSpace(), 0);
    EXPECT_EQ(rb.writeOne(4), 0);
    EXPECT_EQ(rb.readSpace(), 3);
    EXPECT_EQ(rb.readOne(), 1);
    EXPECT_EQ(rb.readOne(), 2);
    EXPECT_EQ(rb.readOne(), 3);
    EXPECT_EQ(rb.readOne(), 0);
    EXPECT_EQ(err.text(), "");

    // Wrapped, then reset.
    for (int v : {5, 6, 7}) rb.writeOne(v);
    // Reading 5 leaves 6 and 7 behind, so the reset has unread data to discard.
    EXPECT_EQ(rb.readOne(), 5);
    rb.reset();
    EXPECT_EQ(rb.readSpace(), 0);
    EXPECT_EQ(rb.writeSpace(), 3);
}

}
