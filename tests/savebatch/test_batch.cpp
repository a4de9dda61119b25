#include "SaveBatchFixture.h"

#include "FullDisk.h"
#include "SignalAnalysis.h"

#include "Batch.h"
#include "BatchDialog.h"
#include "BatchProgressDialog.h"
#include "Settings.h"

#include "zmaudiostream/ProtectedFile.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>

using namespace Vantor;
using namespace sbtest;

namespace {

class Batch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(in()));
    }
    QString in() const { return m_dir.filePath("in"); }
    QString in(const QString &name) const { return m_dir.filePath("in/" + name); }
    QString out() const { return m_dir.filePath("out"); }

    void tone(const QString &name, double seconds, int rate = 22050, double freq = 440.0)
    {
        writeAudio(in(name), stereo(testutil::sine(freq, rate, size_t(seconds * rate), 0.4)), 2, rate);
    }
    void garbage(const QString &name)
    {
        QFile f(in(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'x'));
    }
    // A FairPlay-looking file; skips the test when AAC cannot be encoded.
    void protectedFile(const QString &name)
    {
        if (!makeMp4Audio(in(name), "drms")) GTEST_SKIP() << "no AAC encoder in this build";
    }

    static QString text(const QDialog &d, const char *label)
    {
        return d.findChild<QLabel *>(label)->text();
    }

    QTemporaryDir m_dir;
};

// Runs a prepared job to its end behind the progress dialog.
struct Outcome {
    std::vector<BatchResult> results;
    QString summary;
};
Outcome runJob(const BatchJob &job)
{
    BatchProgressDialog dialog(job);
    bool finished = false;
    QObject::connect(&dialog, &BatchProgressDialog::batchFinished, [&] { finished = true; });
    dialog.start();
    EXPECT_TRUE(waitFor([&] { return finished; }));
    return {dialog.getResults(), dialog.getSummary()};
}

}

TEST_F(Batch, ProtectedFilesAreRecognisedByTheirSampleEntry)
{
    const struct { const char *fourcc; bool isProtected; } cases[] = {
        {"mp4a", false}, {"drms", true}, {"drmi", true}, {"enca", true},
    };
    for (const auto &c : cases) {
        const QString file = in(QString("%1.m4a").arg(c.fourcc));
        if (!makeMp4Audio(file, c.fourcc)) GTEST_SKIP() << "no AAC encoder in this build";
        EXPECT_EQ(brindlewick::isProtectedAudioFile(file.toStdString()), c.isProtected) << c.fourcc;
    }

    tone("plain.wav", 0.5);
    garbage("junk.m4a");
    for (const char *name : {"plain.wav", "junk.m4a", "missing.m4a"}) {
        EXPECT_FALSE(brindlewick::isProtectedAudioFile(in(name).toStdString())) << name;
    }
}

TEST_F(Batch, DialogCountsSupportedAndProtectedFilesApart)
{
    tone("a.wav", 0.5);
    tone("b.wav", 0.5);
    if (!makeMp4Audio(in("clear.m4a"), "mp4a")) GTEST_SKIP() << "no AAC encoder in this build";
    protectedFile("locked.m4a");
    protectedFile("bought.m4p");
    QFile notes(in("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not audio");
    notes.close();

    BatchRequest request;
    request.startDirectory = in();
    BatchDialog dialog(request);
    EXPECT_EQ(text(dialog, "batchFound"), " 3 supported audio file(s) found");
    EXPECT_EQ(text(dialog, "batchProtected"), "Note: Also found 2 DRM protected file(s)");
    EXPECT_FALSE(dialog.findChild<QLabel *>("batchProtected")->isHidden());
    EXPECT_EQ(dialog.getFound().inputs, QStringList({in("a.wav"), in("b.wav"), in("clear.m4a")}));
    EXPECT_EQ(dialog.getFound().protectedFiles, QStringList({in("bought.m4p"), in("locked.m4a")}));
    EXPECT_TRUE(dialog.findChild<QPushButton *>("process")->isEnabled());
    // The job leaves them out too.
    EXPECT_EQ(dialog.getJob().inputs.size(), 3);

    const QString plain = m_dir.filePath("plain");
    QDir().mkpath(plain);
    writeAudio(plain + "/one.wav", stereo(testutil::sine(440.0, 22050, 1000, 0.4)), 2, 22050);
    dialog.setFolder(plain);
    EXPECT_EQ(text(dialog, "batchFound"), " 1 supported audio file(s) found");
    EXPECT_TRUE(dialog.findChild<QLabel *>("batchProtected")->isHidden());

    const QString empty = m_dir.filePath("empty");
    QDir().mkpath(empty);
    dialog.setFolder(empty);
    EXPECT_EQ(text(dialog, "batchFound"), " 0 supported audio file(s) found");
    EXPECT_FALSE(dialog.findChild<QPushButton *>("process")->isEnabled());
}

TEST_F(Batch, OutputsNeverReplaceInputs)
{
    tone("a.wav", 0.3);
    tone("b.wav", 0.3);
    BatchRequest request;
    request.startDirectory = in();
    BatchDialog dialog(request);
    auto *process = dialog.findChild<QPushButton *>("process");
    // The proposal is a new folder inside the input folder.
    EXPECT_EQ(QFileInfo(dialog.getOutputFolder()).absolutePath(), in());
    EXPECT_TRUE(process->isEnabled());

    QFile::link(in(), m_dir.filePath("alias"));
    for (const QString &same : {in(), in() + "/", in() + "/sub/..", m_dir.filePath("alias")}) {
        dialog.setOutputFolder(same);
        EXPECT_FALSE(process->isEnabled()) << same.toStdString();
        EXPECT_FALSE(dialog.getProblem().isEmpty()) << same.toStdString();
    }
    dialog.setOutputFolder(out());
    EXPECT_TRUE(process->isEnabled());

    // The core refuses on its own as well, leaving the inputs as they were.
    QFile original(in("a.wav"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    BatchAdjustment adjustment;
    adjustment.timeRatio = 1.5;
    const auto results = runBatch(batchInputs(in()), in(), adjustment, {}, {});
    ASSERT_EQ(results.size(), 2u);
    for (const auto &r : results) {
        EXPECT_TRUE(r.output.isEmpty());
        EXPECT_TRUE(r.error.contains("replace")) << r.error.toStdString();
    }
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);

    // Inputs that differ only in their extension get outputs of their own.
    EXPECT_EQ(batchOutputs({"/i/a.mp3", "/i/A.wav", "/i/b.wav"}, "/o", "wav"),
              QStringList({"/o/a (mp3).wav", "/o/A (wav).wav", "/o/b.wav"}));
}

TEST_F(Batch, TempoLockTakesTheRememberedTempoElseTheEstimate)
{
    // Clicks at 120 bpm in both; one file was last used at 100 bpm.
    const int rate = 44100;
    const auto beat = clicks(rate, 12.0, 120.0);
    writeAudio(in("remembered.wav"), beat, 2, rate);
    writeAudio(in("estimated.wav"), beat, 2, rate);
    Settings::saveSourceTempo(in("remembered.wav"), 100.f);
    const size_t frames = beat.size() / 2;

    BatchRequest request;
    request.timeRatio = 2.0; // the lock replaces it
    request.targetTempo = 120.0;
    request.tempoLock = true;
    request.startDirectory = in();
    BatchDialog dialog(request);
    dialog.setOutputFolder(out());
    ASSERT_TRUE(dialog.isTempoLocked());
    const BatchJob job = dialog.getJob();
    ASSERT_EQ(job.rememberedTempos.size(), 1u);

    const Outcome run = runJob(job);
    ASSERT_EQ(run.results.size(), 2u);
    const BatchResult &estimated = run.results[0], &remembered = run.results[1];
    ASSERT_TRUE(remembered.error.isEmpty()) << remembered.error.toStdString();
    EXPECT_EQ(remembered.sourceTempo, 100.0);
    EXPECT_EQ(readAudio(remembered.output).frames(), size_t(std::llround(frames * 100.0 / 120.0)));

    ASSERT_TRUE(estimated.error.isEmpty()) << estimated.error.toStdString();
    EXPECT_NEAR(estimated.sourceTempo, 120.0, 1.0);
    EXPECT_NEAR(double(readAudio(estimated.output).frames()) / double(frames), 1.0, 0.01);
}

TEST_F(Batch, WholeFlowSkipsProtectedAndListsTheFailedFile)
{
    tone("one.wav", 1.0, 22050);
    tone("two.wav", 2.0, 44100, 550.0);
    garbage("garbage.wav");
    protectedFile("locked.m4a");

    BatchRequest request;
    request.timeRatio = 1.5;
    request.pitchScale = std::pow(2.0, 3.0 / 12.0);
    request.startDirectory = in();

    QString found, processing, outputFolder, summary;
    std::vector<BatchResult> results;
    whenModal<BatchDialog>([&](BatchDialog *d) {
        found = d->findChild<QLabel *>("batchFound")->text();
        outputFolder = d->getOutputFolder();
        d->findChild<QPushButton *>("process")->click();
    });
    whenModal<BatchProgressDialog>([&](BatchProgressDialog *d) {
        processing = d->findChild<QLabel *>("batchProcessing")->text();
        auto close = [&, d] {
            summary = d->getSummary();
            results = d->getResults();
            d->findChild<QPushButton *>("close")->click();
        };
        if (d->isFinished()) close();
        else QObject::connect(d, &BatchProgressDialog::batchFinished, d, close);
    });
    runBatchFlow(nullptr, request);

    EXPECT_EQ(found, " 3 supported audio file(s) found");
    EXPECT_EQ(processing, "<qt>Processing 3 audio file(s)...</qt>");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(summary.contains("2 of 3 file(s) processed")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("1 DRM protected file(s) skipped")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("1 file(s) failed:")) << summary.toStdString();
    const QString failure = "garbage.wav: " + results[0].error;
    EXPECT_FALSE(results[0].error.isEmpty());
    EXPECT_TRUE(summary.contains(failure)) << summary.toStdString();
    EXPECT_FALSE(summary.contains("locked")) << summary.toStdString();

    // The others came through with the same speed and pitch change.
    const struct { const char *name; int rate; double seconds; double freq; } good[] = {
        {"one.wav", 22050, 1.0, 440.0}, {"two.wav", 44100, 2.0, 550.0},
    };
    for (const auto &g : good) {
        const Decoded d = readAudio(QDir(outputFolder).filePath(g.name));
        EXPECT_EQ(d.rate, g.rate) << g.name;
        EXPECT_EQ(d.frames(), size_t(std::llround(g.seconds * g.rate * 1.5))) << g.name;
        const auto left = d.left();
        EXPECT_NEAR(testutil::peakFrequency(left.data() + left.size() / 4, left.size() / 2, g.rate),
                    g.freq * std::pow(2.0, 3.0 / 12.0), g.freq * 0.01) << g.name;
    }
    EXPECT_EQ(entriesOf(outputFolder), QStringList({"one.wav", "two.wav"}));
}

TEST_F(Batch, CancelStopsAndLeavesOnlyCompleteFiles)
{
    for (int i = 0; i < 6; ++i) tone(QString("t%1.wav").arg(i), 15.0);
    BatchJob job;
    job.inputs = batchInputs(in());
    job.outputFolder = out();
    job.adjustment.timeRatio = 1.2;
    job.workers = 1;
    BatchProgressDialog dialog(job);
    bool finished = false;
    QObject::connect(&dialog, &BatchProgressDialog::batchFinished, [&] { finished = true; });
    dialog.start();
    auto *bar = dialog.findChild<QProgressBar *>("batchBar");
    ASSERT_TRUE(waitFor([&] { return bar->value() > 0 || finished; }));
    dialog.reject(); // Cancel: the dialog stays for the summary
    ASSERT_TRUE(waitFor([&] { return finished; }));

    int cancelled = 0;
    for (const auto &r : dialog.getResults()) {
        if (r.cancelled) {
            ++cancelled;
            EXPECT_TRUE(r.output.isEmpty());
        } else {
            EXPECT_EQ(readAudio(r.output).frames(), size_t(std::llround(15.0 * 22050 * 1.2)));
        }
    }
    EXPECT_GE(cancelled, 4);
    for (const QString &name : entriesOf(out())) EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    EXPECT_TRUE(dialog.getSummary().startsWith("Cancelled.")) << dialog.getSummary().toStdString();

    // A dialog destroyed mid-run (its parent window closing) stops its
    // workers before it goes.
    BatchJob again = job;
    again.outputFolder = m_dir.filePath("again");
    auto running = std::make_unique<BatchProgressDialog>(again);
    running->start();
    auto *againBar = running->findChild<QProgressBar *>("batchBar");
    ASSERT_TRUE(waitFor([&] { return againBar->value() > 0; }));
    running.reset();
    for (const QString &name : entriesOf(again.outputFolder)) {
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    }
}

TEST_F(Batch, FullDiskOrVanishingFolderFailsEachFileAndLeavesNothing)
{
    for (int i = 0; i < 4; ++i) tone(QString("t%1.wav").arg(i), 2.0);
    BatchAdjustment adjustment;
    adjustment.timeRatio = 1.25;

    // A full disk: every file fails with the writer's text, and an earlier
    // output of the same name stays as it was.
    testutil::FullDisk disk(16 * 1024);
    for (const QString &extension : {QString("wav"), QString("opus")}) {
        SCOPED_TRACE(extension.toStdString());
        adjustment.outputExtension = extension;
        QFile old(disk.filePath("t0." + extension));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier file");
        old.close();
        const QStringList before = entriesOf(disk.path());
        std::vector<BatchResult> results;
        {
            testutil::FullDisk::Limit limit(disk);
            results = runBatch(in(), disk.path(), adjustment, {}, {}, nullptr, 2);
        }
        ASSERT_EQ(results.size(), 4u);
        for (const BatchResult &r : results) {
            EXPECT_TRUE(r.output.isEmpty());
            EXPECT_TRUE(r.error.contains("Failed to write")) << r.error.toStdString();
        }
        EXPECT_EQ(entriesOf(disk.path()), before);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "an earlier file");
        old.close();
        old.remove();
    }

    // The output folder removed half-way through the second file: that one
    // and the rest fail, and nothing is written anywhere.
    adjustment.outputExtension = "wav";
    const QStringList inputsBefore = entriesOf(in());
    const auto results = runBatch(batchInputs(in()), out(), adjustment, {}, {}, nullptr, 1,
                                  [&](int index, double fraction) {
        if (index == 1 && fraction > 0.5) QDir(out()).removeRecursively();
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].error.isEmpty()) << results[0].error.toStdString();
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].output.isEmpty()) << i;
        EXPECT_FALSE(results[i].error.isEmpty()) << i;
    }
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_EQ(entriesOf(in()), inputsBefore);
}
