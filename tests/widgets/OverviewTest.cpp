// The recording's outline: its peaks against signals whose peaks are
// known, the bar drawing it without going back to the samples, and its
// gathering off the GUI thread while a file loads.
#include "DraggableRangeProgressBar.h"
#include "PeakSummary.h"
#include "Processor.h"
#include "SilentLogger.h"
#include "WidgetTestUtil.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using Vantor::PeakSummary;

namespace {

const double twoPi = 2.0 * M_PI;

// Adds interleaved frames in runs of `chunk`, as uneven as a decoder's.
void addInChunks(PeakSummary &s, const std::vector<float> &x, int channels, int chunk)
{
    const int frames = int(x.size()) / channels;
    for (int at = 0; at < frames; at += chunk) {
        s.addFrames(x.data() + size_t(at) * size_t(channels), std::min(chunk, frames - at));
    }
    s.finish();
}

// Ten segments of 400 buckets each, a sine of a known amplitude in each;
// the right channel is the left inverted in segment 5 (so the mix is
// silent there) and carries one spike in segment 7.
const int segmentFrames = 400 * PeakSummary::kBucketFrames;
const double amplitudes[10] = {0.1, 0.8, 0.3, 0.05, 0.6, 0.7, 0.2, 0.4, 0.9, 0.15};
const int64_t spikeFrame = 7 * int64_t(segmentFrames) + 12345;
const float spike = 0.99f;

std::vector<float> knownPeaks()
{
    std::vector<float> x(size_t(10 * segmentFrames) * 2);
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < segmentFrames; ++i) {
            // 441 Hz at 44.1 kHz: 100 samples a cycle, so the sampled
            // peak is the amplitude to within 0.05 %.
            const float v = float(amplitudes[k] * std::sin(twoPi * i / 100.0 + 0.3));
            const size_t f = size_t(k) * size_t(segmentFrames) + size_t(i);
            x[2 * f] = v;
            x[2 * f + 1] = (k == 5) ? -v : v;
        }
    }
    x[size_t(spikeFrame) * 2 + 1] = spike;
    return x;
}

// The contract, straight from the samples: a column's peak is the largest
// magnitude over its frames widened to whole buckets.
std::vector<float> bruteForce(const std::vector<float> &x, int channels, int channel, int columns)
{
    const int64_t frames = int64_t(x.size()) / channels;
    const int64_t b = PeakSummary::kBucketFrames;
    std::vector<float> out(size_t(columns), 0.f);
    for (int c = 0; c < columns; ++c) {
        const int64_t from = frames * c / columns;
        const int64_t to = std::max(from + 1, frames * (c + 1) / columns);
        const int64_t a = from / b * b, e = std::min(frames, (to + b - 1) / b * b);
        float peak = 0.f;
        for (int64_t f = a; f < e; ++f) {
            float v = 0.f;
            if (channel == PeakSummary::kMix) {
                for (int ch = 0; ch < channels; ++ch) v += x[size_t(f * channels + ch)];
                v /= float(channels);
            } else {
                v = x[size_t(f * channels + channel)];
            }
            peak = std::max(peak, std::fabs(v));
        }
        out[size_t(c)] = peak;
    }
    return out;
}

}

TEST(PeakSummary, KnownPeaksPerSegmentChannelAndMix)
{
    const std::vector<float> x = knownPeaks();
    PeakSummary s;
    s.reset(2);
    addInChunks(s, x, 2, 1000);
    ASSERT_EQ(s.getFrameCount(), 10 * int64_t(segmentFrames));

    std::vector<float> left, right, mix;
    s.getColumns(10, s.getFrameCount(), 0, left);
    s.getColumns(10, s.getFrameCount(), 1, right);
    s.getColumns(10, s.getFrameCount(), PeakSummary::kMix, mix);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(left[size_t(k)], amplitudes[k], 0.001);
        EXPECT_NEAR(right[size_t(k)], k == 7 ? spike : amplitudes[k], 0.001);
        const double mixed = k == 5 ? 0.0 : k == 7 ? (spike + amplitudes[k] * std::sin(twoPi * 12345 / 100.0 + 0.3)) / 2
                                                  : amplitudes[k];
        EXPECT_NEAR(mix[size_t(k)], std::max(std::fabs(mixed), k == 7 ? amplitudes[k] : 0.0), 0.001);
    }

    // Five columns to a bucket: the spike shows in the columns that share
    // its bucket, nowhere else in its segment.
    const int columns = 20000;
    s.getColumns(columns, s.getFrameCount(), 1, right);
    const int spikeColumn = int(spikeFrame * columns / s.getFrameCount());
    EXPECT_NEAR(right[size_t(spikeColumn)], spike, 1e-6);
    int loud = 0;
    for (int c = 14000; c < 16000; ++c) loud += right[size_t(c)] > 0.5f ? 1 : 0;
    EXPECT_GE(loud, 5);
    EXPECT_LE(loud, 6); // 256 frames over columns of 51.2
}

TEST(PeakSummary, EveryWidthMatchesTheSamples)
{
    // Noise with a shaped envelope, a length that ends in a partial bucket,
    // and every channel count (two ways of gathering).
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int channels : {1, 2, 3}) {
        const int frames = 16 * 16 * 16 * PeakSummary::kBucketFrames / 3 + 77;
        std::vector<float> x(size_t(frames) * size_t(channels));
        for (size_t i = 0; i < x.size(); ++i) {
            const double envelope = 0.5 + 0.5 * std::sin(twoPi * double(i) / double(x.size()) * 5.0);
            x[i] = float(u(random) * envelope * envelope);
        }
        PeakSummary s;
        s.reset(channels);
        addInChunks(s, x, channels, 333);
        for (int columns : {1, 7, 333, 1000, 4097, 20000}) {
            for (int channel : {0, channels - 1, int(PeakSummary::kMix)}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << columns
                             << " columns, channel " << channel);
                std::vector<float> got;
                s.getColumns(columns, frames, channel, got);
                const std::vector<float> want = bruteForce(x, channels, channel, columns);
                int wrong = 0;
                for (int c = 0; c < columns; ++c) wrong += std::fabs(got[size_t(c)] - want[size_t(c)]) > 1e-6f;
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST(PeakSummary, LoadingInProgressAndReset)
{
    const std::vector<float> x = knownPeaks();
    PeakSummary s;
    s.reset(2);
    // Half loaded: the columns span what has arrived.
    s.addFrames(x.data(), 5 * segmentFrames);
    std::vector<float> left;
    s.getColumns(5, s.getFrameCount(), 0, left);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(left[size_t(k)], amplitudes[k], 0.001);
    // Over the whole length, the part not yet loaded reads as silence.
    s.getColumns(10, 10 * int64_t(segmentFrames), 0, left);
    EXPECT_NEAR(left[4], amplitudes[4], 0.001);
    EXPECT_EQ(left[7], 0.f);

    const uint64_t before = s.getGeneration();
    s.reset(1);
    EXPECT_NE(s.getGeneration(), before);
    EXPECT_EQ(s.getFrameCount(), 0);
    s.getColumns(10, 1000, 0, left);
    EXPECT_EQ(left, std::vector<float>(10, 0.f));
    // Less than a bucket, then the end: it still counts.
    const float few[3] = {0.25f, -0.5f, 0.125f};
    s.addFrames(few, 3);
    s.finish();
    s.getColumns(1, 3, 0, left);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
}

TEST(DraggableProgressBar, OverviewDrawnFromTheSummaryOnly)
{
    auto summary = std::make_shared<PeakSummary>();
    summary->reset(1);
    // Loud first half, silent second half.
    std::vector<float> x(size_t(200) * PeakSummary::kBucketFrames, 0.f);
    for (size_t i = 0; i < x.size() / 2; ++i) x[i] = (i % 2) ? 0.9f : -0.9f;
    addInChunks(*summary, x, 1, 256);

    Korrin::DraggableRangeProgressBar bar;
    bar.resize(207, 40);
    bar.setRange(0, 100);
    bar.setValue(0);
    bar.setOverviewColour(Qt::black);
    const QImage plain = widgettest::render(&bar);
    bar.setPeakSummary(summary);
    const QImage drawn = widgettest::render(&bar);
    ASSERT_EQ(bar.overviewUpper().size(), 200u);
    EXPECT_NEAR(bar.overviewUpper()[50], 0.9f, 1e-6);
    EXPECT_EQ(bar.overviewLower()[150], 0.f);
    // The outline fills the loud half from top to bottom near its middle
    // line and leaves the silent half as it was, but for the line itself.
    const QRect loud(40, 12, 50, 6), quiet(140, 12, 50, 6);
    EXPECT_GT(widgettest::countColour(drawn, Qt::black, 40, loud), loud.width() * loud.height() * 3 / 4);
    EXPECT_TRUE(widgettest::differingPixels(plain.copy(quiet), drawn.copy(quiet)).isNull());

    // Repaints reuse the columns; a resize reduces the summary again, to
    // the new width.
    const int reductions = bar.overviewReductions();
    widgettest::render(&bar);
    widgettest::render(&bar);
    EXPECT_EQ(bar.overviewReductions(), reductions);
    bar.resize(407, 40);
    widgettest::render(&bar);
    EXPECT_EQ(bar.overviewReductions(), reductions + 1);
    EXPECT_EQ(bar.overviewUpper().size(), 400u);
    // New frames arriving (a file loading) redraw it.
    summary->addFrames(x.data(), 256);
    widgettest::render(&bar);
    EXPECT_EQ(bar.overviewReductions(), reductions + 2);
}

// The outline of a loading file grows while the GUI thread does nothing at
// all: it is gathered elsewhere, and the GUI only reads it.
TEST(DraggableProgressBar, OverviewGatheredOffTheGuiThreadWhileLoading)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/long.wav";
    {
        const int rate = 44100, seconds = 180;
        std::unique_ptr<brindlewick::AudioWriteStream> w(
            brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, rate));
        std::vector<float> block(size_t(rate) * 2);
        for (int s = 0; s < seconds; ++s) {
            for (int i = 0; i < rate; ++i) {
                block[size_t(2 * i)] = block[size_t(2 * i + 1)] = float(0.5 * std::sin(twoPi * 440.0 * i / rate));
            }
            w->putInterleavedFrames(size_t(rate), block.data());
        }
    }
    Vantor::Processor processor(std::make_shared<Vantor::SilentLogger>());
    Korrin::DraggableRangeProgressBar bar;
    bar.resize(600, 30);
    bar.setPeakSummary(processor.getDocument().getPeakSummary());
    bar.show();
    processor.open(path);
    const auto summary = processor.getDocument().getPeakSummary();

    int grewWhileBlocked = 0;
    QElapsedTimer guard;
    guard.start();
    while (processor.getReadStatus() == Vantor::Processor::Reading && guard.elapsed() < 60000) {
        const int64_t before = summary->getFrameCount();
        QThread::msleep(30); // the GUI thread neither paints nor handles events
        if (summary->getFrameCount() > before) ++grewWhileBlocked;
        bar.repaint();
        QApplication::processEvents();
    }
    ASSERT_EQ(processor.getReadStatus(), Vantor::Processor::ReadComplete);
    EXPECT_GE(grewWhileBlocked, 1);
    EXPECT_EQ(summary->getFrameCount(), processor.getTotalFrames());
    std::vector<float> columns;
    summary->getColumns(10, summary->getFrameCount(), 0, columns);
    for (float c : columns) EXPECT_NEAR(c, 0.5f, 0.01f);
}
