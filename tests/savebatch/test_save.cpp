#include "SaveBatchFixture.h"

#include "FullDisk.h"
#include "MediaFixtures.h"
#include "SignalAnalysis.h"

#include "MessageBoxes.h"
#include "Processor.h"
#include "RenderTask.h"
#include "SaveFlow.h"
#include "SilentLogger.h"

#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <memory>
#include <optional>

using namespace Vantor;
using namespace sbtest;

namespace {

class Save : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousObserver = setMessageObserver([this](const QString &title, const QString &text) {
            m_boxes << title + "|" + text;
        });
    }
    void TearDown() override { setMessageObserver(m_previousObserver); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    std::unique_ptr<Processor> load(const QString &file)
    {
        auto p = std::make_unique<Processor>(std::make_shared<SilentLogger>());
        p->open(file);
        EXPECT_TRUE(waitFor([&] { return p->getReadStatus() != Processor::Reading; }));
        EXPECT_EQ(p->getReadStatus(), Processor::ReadComplete);
        return p;
    }

    // A stereo tone file of `seconds` at `rate`; returns its path.
    QString tone(const QString &name, double freq, int rate, double seconds)
    {
        const QString file = path(name);
        writeAudio(file, stereo(testutil::sine(freq, rate, size_t(seconds * rate), 0.4)), 2, rate);
        return file;
    }

    QTemporaryDir m_dir;
    QStringList m_boxes;
    MessageObserver m_previousObserver;
};

double middlePeak(const Decoded &d)
{
    const auto left = d.left();
    return testutil::peakFrequency(left.data() + left.size() / 4, left.size() / 2, double(d.rate));
}

}

TEST(SaveNames, DefaultNameCarriesTheChange)
{
    const struct { const char *track; double ratio; double semitones; const char *expected; } cases[] = {
        {"Song", 1.25, -2.0, "Song (80%, -2)"},
        {"Song", 0.8, 3.0, "Song (125%, +3)"},
        {"Song", 1.0, 0.0, "Song (100%)"},
        {"Song", 1.2, 0.5, "Song (83.33%, +0.5)"},
        {"Song", 1.0, 0.0001, "Song (100%)"},
        {"AC/DC: Live?", 1.0, -12.0, "AC-DC- Live- (100%, -12)"},
        {"  ", 0.5, 0.0, "Processed (200%)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(defaultSaveName(c.track, c.ratio, std::pow(2.0, c.semitones / 12.0)), c.expected)
            << c.track << " " << c.ratio << " " << c.semitones;
    }

    // The format comes from the extension, so one that names neither gets
    // the chosen format's added rather than a WAV file called ".mp3".
    const struct { const char *typed; const char *format; const char *expected; } names[] = {
        {"/a/x", "opus", "/a/x.opus"},
        {"/a/x.WAV", "opus", "/a/x.WAV"},
        {"/a/x.opus", "wav", "/a/x.opus"},
        {"/a/x.mp3", "wav", "/a/x.mp3.wav"},
        {"/a/Song (83.33%, +0.5)", "wav", "/a/Song (83.33%, +0.5).wav"},
    };
    for (const auto &n : names) EXPECT_EQ(withAudioExtension(n.typed, n.format), n.expected) << n.typed;
}

TEST_F(Save, ExtensionChoosesTheFormatAtTheSourceRate)
{
    auto p = load(tone("source.wav", 440.0, 22050, 2.0));
    p->setTimeRatio(1.5);

    ASSERT_TRUE(saveProcessedTo(nullptr, *p, path("out.wav")));
    EXPECT_EQ(wavBitsPerSample(path("out.wav")), 24);
    const Decoded wav = readAudio(path("out.wav"));
    EXPECT_EQ(wav.rate, 22050);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.frames(), size_t(std::llround(2.0 * 22050 * 1.5)));
    EXPECT_NEAR(middlePeak(wav), 440.0, 2.0);

    ASSERT_TRUE(saveProcessedTo(nullptr, *p, path("out.opus")));
    QFile f(path("out.opus"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("OggS"));
    const int head = bytes.indexOf("OpusHead");
    ASSERT_GE(head, 0);
    // The header's input-rate field: the encoder was told the source rate.
    const auto byte = [&](int i) { return uint32_t(uint8_t(bytes[head + 12 + i])); };
    EXPECT_EQ(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, 22050u);
    const Decoded opus = readAudio(path("out.opus"));
    EXPECT_EQ(opus.channels, 2);
    EXPECT_NEAR(double(opus.frames()) / opus.rate, 3.0, 0.03);
    EXPECT_NEAR(middlePeak(opus), 440.0, 3.0);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
}

TEST_F(Save, OnlyTheRangeIsWrittenStretchedAndShifted)
{
    // 400 blocks: 440 Hz in the first half, 660 Hz in the second.
    const int rate = 22050, frames = 256 * 400;
    auto low = testutil::sine(440.0, rate, frames / 2, 0.4);
    const auto high = testutil::sine(660.0, rate, frames / 2, 0.4);
    low.insert(low.end(), high.begin(), high.end());
    writeAudio(path("halves.wav"), stereo(low), 2, rate);
    auto p = load(path("halves.wav"));
    p->setTimeRatio(1.25);
    p->setPitchScale(std::pow(2.0, -2.0 / 12.0));

    p->setRangeStart(0.5f);
    p->setRangeEnd(0.75f);
    ASSERT_TRUE(saveProcessedTo(nullptr, *p, path("section.wav")));
    const Decoded section = readAudio(path("section.wav"));
    EXPECT_EQ(section.frames(), size_t(std::llround(256 * 100 * 1.25)));
    EXPECT_NEAR(middlePeak(section), 660.0 * std::pow(2.0, -2.0 / 12.0), 3.0);

    p->setRangeStart(0.f);
    p->setRangeEnd(1.f);
    ASSERT_TRUE(saveProcessedTo(nullptr, *p, path("whole.wav")));
    const Decoded whole = readAudio(path("whole.wav"));
    EXPECT_EQ(whole.frames(), size_t(std::llround(frames * 1.25)));
}

TEST_F(Save, CancelLeavesNoFileAndKeepsTheOldOne)
{
    auto p = load(tone("long.wav", 330.0, 22050, 30.0));
    p->setTimeRatio(1.1);
    const QString target = path("target.wav");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier file");
    }
    const QStringList before = entriesOf(m_dir.path());

    RenderTask task(*p, target);
    bool done = false, ok = true, cancelled = false;
    QObject::connect(&task, &RenderTask::progressChanged, &task, [&](int) { task.cancel(); });
    QObject::connect(&task, &RenderTask::finished, &task, [&](bool o, QString, bool c) {
        done = true;
        ok = o;
        cancelled = c;
    });
    task.start();
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(entriesOf(m_dir.path()), before);
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "an earlier file");

    // The same from the progress dialog's Cancel button, once rendering runs.
    whenModal<QDialog>([](QDialog *dialog) {
        auto *poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll] {
            if (dialog->findChild<QProgressBar *>()->value() <= 0) return;
            poll->stop();
            dialog->findChild<QPushButton *>("cancel")->click();
        });
        poll->start(5);
    }, "saveProgress");
    EXPECT_FALSE(saveProcessedTo(nullptr, *p, path("fresh.wav")));
    EXPECT_EQ(entriesOf(m_dir.path()), before);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
}

TEST_F(Save, DestroyingARunningTaskStopsIt)
{
    auto p = load(tone("long.wav", 330.0, 22050, 30.0));
    const QStringList before = entriesOf(m_dir.path());
    auto task = std::make_unique<RenderTask>(*p, path("gone.wav"));
    int progress = 0;
    QObject::connect(task.get(), &RenderTask::progressChanged, [&](int) { ++progress; });
    task->start();
    ASSERT_TRUE(waitFor([&] { return progress > 0; }));
    ASSERT_TRUE(task->isRunning());
    task.reset(); // the window closing mid-render
    EXPECT_EQ(entriesOf(m_dir.path()), before);
}

TEST_F(Save, UnwritableFolderShowsTheReasonAndLeavesNoFile)
{
    // A folder this process may not write to: one without write permission,
    // or for a superuser (who ignores that) a kernel file system.
    QTemporaryDir locked;
    QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner);
    QString folder, reason;
    for (const QString &candidate : {locked.path(), QString("/sys"), QString("/proc")}) {
        QFile probe(candidate + "/probe.wav");
        if (!probe.open(QIODevice::WriteOnly)) {
            folder = candidate;
            reason = probe.errorString();
            break;
        }
        probe.remove();
    }
    if (folder.isEmpty()) GTEST_SKIP() << "no unwritable folder here";

    auto p = load(tone("source.wav", 440.0, 22050, 1.0));
    const QString target = folder + "/out.wav";
    EXPECT_FALSE(saveProcessedTo(nullptr, *p, target));
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(m_boxes[0].startsWith("Failed to save file|")) << m_boxes[0].toStdString();
    EXPECT_TRUE(m_boxes[0].contains(target)) << m_boxes[0].toStdString();
    EXPECT_TRUE(m_boxes[0].contains(reason)) << m_boxes[0].toStdString() << " / " << reason.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    if (folder == locked.path()) {
        EXPECT_TRUE(entriesOf(folder).isEmpty());
    }
    QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(Save, FullDiskShowsTheErrorAndKeepsTheOldFile)
{
    auto p = load(tone("source.wav", 440.0, 22050, 3.0));
    testutil::FullDisk disk(16 * 1024); // room for headers, not for the audio
    for (const QString &name : {QString("take.wav"), QString("take.opus")}) {
        SCOPED_TRACE(name.toStdString());
        const QString target = disk.filePath(name);
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an earlier file");
        }
        const QStringList before = entriesOf(disk.path());
        m_boxes.clear();
        {
            testutil::FullDisk::Limit limit(disk);
            EXPECT_FALSE(saveProcessedTo(nullptr, *p, target));
        }
        ASSERT_EQ(m_boxes.size(), 1);
        EXPECT_TRUE(m_boxes[0].startsWith("Failed to save file|")) << m_boxes[0].toStdString();
        EXPECT_TRUE(m_boxes[0].contains(target)) << m_boxes[0].toStdString();
        EXPECT_EQ(entriesOf(disk.path()), before);
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "an earlier file");
        old.remove();
    }
}

TEST_F(Save, SectionThatGivesNoAudioIsAFailureNotAnEmptyFile)
{
    const QString source = path("tiny.wav");
    writeAudio(source, std::vector<float>(14 * 2, 0.25f), 2, 44100);
    auto p = load(source);
    p->setTimeRatio(0.02); // 14 frames come to no frame at all
    const QStringList before = entriesOf(m_dir.path());
    EXPECT_FALSE(saveProcessedTo(nullptr, *p, path("nothing.wav")));
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(m_boxes[0].startsWith("Failed to save file|")) << m_boxes[0].toStdString();
    EXPECT_EQ(entriesOf(m_dir.path()), before);
}

TEST_F(Save, WindowKeepsTurningWhileRendering)
{
    auto p = load(tone("long.wav", 330.0, 22050, 20.0));
    const QString target = path("out.wav");
    RenderTask task(*p, target);
    std::vector<int> percents;
    bool done = false, ok = false, offGuiThread = false;
    QObject::connect(&task, &RenderTask::progressChanged, [&](int percent) {
        offGuiThread |= QThread::currentThread() != qApp->thread();
        percents.push_back(percent);
    });
    QObject::connect(&task, &RenderTask::finished, [&](bool o, QString, bool) {
        offGuiThread |= QThread::currentThread() != qApp->thread();
        done = true;
        ok = o;
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += task.isRunning() ? 1 : 0; });
    ticker.start(0);

    task.start();
    // start() hands the work over: nothing is written yet when it returns.
    EXPECT_TRUE(task.isRunning());
    EXPECT_FALSE(QFile::exists(target));
    QEventLoop loop;
    QObject::connect(&task, &RenderTask::finished, &loop, &QEventLoop::quit);
    if (!done) loop.exec();

    EXPECT_TRUE(ok);
    EXPECT_FALSE(offGuiThread);
    EXPECT_GT(ticks, 0);
    ASSERT_GE(percents.size(), 3u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(readAudio(target).frames(), size_t(20 * 22050));
}

TEST_F(Save, SaveAsProposesANameAndAsksBeforeReplacing)
{
    auto p = load(tone("tone one.wav", 440.0, 22050, 1.0));
    p->setTimeRatio(1.25);
    p->setPitchScale(std::pow(2.0, -2.0 / 12.0));
    const QString opus = "Opus audio files (*.opus)";

    QString proposed;
    whenModal<QFileDialog>([&](QFileDialog *d) {
        proposed = d->selectedFiles().value(0);
        d->selectNameFilter(opus);
        typeFileName(d, "mine");
        static_cast<QDialog *>(d)->accept(); // QFileDialog hides it
    });
    EXPECT_EQ(saveProcessedAs(nullptr, *p, m_dir.path()), path("mine.opus"));
    EXPECT_EQ(proposed, path("tone one (80%, -2).wav"));
    const Decoded first = readAudio(path("mine.opus"));
    EXPECT_NEAR(double(first.frames()) / first.rate, 1.25, 0.03);

    // The same name again: "No" goes back to the file dialog, which then
    // cancels; the file is untouched.
    {
        QFile f(path("mine.opus"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("keep me");
    }
    QString reopened;
    whenModal<QFileDialog>([&](QFileDialog *d) {
        d->selectNameFilter(opus);
        typeFileName(d, "mine");
        whenModal<QMessageBox>([&](QMessageBox *box) {
            whenModal<QFileDialog>([&](QFileDialog *again) {
                reopened = again->selectedFiles().value(0);
                again->reject();
            });
            box->button(QMessageBox::No)->click();
        });
        static_cast<QDialog *>(d)->accept(); // QFileDialog hides it
    });
    EXPECT_EQ(saveProcessedAs(nullptr, *p, m_dir.path()), QString());
    EXPECT_EQ(reopened, path("mine.opus"));
    QFile kept(path("mine.opus"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    kept.close();

    // "Yes" replaces it.
    whenModal<QFileDialog>([&](QFileDialog *d) {
        d->selectNameFilter(opus);
        typeFileName(d, "mine.opus");
        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        static_cast<QDialog *>(d)->accept(); // QFileDialog hides it
    });
    EXPECT_EQ(saveProcessedAs(nullptr, *p, m_dir.path()), path("mine.opus"));
    const Decoded replaced = readAudio(path("mine.opus"));
    EXPECT_NEAR(double(replaced.frames()) / replaced.rate, 1.25, 0.03);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
}

TEST_F(Save, SavePressedWhileLoadingWaitsForTheWholeFile)
{
    // Opus decodes slowly enough that the load is still running when the
    // save starts; the save then covers the whole file, not what had been
    // read by then.
    const int seconds = 40;
    streamtest::encodeOpus(path("long.opus").toStdString(),
                           stereo(testutil::sine(440.0, 48000, size_t(seconds * 48000), 0.4)), 2, 48000);
    Processor p(std::make_shared<SilentLogger>());
    p.setEngineFiner(false);
    p.open(path("long.opus"));
    const bool wasReading = p.getReadStatus() == Processor::Reading;
    ASSERT_TRUE(saveProcessedTo(nullptr, p, path("out.wav")));
    EXPECT_EQ(p.getReadStatus(), Processor::ReadComplete);
    EXPECT_EQ(readAudio(path("out.wav")).frames(), size_t(p.getTotalFrames()));
    if (!wasReading) std::printf("note: the load had finished before the save began\n");
}
