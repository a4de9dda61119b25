// The batch dialog: a folder of audio files, where the results go, the
// format, and whether every file is brought to the window's target tempo.
#pragma once

#include "Batch.h"
#include "StretcherOptions.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <map>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace Vantor {

// What the window hands over: its current adjustment and options.
struct BatchRequest
{
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    StretchSettings settings;
    double targetTempo = 120.0;
    bool tempoLock = false;
    QString startDirectory;
};

// Everything a batch run needs, settled on the GUI thread.
struct BatchJob
{
    QStringList inputs;
    QStringList protectedFiles;
    QString outputFolder;
    BatchAdjustment adjustment;
    // Source tempi remembered for inputs ("Last Source Tempo"), read here
    // so that the workers never touch the settings store.
    std::map<QString, double> rememberedTempos;
    int workers = 0; // 0: one per processor
};

class BatchDialog : public QDialog
{
    Q_OBJECT

public:
    // Starts on request.startDirectory when it is a folder.
    explicit BatchDialog(const BatchRequest &request, QWidget *parent = nullptr);

    // Scans the folder at once (the "found" texts follow) and, unless the
    // user has chosen one, proposes an output folder inside it.
    void setFolder(const QString &folder);
    QString getFolder() const;
    const BatchFolder &getFound() const { return m_found; }

    void setOutputFolder(const QString &folder);
    QString getOutputFolder() const;

    void setTempoLock(bool on);
    bool isTempoLocked() const;

    // "wav" or "opus".
    void setOutputExtension(const QString &extension);
    QString getOutputExtension() const;

    // Why the batch cannot start as set up (empty when it can); the
    // Process button is enabled exactly when this is empty.
    QString getProblem() const;

    // The job as set up; reads the remembered tempi when the lock is on.
    BatchJob getJob() const;

private slots:
    void chooseFolder();
    void chooseOutputFolder();
    void folderEdited();
    void outputEdited();
    void updateState();

private:
    QString defaultOutputFolder() const;

    BatchRequest m_request;
    BatchFolder m_found;
    QString m_scannedFolder;
    bool m_outputChosen = false;

    QLineEdit *m_folder = nullptr;
    QLabel *m_foundLabel = nullptr;
    QLabel *m_protectedLabel = nullptr;
    QCheckBox *m_tempoLock = nullptr;
    QLineEdit *m_output = nullptr;
    QComboBox *m_format = nullptr;
    QLabel *m_problemLabel = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

// The batch dialog, then the progress dialog; returns when the user closes
// the summary.
void runBatchFlow(QWidget *parent, const BatchRequest &request);

}
