// Renders the Processor's current section to a file on a worker thread, for
// Save As and drag export: the window stays responsive and hears of the
// progress and the end through queued signals.
#pragma once

#include "Render.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QThread;

namespace Vantor {

class AudioDocument;
class Processor;

// The frames of the Processor's range, [start, end), as playback takes it:
// range proportions of the loaded blocks, rounded down to a block, the
// whole recording when the range is empty or covers it all.
struct FrameRange
{
    int64_t start = 0;
    int64_t end = 0;
};
FrameRange currentFrameRange(const Processor &processor);

// The render job of the Processor's current settings (offline options).
RenderJob currentRenderJob(const Processor &processor);

class RenderTask : public QObject
{
    Q_OBJECT

public:
    // Takes the document, the range and the job from the Processor now:
    // later changes of its settings do not reach a task. What is rendered
    // is the range of what was loaded at this moment. The Processor, and
    // its recording, must outlive the task: cancel and destroy a task
    // before opening another file.
    RenderTask(const Processor &processor, QString outputPath, QObject *parent = nullptr);
    // Cancels a render still running and waits for the worker to stop
    // (within one chunk of audio).
    ~RenderTask() override;

    void start();
    void cancel();
    // From start() until finished() has been emitted.
    bool isRunning() const { return m_running; }

    QString getOutputPath() const { return m_outputPath; }
    FrameRange getFrameRange() const { return m_range; }
    int64_t getFramesWritten() const { return m_written; }

signals:
    void progressChanged(int percent);                 // queued to the GUI thread
    void finished(bool ok, QString error, bool cancelled);

private:
    void run();
    void workerDone();

    const AudioDocument &m_document;
    const QString m_outputPath;
    const FrameRange m_range;
    const RenderJob m_job;

    QThread *m_thread = nullptr;
    bool m_running = false;
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_lastPercent{-1};

    // Written by the worker, read once it has finished.
    bool m_ok = false;
    bool m_cancelled = false;
    QString m_error;
    int64_t m_written = 0;
};

// Why writing into the folder of `outputPath` fails ("Permission denied",
// "the folder does not exist"), or empty when it looks writable. The
// stream exceptions name the file but not the cause.
QString writeFailureReason(const QString &outputPath);

}
