/*
 * Lets the user choose a folder of audio files, an output folder, a format and the tempo lock, and
 * turns the choices into a BatchJob. The text fields are the only store of the two folders, while
 * the files found come from the last scan in setFolder(). Changes end in updateState(), which
 * refreshes the counts, the message and the Process button by way of getProblem(). runBatchFlow()
 * shows the dialog, checks once more and hands the job to the progress dialog.
 */
#include "BatchDialog.h"

#include "BatchProgressDialog.h"
#include "SaveFlow.h"
#include "Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

namespace Vantor {

namespace {

// One spelling per folder, whatever links or ".." lead to it.
QString folderKey(const QString &folder)
{
    const QFileInfo info(folder);
    // The canonical path is empty for a folder that does not exist, as a new output folder may
    // not; then the cleaned absolute path stands in, so "/a/b/../c" becomes "/a/c".
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}

BatchDialog::BatchDialog(const BatchRequest &request, QWidget *parent) :
    QDialog(parent),
    m_request(request)
{
    setObjectName("batchDialog");
    setWindowTitle(tr("Batch Processing"));

    auto *intro = new QLabel(tr("Every audio file of a folder is processed with the speed, "
                                "pitch and options now set in the main window."), this);
    intro->setWordWrap(true);

    m_folder = new QLineEdit(this);
    m_folder->setObjectName("batchFolder");
    auto *chooseFolder = new QPushButton(tr("Choose..."), this);
    chooseFolder->setObjectName("chooseFolder");

    m_foundLabel = new QLabel(this);
    m_foundLabel->setObjectName("batchFound");
    m_protectedLabel = new QLabel(this);
    m_protectedLabel->setObjectName("batchProtected");
    m_protectedLabel->setWordWrap(true);
    m_protectedLabel->setToolTip(tr("Files protected with a DRM mechanism cannot be decoded; "
                                    "they are left out."));

    m_tempoLock = new QCheckBox(
        tr("Tempo lock: bring every file to %1 bpm")
            .arg(QLocale().toString(request.targetTempo, 'f', 1)), this);
    m_tempoLock->setObjectName("tempoLock");
    m_tempoLock->setToolTip(tr("Each file starts from its own tempo: the one last chosen for it, "
                               "or else an estimate.\nWithout the lock every file changes "
                               "speed by the same proportion."));
    // Set before the toggled signal is connected, so the handler does not run on a half-built
    // dialog.
    m_tempoLock->setChecked(request.tempoLock);

    m_output = new QLineEdit(this);
    m_output->setObjectName("batchOutput");
    auto *chooseOutput = new QPushButton(tr("Choose..."), this);
    chooseOutput->setObjectName("chooseOutput");

    m_format = new QComboBox(this);
    m_format->setObjectName("batchFormat");
    // The second argument is the extension kept with the entry; setOutputExtension() looks it up
    // and getOutputExtension() returns it, so it must be lower case and untranslated.
    m_format->addItem(tr("WAV"), "wav");
    m_format->addItem(tr("Opus"), "opus");

    m_problemLabel = new QLabel(this);
    m_problemLabel->setObjectName("batchProblem");
    m_problemLabel->setWordWrap(true);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Process"));
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName("process");

    auto *layout = new QGridLayout(this);
    layout->addWidget(intro, 0, 0, 1, 3);
    layout->addWidget(new QLabel(tr("Folder: "), this), 1, 0);
    layout->addWidget(m_folder, 1, 1);
    layout->addWidget(chooseFolder, 1, 2);
    layout->addWidget(m_foundLabel, 2, 1, 1, 2);
    layout->addWidget(m_protectedLabel, 3, 1, 1, 2);
    layout->addWidget(m_tempoLock, 4, 1, 1, 2);
    layout->addWidget(new QLabel(tr("Save into: "), this), 5, 0);
    layout->addWidget(m_output, 5, 1);
    layout->addWidget(chooseOutput, 5, 2);
    layout->addWidget(new QLabel(tr("Format: "), this), 6, 0);
    layout->addWidget(m_format, 6, 1, 1, 2, Qt::AlignLeft);
    layout->addWidget(m_problemLabel, 7, 0, 1, 3);
    layout->addWidget(m_buttons, 8, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);

    connect(chooseFolder, &QPushButton::clicked, this, &BatchDialog::chooseFolder);
    connect(chooseOutput, &QPushButton::clicked, this, &BatchDialog::chooseOutputFolder);
    connect(m_folder, &QLineEdit::editingFinished, this, &BatchDialog::folderEdited);
    // textEdited fires for the user's typing but not for setText(), so filling in the default
    // folder does not count as the user's choice.
    connect(m_output, &QLineEdit::textEdited, this, &BatchDialog::outputEdited);
    // The default folder name tells the tempo or the speed change, so it is renewed with the lock,
    // unless the user has picked a folder.
    connect(m_tempoLock, &QCheckBox::toggled, this, [this]() {
        if (!m_outputChosen && !getFolder().isEmpty()) m_output->setText(defaultOutputFolder());
        updateState();
    });
    connect(m_format, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &BatchDialog::updateState);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Both branches end in updateState(), so the labels and the button are right before the dialog
    // is first shown.
    if (!request.startDirectory.isEmpty() && QFileInfo(request.startDirectory).isDir()) {
        setFolder(request.startDirectory);
    } else {
        updateState();
    }
}

// The order matters: getFolder() and defaultOutputFolder() read the text field, so it is set
// first, and updateState() needs the new scan result, so it comes last. An empty folder clears the
// scan and, unless the user chose one, the output folder.
void BatchDialog::setFolder(const QString &folder)
{
    m_folder->setText(folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder));
    m_scannedFolder = getFolder();
    m_found = m_scannedFolder.isEmpty() ? BatchFolder() : scanBatchFolder(m_scannedFolder);
    if (!m_outputChosen) m_output->setText(m_scannedFolder.isEmpty() ? QString() : defaultOutputFolder());
    updateState();
}

QString BatchDialog::getFolder() const
{
    const QString text = m_folder->text().trimmed();
    return text.isEmpty() ? QString() : QDir::fromNativeSeparators(text);
}

void BatchDialog::setOutputFolder(const QString &folder)
{
    // From here on a new folder or a change of the lock leaves the output alone; nothing in this
    // class's code sets the flag back.
    m_outputChosen = true;
    m_output->setText(QDir::toNativeSeparators(folder));
    updateState();
}

QString BatchDialog::getOutputFolder() const
{
    const QString text = m_output->text().trimmed();
    return text.isEmpty() ? QString() : QDir::fromNativeSeparators(text);
}

void BatchDialog::setTempoLock(bool on)
{
    // If this changes the box, the toggled handler renews the default folder and the state.
    m_tempoLock->setChecked(on);
}

bool BatchDialog::isTempoLocked() const
{
    return m_tempoLock->isChecked();
}

void BatchDialog::setOutputExtension(const QString &extension)
{
    const int index = m_format->findData(extension.toLower());
    // An extension that is not on offer gives -1 and leaves the format as it was.
    if (index >= 0) m_format->setCurrentIndex(index);
}

QString BatchDialog::getOutputExtension() const
{
    return m_format->currentData().toString();
}

// A new folder inside the one being processed: the scan never descends
// into it, and it says what was done.
QString BatchDialog::defaultOutputFolder() const
{
    // Uses at most five significant digits and no trailing zeros: a target of 120 gives "Processed
    // (120 bpm)", one of 101.337 gives "Processed (101.34 bpm)". The pitch follows after a comma
    // only if there is a text for it.
    QString change = isTempoLocked() ? QString::number(m_request.targetTempo, 'g', 5) + " bpm"
                                     : speedChangeText(m_request.timeRatio);
    const QString pitch = pitchChangeText(m_request.pitchScale);
    if (!pitch.isEmpty()) change += ", " + pitch;
    const QString name = tr("Processed") + " (" + change + ")";
    return QDir(getFolder()).filePath(name);
}

// Returns the first obstacle found, or an empty string if the job can run. The checks go from the
// source folder to the output, so the user is led through the fields in order.
QString BatchDialog::getProblem() const
{
    const QString folder = getFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return tr("Choose a folder of audio files.");
    if (m_found.inputs.isEmpty()) return tr("There is nothing in this folder to process.");
    const QString output = getOutputFolder();
    if (output.isEmpty()) return tr("Choose a folder to save into.");
    // Compares keys, not texts, so a link or a ".." cannot make the source folder look like a
    // different one.
    if (folderKey(output) == folderKey(folder)) {
        return tr("The results cannot be saved into the folder they come from: "
                  "choose another folder to save into.");
    }
    // An output folder that does not exist yet is no problem; only an existing file of that name
    // is.
    if (QFileInfo::exists(output) && !QFileInfo(output).isDir()) {
        return tr("\"%1\" is a file, not a folder.").arg(QDir::toNativeSeparators(output));
    }
    return QString();
}

// Takes the files from the last scan without looking at the disk again. The target tempo and the
// remembered tempos are filled in only under the tempo lock; otherwise the job carries just the
// time ratio.
BatchJob BatchDialog::getJob() const
{
    BatchJob job;
    job.inputs = m_found.inputs;
    job.protectedFiles = m_found.protectedFiles;
    job.outputFolder = getOutputFolder();
    job.adjustment.timeRatio = m_request.timeRatio;
    job.adjustment.pitchScale = m_request.pitchScale;
    job.adjustment.settings = m_request.settings;
    job.adjustment.outputExtension = getOutputExtension();
    if (isTempoLocked()) {
        job.adjustment.targetTempo = m_request.targetTempo;
        for (const QString &input : job.inputs) {
            float tempo = 0.f;
            // Files without a saved tempo get no entry, so a missing key means that none is known.
            if (Settings::hasSavedSourceTempo(input, tempo)) job.rememberedTempos[input] = tempo;
        }
    }
    return job;
}

void BatchDialog::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Choose a folder of audio files"), getFolder().isEmpty() ? m_request.startDirectory : getFolder(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Cancelling returns an empty string and keeps the present folder.
    if (!folder.isEmpty()) setFolder(folder);
}

void BatchDialog::chooseOutputFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Choose where to save the results"), getOutputFolder().isEmpty() ? getFolder() : getOutputFolder(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!folder.isEmpty()) setOutputFolder(folder);
}

void BatchDialog::folderEdited()
{
    // editingFinished also fires when the field merely loses focus; the comparison avoids scanning
    // the same folder again.
    if (getFolder() != m_scannedFolder) setFolder(getFolder());
}

void BatchDialog::outputEdited()
{
    // Any typing counts as a choice, even clearing the field.
    m_outputChosen = true;
    updateState();
}

void BatchDialog::updateState()
{
    const int found = m_found.inputs.size();
    const int protectedCount = m_found.protectedFiles.size();
    m_foundLabel->setText(tr(" %n supported audio file(s) found", nullptr, found));
    m_protectedLabel->setText(tr("Note: Also found %n DRM protected file(s)", nullptr, protectedCount));
    m_protectedLabel->setVisible(protectedCount > 0);

    QString problem = getProblem();
    // The button is decided before the note about replaced files goes into the same string, so
    // that note informs the user without blocking Process.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
    if (problem.isEmpty()) {
        int replaced = 0;
        // Works out the output names for the chosen folder and format and counts those that exist;
        // if two of three are there, the note says 2.
        for (const QString &output : batchOutputs(m_found.inputs, getOutputFolder(), getOutputExtension())) {
            if (QFileInfo::exists(output)) ++replaced;
        }
        if (replaced > 0) {
            problem = tr("Note: %n file(s) already in that folder will be replaced", nullptr, replaced);
        }
    }
    m_problemLabel->setText(problem);
}

void runBatchFlow(QWidget *parent, const BatchRequest &request)
{
    BatchDialog dialog(request, parent);
    // The problem is checked again after OK because the folders may have changed on disk while the
    // dialog was open.
    if (dialog.exec() != QDialog::Accepted || !dialog.getProblem().isEmpty()) return;
    BatchProgressDialog progress(dialog.getJob(), parent);
    // Must come before exec(), which returns only when the progress dialog is closed.
    progress.start();
    progress.exec();
}

}
