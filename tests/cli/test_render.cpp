#include "SilentLogger.h"
#include "CliFixture.h"

#include "AudioDocument.h"
#include "Render.h"
#include "StretcherOptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace clitest;
using namespace Vantor;

namespace {

class Render : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString in = m_dir.filePath("source.wav");
        writeAudio(in, stereoTone(330.0, 44100, 44100 * 4), 2, 44100);
        loadDocument(in, m_doc);
    }
    RenderJob job(double ratio, bool finer = true) const
    {
        RenderJob j;
        j.timeRatio = ratio;
        StretchSettings s;
        s.finer = finer;
        j.options = stretcherOptions(s, false);
        j.logger = std::make_shared<SilentLogger>();
        return j;
    }
    QTemporaryDir m_dir;
    AudioDocument m_doc;
};

}

TEST_F(Render, SectionDurationIsExactForBothEngines)
{
    ASSERT_EQ(m_doc.getTotalFrames(), 44100 * 4);
    const int64_t start = m_doc.getTotalFrames() / 4, end = m_doc.getTotalFrames() / 2;
    for (bool finer : {true, false}) {
        for (double ratio : {0.5, 1.0, 1.37, 2.0}) {
            SCOPED_TRACE(testing::Message() << (finer ? "finer x" : "faster x") << ratio);
            const QString out = m_dir.filePath("section.wav");
            const int64_t written = renderSection(m_doc, start, end, job(ratio, finer), out);
            const Decoded d = readAudio(out);
            const int64_t expected = std::llround(double(end - start) * ratio);
            EXPECT_EQ(written, expected) << ratio << (finer ? " finer" : " faster");
            EXPECT_EQ(int64_t(d.frames()), expected);
            const auto left = testutil::channel(d.interleaved, 2, 0);
            EXPECT_NEAR(testutil::peakFrequency(left.data() + left.size() / 4, left.size() / 2, 44100.0),
                        330.0, 1.0);
        }
    }
}

TEST_F(Render, OpusOutputDecodesWithTheRightDuration)
{
    const QString out = m_dir.filePath("section.opus");
    renderSection(m_doc, 0, 44100 * 2, job(1.5), out);
    const Decoded d = readAudio(out);
    EXPECT_EQ(d.channels, 2u);
    // 3 s at 48 kHz, within the codec's padding.
    EXPECT_NEAR(double(d.frames()) / double(d.rate), 3.0, 0.03);
}

TEST_F(Render, CancellingLeavesNoFileAndKeepsTheOriginal)
{
    const QString out = m_dir.filePath("keep.wav");
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("original");
    }
    double seen = 0.0;
    EXPECT_THROW(renderSection(m_doc, 0, m_doc.getTotalFrames(), job(2.0), out,
                               [&](double f) { seen = f; return f < 0.6; }),
                 RenderCancelled);
    EXPECT_GE(seen, 0.6);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("original"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"keep.wav", "source.wav"}));
}

TEST_F(Render, EmptySectionWritesAnEmptyFile)
{
    const QString out = m_dir.filePath("empty.wav");
    EXPECT_EQ(renderSection(m_doc, 1000, 1000, job(1.5), out), 0);
    EXPECT_EQ(readAudio(out).frames(), 0u);
}
