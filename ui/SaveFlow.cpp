/*
 * Takes a save from the file dialog to the written file. saveProcessedAs proposes a name made from
 * the track, speed and pitch, settles the path and any overwriting with the user, then hands the
 * path to saveProcessedTo. That function runs a modal dialog whose event loop receives the signals
 * of a RenderTask. Its lambdas share the task and the outcome variables by reference, and the
 * outcome is judged once exec() has returned.
 */
#include "SaveFlow.h"

#include "Debug.h"
#include "MessageBoxes.h"
#include "Processor.h"
#include "RenderTask.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

namespace Vantor {

namespace {

// The context must equal the one in the QT_TRANSLATE_NOOP lines below, since a translation is
// looked up by context and text together.
QString tr(const char *text)
{
    return QCoreApplication::translate("Vantor::SaveFlow", text);
}

// Up to two decimals, without trailing zeros, in the C locale: file names
// should not depend on the user's number format.
QString shortNumber(double x)
{
    // Two fixed decimals guarantee a point, so stripping zeros stops there: 100 goes "100.00",
    // "100.", "100".
    QString s = QString::number(std::round(x * 100.0) / 100.0, 'f', 2);
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
    // A tiny negative value such as -0.004 rounds to negative zero; pitchChangeText relies on a
    // plain "0" to recognise no change.
    return s == "-0" ? QString("0") : s;
}

// The progress dialog: Cancel (or closing it) asks the owner to stop
// instead of closing, since the file is complete or gone only when the
// worker says so.
class SaveProgressDialog : public QDialog
{
public:
    using QDialog::QDialog;
    std::function<void()> onCancel;
    // Cancel and closing the window both arrive here. The base reject() is not called, so the
    // dialog ends only through a direct done(), which bypasses this override.
    void reject() override
    {
        if (onCancel) onCancel();
    }
};

// Only marked for translation here. Each use goes through tr(), so the filter the dialog returns
// can be compared with tr(opusFilter).
const char *const wavFilter = QT_TRANSLATE_NOOP("Vantor::SaveFlow", "WAV audio files (*.wav)");
const char *const opusFilter = QT_TRANSLATE_NOOP("Vantor::SaveFlow", "Opus audio files (*.opus)");

}

QString defaultSaveName(const QString &trackName, double timeRatio, double pitchScale)
{
    QString name;
    // "Side A/B" at ratio 1.25 and scale 1 ends as "Side A-B (80%)". Control characters are
    // replaced too.
    for (const QChar c : trackName.trimmed()) {
        const bool bad = c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c);
        name += bad ? QChar('-') : c;
    }
    if (name.isEmpty()) name = tr("Processed");

    QString change = speedChangeText(timeRatio);
    const QString pitch = pitchChangeText(pitchScale);
    if (!pitch.isEmpty()) change += ", " + pitch;
    return name + " (" + change + ")";
}

QString speedChangeText(double timeRatio)
{
    // The ratio stretches the duration, so speed is its inverse: 1.25 gives 80%. Zero or less
    // reads as unchanged speed.
    return shortNumber(timeRatio > 0.0 ? 100.0 / timeRatio : 100.0) + "%";
}

QString pitchChangeText(double pitchScale)
{
    // Doubling the scale is twelve semitones up, so 0.5 gives -12 and 1 gives 0. Zero or less has
    // no logarithm and counts as unchanged.
    const double semitones = pitchScale > 0.0 ? 12.0 * std::log2(pitchScale) : 0.0;
    const QString text = shortNumber(semitones);
    // Tested on the rounded text, so a shift too small for two decimals is left out instead of
    // appearing as "+0".
    if (text == "0") return QString();
    return semitones > 0.0 ? "+" + text : text;
}

QString withAudioExtension(const QString &path, const QString &formatExtension)
{
    // Case is ignored for the test but kept in the path: "take.WAV" stays, while "take.mp3" with
    // format "wav" becomes "take.mp3.wav".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "wav" || suffix == "opus") return path;
    return path + "." + formatExtension;
}

bool saveProcessedTo(QWidget *parent, Processor &processor, const QString &path)
{
    SaveProgressDialog dialog(parent);
    dialog.setObjectName("saveProgress");
    dialog.setWindowTitle(tr("Saving"));
    dialog.setModal(true);
    auto *label = new QLabel(&dialog);
    auto *bar = new QProgressBar(&dialog);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const QString saving = tr("Saving \"%1\"...").arg(QFileInfo(path).fileName());

    // Null until startRender makes one; the cancel handler uses this to tell waiting from
    // rendering.
    std::unique_ptr<RenderTask> task;
    bool ok = false;
    bool cancelled = false;
    QString error;

    auto startRender = [&]() {
        const FrameRange range = currentFrameRange(processor);
        if (range.end <= range.start) {
            // cancelled stays false, so this text is shown as a failure after exec() returns.
            error = tr("There is no audio to save.");
            dialog.done(QDialog::Rejected);
            return;
        }
        label->setText(saving);
        bar->setRange(0, 100);
        bar->setValue(0);
        task = std::make_unique<RenderTask>(processor, path);
        // Both signals are connected before start(), so no progress and no end can be missed.
        QObject::connect(task.get(), &RenderTask::progressChanged, bar, &QProgressBar::setValue);
        QObject::connect(task.get(), &RenderTask::finished, &dialog,
                         [&](bool taskOk, QString taskError, bool taskCancelled) {
            // The task's own verdict counts, not the click on Cancel, which is only a request.
            ok = taskOk;
            error = taskError;
            cancelled = taskCancelled;
            dialog.done(ok ? QDialog::Accepted : QDialog::Rejected);
        });
        task->start();
    };

    // The range is a proportion of what is loaded, so a save pressed during
    // loading waits for the rest rather than cutting the file short.
    QTimer loadPoll;
    loadPoll.setInterval(100);
    QObject::connect(&loadPoll, &QTimer::timeout, &dialog, [&]() {
        if (processor.getReadStatus() == Processor::Reading) return;
        // Stopped first, or the next tick would start a second render.
        loadPoll.stop();
        startRender();
    });

    dialog.onCancel = [&]() {
        if (task && task->isRunning()) {
            label->setText(tr("Cancelling..."));
            // The dialog stays open here; the finished handler closes it when the worker has
            // stopped.
            task->cancel();
        } else if (!task) {
            // Nothing has been rendered yet, so no finished() will come and the dialog must be
            // ended here.
            loadPoll.stop();
            cancelled = true;
            dialog.done(QDialog::Rejected);
        }
    };

    if (processor.getReadStatus() == Processor::Reading) {
        label->setText(tr("Waiting for the file to finish loading..."));
        // An empty range makes the bar a busy indicator; startRender puts it back to 0 to 100.
        bar->setRange(0, 0);
        loadPoll.start();
    } else {
        // Started from inside the dialog's event loop, so that even a
        // failure before any rendering ends a dialog that is running.
        QTimer::singleShot(0, &dialog, startRender);
    }
    dialog.exec();

    // A cancel is the user's own choice and gets no message.
    if (!ok && !cancelled) {
        showCriticalMessage(parent, tr("Failed to save file"), error);
    }
    Debug::log() << "saveProcessedTo: \"" << path << "\": "
                 << (ok ? "saved" : cancelled ? "cancelled" : "failed") << endl;
    return ok;
}

QString saveProcessedAs(QWidget *parent, Processor &processor, const QString &startDirectory)
{
    QString name = defaultSaveName(processor.getTrackName(), processor.getTimeRatio(),
                                   processor.getPitchScale()) + ".wav";
    QString directory = startDirectory;
    QString filter = tr(wavFilter);
    for (;;) {
        QFileDialog dialog(parent, tr("Save processed audio"), directory);
        dialog.setObjectName("saveDialog");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt's own dialog, so tests can drive it. No default suffix and no
        // overwrite question here: the extension follows the chosen filter
        // (withAudioExtension), and only then is the name final.
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
        dialog.setNameFilters({tr(wavFilter), tr(opusFilter)});
        dialog.selectNameFilter(filter);
        dialog.selectFile(name);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();

        filter = dialog.selectedNameFilter();
        const QString path = withAudioExtension(dialog.selectedFiles().first(),
                                                filter == tr(opusFilter) ? "opus" : "wav");
        if (QFileInfo::exists(path)) {
            const auto answer = QMessageBox::question(
                parent, tr("File exists"),
                tr("The file \"%1\" already exists.\nDo you want to replace it?")
                    .arg(QFileInfo(path).fileName()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                // Go round again with the refused name and its folder filled in, so the user can
                // edit it; the chosen filter is kept as well.
                directory = QFileInfo(path).absolutePath();
                name = QFileInfo(path).fileName();
                continue;
            }
        }
        return saveProcessedTo(parent, processor, path) ? path : QString();
    }
}

}
