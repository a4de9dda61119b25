#include "BatchProgressDialog.h"

#include "AudioDocument.h"
#include "Debug.h"
#include "TempoEstimation.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

namespace Vantor {

BatchProgressDialog::BatchProgressDialog(const BatchJob &job, QWidget *parent) :
    QDialog(parent),
    m_job(job),
    m_lastPercent(new std::atomic<int>[size_t(job.inputs.size())]),
    m_percent(size_t(job.inputs.size()), 0)
{
    for (int i = 0; i < job.inputs.size(); ++i) m_lastPercent[size_t(i)] = -1;

    setObjectName("batchProgress");
    setWindowTitle(tr("Batch Processing"));
    setModal(true);

    m_label = new QLabel(tr("<qt>Processing %n audio file(s)...</qt>", nullptr, job.inputs.size()), this);
    m_label->setObjectName("batchProcessing");
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("batchBar");
    m_bar->setRange(0, std::max(1, int(job.inputs.size())) * 100);
    m_bar->setValue(0);

    m_files = new QTreeWidget(this);
    m_files->setObjectName("batchFiles");
    m_files->setColumnCount(2);
    m_files->setHeaderLabels({tr("File"), tr("Status")});
    m_files->setRootIsDecorated(false);
    m_files->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    for (const QString &input : job.inputs) {
        new QTreeWidgetItem(m_files, {QFileInfo(input).fileName(), tr("Waiting")});
    }
    for (const QString &file : job.protectedFiles) {
        new QTreeWidgetItem(m_files, {QFileInfo(file).fileName(), tr("Skipped: DRM protected")});
    }

    m_summary = new QLabel(this);
    m_summary->setObjectName("batchSummary");
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->hide();
    m_failures = new QPlainTextEdit(this);
    m_failures->setObjectName("batchFailures");
    m_failures->setReadOnly(true);
    m_failures->hide();

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    connect(m_buttons, &QDialogButtonBox::rejected, this, &BatchProgressDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addWidget(m_files, 1);
    layout->addWidget(m_summary);
    layout->addWidget(m_failures);
    layout->addWidget(m_buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
}

BatchProgressDialog::~BatchProgressDialog()
{
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

void BatchProgressDialog::start()
{
    if (m_thread || m_finished) return;
    m_running = true;
    Debug::log() << "BatchProgressDialog::start: " << int(m_job.inputs.size()) << " files into \""
                 << m_job.outputFolder << "\"" << endl;
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName("Batch");
    // Arrives queued once run() has returned: the GUI thread never waits.
    connect(m_thread, &QThread::finished, this, &BatchProgressDialog::workerDone);
    m_thread->start(QThread::LowPriority);
}

void BatchProgressDialog::cancel()
{
    if (!m_running) return;
    m_cancel = true;
    m_label->setText(tr("Cancelling..."));
    m_buttons->setEnabled(false);
}

void BatchProgressDialog::reject()
{
    if (m_running) {
        cancel();
    } else {
        QDialog::reject();
    }
}

// Worker thread: everything it touches is either its own, read-only while
// it runs (m_job), or atomic; results reach the dialog by queued calls.
void BatchProgressDialog::run()
{
    const std::map<QString, double> &remembered = m_job.rememberedTempos;
    const SourceTempoFunction sourceTempo = [&remembered](const QString &path, const DocumentLoader &document)
        -> std::optional<double> {
        const auto i = remembered.find(path);
        if (i != remembered.end()) return i->second;
        return estimateSourceTempo(document());
    };
    m_workerResults = runBatch(
        m_job.inputs, m_job.outputFolder, m_job.adjustment, sourceTempo,
        [this](const BatchResult &result, int, int) {
            QMetaObject::invokeMethod(this, [this, result] { fileFinished(result); },
                                      Qt::QueuedConnection);
        },
        &m_cancel, m_job.workers,
        [this](int index, double fraction) {
            const int percent = int(fraction * 100.0);
            if (m_lastPercent[size_t(index)].exchange(percent) != percent) {
                QMetaObject::invokeMethod(this, [this, index, percent] { fileProgress(index, percent); },
                                          Qt::QueuedConnection);
            }
        });
}

void BatchProgressDialog::fileProgress(int index, int percent)
{
    if (index < 0 || size_t(index) >= m_percent.size() || m_percent[size_t(index)] >= 100) return;
    m_percent[size_t(index)] = percent;
    m_files->topLevelItem(index)->setText(1, tr("%1%").arg(percent));
    updateOverall();
}

void BatchProgressDialog::fileFinished(BatchResult result)
{
    const int index = m_job.inputs.indexOf(result.input);
    if (index < 0) return;
    m_percent[size_t(index)] = 100;
    QString status;
    if (result.error.isEmpty()) {
        status = result.sourceTempo > 0.0
            ? tr("Done (from %1 bpm)").arg(QLocale().toString(result.sourceTempo, 'f', 1))
            : tr("Done");
    } else if (result.cancelled) {
        status = tr("Cancelled");
    } else {
        status = tr("Failed: %1").arg(result.error);
    }
    m_files->topLevelItem(index)->setText(1, status);
    updateOverall();
}

void BatchProgressDialog::updateOverall()
{
    int sum = 0;
    for (int p : m_percent) sum += p;
    m_bar->setValue(sum);
}

void BatchProgressDialog::workerDone()
{
    m_running = false;
    m_finished = true;
    m_results = std::move(m_workerResults);

    int done = 0;
    QStringList failures;
    for (size_t i = 0; i < m_results.size(); ++i) {
        const BatchResult &r = m_results[i];
        if (r.error.isEmpty()) {
            ++done;
        } else if (!r.cancelled) {
            failures << QFileInfo(r.input).fileName() + ": " + r.error;
        }
        if (r.cancelled && m_percent[i] < 100) {
            m_files->topLevelItem(int(i))->setText(1, tr("Cancelled"));
        }
    }
    const int total = int(m_results.size());
    QString summary = m_cancel ? tr("Cancelled. %1 of %n file(s) processed.", nullptr, total).arg(done)
                               : tr("%1 of %n file(s) processed.", nullptr, total).arg(done);
    if (done > 0) {
        summary += " " + tr("The results are in \"%1\".").arg(QDir::toNativeSeparators(m_job.outputFolder));
    }
    if (!m_job.protectedFiles.isEmpty()) {
        summary += "\n" + tr("%n DRM protected file(s) skipped.", nullptr, m_job.protectedFiles.size());
    }
    if (!failures.isEmpty()) {
        summary += "\n" + tr("%n file(s) failed:", nullptr, failures.size());
        m_failures->setPlainText(failures.join('\n'));
        m_failures->show();
    }
    m_summary->setText(summary);
    m_summary->show();
    m_label->setText(m_cancel ? tr("Batch processing cancelled") : tr("Batch processing complete"));
    m_bar->setValue(m_bar->maximum());

    m_buttons->setStandardButtons(QDialogButtonBox::Close);
    m_buttons->button(QDialogButtonBox::Close)->setObjectName("close");
    m_buttons->setEnabled(true);

    Debug::log() << "BatchProgressDialog: " << done << " of " << total << " processed, "
                 << int(failures.size()) << " failed" << (m_cancel ? ", cancelled" : "") << endl;
    for (const QString &f : failures) Debug::log() << "BatchProgressDialog: failed: " << f << endl;
    emit batchFinished();
}

QString BatchProgressDialog::getSummary() const
{
    QString text = m_summary->text();
    if (!m_failures->toPlainText().isEmpty()) text += "\n" + m_failures->toPlainText();
    return text;
}

}
