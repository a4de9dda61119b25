/*
 * Renders time-stretched audio to files and decodes it again to check length, pitch, loudness and
 * what a cancelled or failed render leaves in the folder. The fixture writes a stereo tone to a
 * temporary folder, loads it as a document and builds render jobs. A test hands a job either to
 * renderSection, with a frame range of a loaded document, or to renderFile, with a path, then
 * reads the result back. Output length follows one rule, llrint(frames x ratio), and a non-empty
 * input that rounds to zero frames must throw.
 */
#include "SilentLogger.h"
#include "CliFixture.h"
#include "FullDisk.h"

#include "AudioDocument.h"
#include "Render.h"
#include "StretcherOptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <optional>

using namespace clitest;
using namespace Vantor;

namespace {

class Render : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so files and renders from one test are never
    // seen by another. source.wav stays in the folder and shows up in the directory listings
    // below.
    void SetUp() override
    {
        const QString in = m_dir.filePath("source.wav");
        writeAudio(in, stereoTone(330.0, 44100, 44100 * 4), 2, 44100);
        loadDocument(in, m_doc);
    }
    // The options are for offline rendering, and the pitch scale keeps its default. A test that
    // wants real time must replace j.options as a whole and set finer again, because
    // stretcherOptions takes both together.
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
    // Declared before the document, so it is destroyed after it: the folder outlives whatever was
    // loaded from it.
    QTemporaryDir m_dir;
    AudioDocument m_doc;
};

}

TEST_F(Render, SectionDurationIsExactForBothEngines)
{
    ASSERT_EQ(m_doc.getTotalFrames(), 44100 * 4);
    // The second quarter of the tone, frames 44100 to 88200. At 1.37 these 44100 frames must
    // become 60417, which catches a render that ignores the start or runs on to the end of the
    // document.
    const int64_t start = m_doc.getTotalFrames() / 4, end = m_doc.getTotalFrames() / 2;
    for (bool finer : {true, false}) {
        for (double ratio : {0.5, 1.0, 1.37, 2.0}) {
            SCOPED_TRACE(testing::Message() << (finer ? "finer x" : "faster x") << ratio);
            const QString out = m_dir.filePath("section.wav");
            const int64_t written = renderSection(m_doc, start, end, job(ratio, finer), out);
            const Decoded d = readAudio(out);
            const int64_t expected = std::llrint(double(end - start) * ratio);
            EXPECT_EQ(written, expected) << ratio << (finer ? " finer" : " faster");
            EXPECT_EQ(int64_t(d.frames()), expected);
            const auto left = testutil::channel(d.interleaved, 2, 0);
            // Only the middle half is measured, to keep the section's edges out of the spectrum.
            // At 0.5 that is 11025 of 22050 samples. The tone must stay at 330 Hz at each ratio,
            // since only the time changes.
            EXPECT_NEAR(testutil::peakFrequency(left.data() + left.size() / 4, left.size() / 2, 44100.0),
                        330.0, 1.0);
        }
    }
}

TEST_F(Render, EveryLengthFromOneFrameInBothModes)
{
    // Real time streams as playback does (start pad in, start delay
    // dropped, silence after the input) and must end where offline does:
    // frames x ratio, ties to even (2 x 1.25 is 2, 14 x 1.25 is 18).
    const double rate = 44100.0, tone = 441.0, toneRms = 0.5 / std::sqrt(2.0);
    const int64_t lengths[] = {1, 2, 3, 14, 40, 100, 256, 1000, 4097, 44101};
    for (int64_t n : lengths) {
        const QString in = m_dir.filePath("tone.wav");
        writeAudio(in, testutil::sine(tone, rate, size_t(n), 0.5), 1, 44100);
        AudioDocument doc;
        loadDocument(in, doc);
        for (bool finer : {true, false}) {
            for (bool realTime : {true, false}) {
                for (double pitch : {1.0, 1.5}) {
                    for (double ratio : {0.25, 1.25, 2.0}) {
                        SCOPED_TRACE(testing::Message() << n << " frames x" << ratio << " pitch " << pitch
                                                        << (finer ? " finer" : " faster")
                                                        << (realTime ? " real-time" : " offline"));
                        RenderJob j = job(ratio, finer);
                        j.pitchScale = pitch;
                        // job() has already filled in offline options, so they are built again for
                        // the mode under test. The pitch scale is a separate field and survives
                        // this.
                        StretchSettings settings;
                        settings.finer = finer;
                        j.options = stretcherOptions(settings, realTime);
                        const int64_t expected = std::llrint(double(n) * ratio);
                        const QString out = m_dir.filePath("out.wav");
                        // With these values only lengths 1 and 2 at ratio 0.25 get here: 0.25 and
                        // the tie 0.5 both round to 0, while 3 x 0.25 is 0.75 and gives one frame.
                        if (expected == 0) {
                            EXPECT_THROW(renderSection(doc, 0, n, j, out), std::runtime_error);
                            continue;
                        }
                        ASSERT_EQ(renderSection(doc, 0, n, j, out), expected);
                        const std::vector<float> got = readAudio(out).interleaved;
                        ASSERT_EQ(int64_t(got.size()), expected);
                        // Shorter inputs are checked for their length only. From 14 frames on, the
                        // output must also hold some sound.
                        if (n < 14) continue;
                        // Smeared over a window, but there.
                        EXPECT_GT(testutil::toDb(testutil::rms(got) / toneRms), -50.0);
                        // Too few samples for a 2 % frequency check. 4097 frames at 0.25 stop here
                        // with 1024 samples, but at 1.25 they give 5121 and go on.
                        if (got.size() < 4096) continue;
                        // Pitch must follow the pitch scale alone, whatever the ratio: at 1.5 the
                        // target is 661.5 Hz, give or take 13.2.
                        EXPECT_NEAR(testutil::peakFrequency(got, rate), tone * pitch, tone * pitch * 0.02);
                        // A misplaced start or padding leaves an end silent.
                        const size_t eighth = got.size() / 8;
                        EXPECT_GT(testutil::toDb(testutil::rms(got.data(), eighth) / toneRms), -30.0);
                        EXPECT_GT(testutil::toDb(testutil::rms(got.data() + got.size() - eighth, eighth) / toneRms), -30.0);
                    }
                }
            }
        }
    }
}

TEST_F(Render, OpusOutputDecodesWithTheRightDuration)
{
    const QString out = m_dir.filePath("section.opus");
    renderSection(m_doc, 0, 44100 * 2, job(1.5), out);
    const Decoded d = readAudio(out);
    // Length is compared in seconds at the decoded rate, because the file's frame count no longer
    // follows from the 44.1 kHz input. The tolerance of 0.03 s is 1440 frames at 48 kHz.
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
    // The callback cancels by returning false at the first report of 0.6 or more. Since seen keeps
    // the last report, the check after it proves that the render had got that far and did not stop
    // earlier.
    EXPECT_THROW(renderSection(m_doc, 0, m_doc.getTotalFrames(), job(2.0), out,
                               [&](double f) { seen = f; return f < 0.6; }),
                 RenderCancelled);
    EXPECT_GE(seen, 0.6);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("original"));
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would also
    // fail this. QDir sorts by name, which gives the order expected here.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"keep.wav", "source.wav"}));
}

TEST_F(Render, EmptySectionWritesAnEmptyFile)
{
    const QString out = m_dir.filePath("empty.wav");
    // A range with equal ends is valid and yields a file with no frames. This differs from a
    // non-empty range whose length rounds to zero, which throws.
    EXPECT_EQ(renderSection(m_doc, 1000, 1000, job(1.5), out), 0);
    EXPECT_EQ(readAudio(out).frames(), 0u);
}

TEST_F(Render, StreamedFileMatchesTheDocumentSampleForSample)
{
    // Short files are counted before the study pass, long ones (past a
    // quarter million frames) only by it; both must give what the window
    // gives from memory.
    struct Case { int64_t frames; int channels; double ratio; double pitch; bool finer; bool realTime; };
    // Lengths lie on both sides of the quarter million frames, with mono, stereo and three
    // channels, both engines, and one real-time case.
    const Case cases[] = {
        {4095, 2, 1.25, 1.0, true, false},
        {4096, 1, 0.8, 1.0, false, false},
        {12345, 2, 1.0, 1.5, true, false},
        {12345, 3, 2.0, 0.75, false, false},
        {300001, 2, 1.37, 1.0, true, false},
        {300001, 2, 0.6, 1.25, false, false},
        {270000, 2, 1.1, 0.9, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames x" << c.ratio << " pitch " << c.pitch
                                        << (c.finer ? " finer" : " faster") << (c.realTime ? " real-time" : ""));
        std::vector<float> signal(size_t(c.frames) * size_t(c.channels));
        for (size_t i = 0; i < signal.size(); ++i) {
            // Different tones per channel and a burst, so channels and
            // transients both count.
            const size_t f = i / size_t(c.channels), ch = i % size_t(c.channels);
            // The burst covers frames 15000 to 19999 and returns every 35000 frames, so only the
            // long cases contain it. The two parts add up to at most 0.5, well inside full scale.
            signal[i] = float(0.3 * std::sin(double(f) * (0.03 + 0.01 * double(ch))) +
                              ((f / 5000) % 7 == 3 ? 0.2 * std::sin(double(f) * 0.4) : 0.0));
        }
        const QString in = m_dir.filePath("case.wav");
        writeAudio(in, signal, size_t(c.channels), 44100);
        AudioDocument doc;
        loadDocument(in, doc);

        RenderJob j = job(c.ratio, c.finer);
        j.pitchScale = c.pitch;
        StretchSettings s;
        s.finer = c.finer;
        j.options = stretcherOptions(s, c.realTime);
        const QString fromMemory = m_dir.filePath("memory.wav"), streamed = m_dir.filePath("streamed.wav");
        // The render from memory is the reference. Both calls get the same job, so a difference
        // can only come from how the input is fed.
        const int64_t expected = renderSection(doc, 0, doc.getTotalFrames(), j, fromMemory);
        const RenderedFile r = renderFile(in, j, streamed);
        EXPECT_EQ(r.inputFrames, c.frames);
        EXPECT_EQ(r.outputFrames, expected);
        // Checked against the formula as well, since two renders that agree could share a wrong
        // length: 4095 x 1.25 is 5118.75, so 5119.
        EXPECT_EQ(r.outputFrames, std::llrint(double(c.frames) * c.ratio));
        const Decoded a = readAudio(fromMemory), b = readAudio(streamed);
        ASSERT_EQ(a.interleaved.size(), b.interleaved.size());
        EXPECT_TRUE(a.interleaved == b.interleaved);
        double energy = 0.0;
        for (float v : b.interleaved) energy += double(v) * double(v);
        // Requires a mean square above 0.01. A sine of amplitude 0.3 alone has 0.045.
        EXPECT_GT(energy, 0.01 * double(b.interleaved.size())); // not silence on both sides
    }
}

TEST_F(Render, InputThatGivesNoOutputIsAFailureNotAnEmptyFile)
{
    std::vector<float> tiny(14 * 2, 0.25f);
    const QString in = m_dir.filePath("tiny.wav");
    writeAudio(in, tiny, 2, 44100);
    AudioDocument doc;
    loadDocument(in, doc);
    // Taken after the input is written and before any render, so it must match exactly once both
    // calls have failed. The successful renders come later because they create the output file.
    const QStringList before = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    const QString out = m_dir.filePath("nothing.wav");
    // 14 frames x 0.02 is no frame at all.
    EXPECT_THROW(renderSection(doc, 0, 14, job(0.02), out), std::runtime_error);
    EXPECT_THROW(renderFile(in, job(0.02), out), std::runtime_error);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    // x1.25 gives 17.5, so 18 frames, from either engine.
    for (bool finer : {true, false}) {
        EXPECT_EQ(renderSection(doc, 0, 14, job(1.25, finer), out), 18);
        EXPECT_EQ(readAudio(out).frames(), 18u);
    }
}

TEST_F(Render, FailuresLeaveNoFileAndKeepTheOldOne)
{
    // Room for headers but not for the first second of audio.
    testutil::FullDisk disk(16 * 1024);
    // In turn: the disk runs out of room, the output folder is deleted during the render, and a
    // directory already holds the target's name.
    enum Fault { FullFilesystem, FolderDisappears, NameIsAFolder };
    for (const QString &extension : {QString("wav"), QString("opus")}) {
        for (Fault fault : {FullFilesystem, FolderDisappears, NameIsAFolder}) {
            SCOPED_TRACE(testing::Message() << extension.toStdString() << " fault " << fault
                                            << (disk.isTmpfs() ? " (tmpfs)" : " (file size limit)"));
            QTemporaryDir plain;
            const QString folder = fault == FullFilesystem ? disk.path() : plain.path() + "/out";
            QDir().mkpath(folder);
            const QString target = folder + "/take." + extension;
            if (fault == NameIsAFolder) {
                QDir().mkpath(target);
            } else {
                QFile old(target);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write("an earlier file");
            }
            const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            {
                // The limit exists only within this block: the earlier file is written before it
                // starts and read back after it has ended.
                std::optional<testutil::FullDisk::Limit> limit;
                if (fault == FullFilesystem) limit.emplace(disk);
                const RenderProgress progress = [&](double f) {
                    // Returning true throughout means the render is never cancelled, so a failure
                    // has to come from the fault itself.
                    if (fault == FolderDisappears && f > 0.7) QDir(folder).removeRecursively();
                    return true;
                };
                // The text names the file the user asked for, never the
                // temporary one.
                const auto failure = [&](const std::function<void()> &render) {
                    try {
                        render();
                    } catch (const std::exception &e) {
                        return std::string(e.what());
                    }
                    // This text does not contain the target's name, so a render that wrongly
                    // succeeds fails the check below.
                    return std::string("no failure");
                };
                for (const std::string &text : {
                         // A braced list is evaluated from left to right, so renderFile meets the
                         // folder as renderSection left it.
                         failure([&] { renderSection(m_doc, 0, m_doc.getTotalFrames(), job(1.5), target, progress); }),
                         failure([&] { renderFile(m_dir.filePath("source.wav"), job(1.5), target, progress); })}) {
                    // The closing quote matters: a longer temporary name that merely starts with
                    // the target would not match.
                    EXPECT_NE(text.find("\"" + target.toStdString() + "\""), std::string::npos) << text;
                }
            }
            if (fault == FolderDisappears) {
                // Nothing is left to list; the render must not have created the folder again.
                EXPECT_FALSE(QFileInfo::exists(folder));
                continue;
            }
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
            if (fault == FullFilesystem) {
                QFile old(target);
                ASSERT_TRUE(old.open(QIODevice::ReadOnly));
                EXPECT_EQ(old.readAll(), QByteArray("an earlier file"));
                // The small disk is shared by both extensions, so its space is freed for the next
                // round.
                QFile::remove(target);
            }
        }
    }
}
