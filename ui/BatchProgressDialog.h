// The batch progress dialog: the batch runs on a worker thread (which runs
// the files on its own workers); the dialog follows each file's progress by
// queued calls, offers Cancel, and ends with a summary that names every
// file that failed and why.
#pragma once

#include "Batch.h"
#include "BatchDialog.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QThread;
class QTreeWidget;

namespace Vantor {

class BatchProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BatchProgressDialog(const BatchJob &job, QWidget *parent = nullptr);
    // Cancels a batch still running and waits for its workers to stop
    // (each within one chunk of audio).
    ~BatchProgressDialog() override;

    void start();
    void cancel();
    bool isRunning() const { return m_running; }
    bool isFinished() const { return m_finished; }

    // After batchFinished(): one result per input, in order.
    const std::vector<BatchResult> &getResults() const { return m_results; }
    // The summary shown at the end: counts, then each failed file and why.
    QString getSummary() const;

    // While running, Cancel (or closing) cancels; afterwards it closes.
    void reject() override;

signals:
    void batchFinished();

private:
    void run();
    void fileProgress(int index, int percent);
    void fileFinished(BatchResult result);
    void workerDone();
    void updateOverall();

    BatchJob m_job;
    std::vector<BatchResult> m_results;
    std::vector<BatchResult> m_workerResults; // the worker's, taken when done
    std::unique_ptr<std::atomic<int>[]> m_lastPercent;
    std::vector<int> m_percent;
    std::atomic<bool> m_cancel{false};
    QThread *m_thread = nullptr;
    bool m_running = false;
    bool m_finished = false;

    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    QTreeWidget *m_files = nullptr;
    QLabel *m_summary = nullptr;
    QPlainTextEdit *m_failures = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

}
