/*
 * Renders the selected frames to a file on a worker thread. The constructor fixes the range,
 * ratio, pitch and options, so later changes in the window do not reach a render in progress.
 * start launches run, which posts progress and fills the result fields; workerDone reads them
 * after the worker has returned and emits the outcome on this object's thread.
 */
#include "RenderTask.h"

#include "AudioDocument.h"
#include "Debug.h"
#include "LogAdapters.h"
#include "Processor.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>

namespace Vantor {

FrameRange currentFrameRange(const Processor &processor)
{
    const AudioDocument &doc = processor.getDocument();
    // One lock for the count and the length, as the reading thread may
    // append between two separate calls.
    int blocks = 0;
    int64_t total = 0;
    {
        std::lock_guard<std::mutex> guard(doc.mutex());
        blocks = doc.getBlockCountLocked();
        // Only the last block may be partly filled: three blocks of 1024 with 100 frames in the
        // last make 2148.
        total = blocks == 0 ? 0
                            : int64_t(blocks - 1) * doc.getBlockSize() + doc.getLastBlockFramesLocked();
    }
    const float rs = processor.getRangeStart(), re = processor.getRangeEnd();
    int start = 0, end = blocks;
    // Equal ends or a full 0 to 1 range mean the whole file. Otherwise both ends round down to
    // blocks: 0.25 to 0.75 of 10 blocks is 2 to 7.
    if (rs != re && (rs > 0.f || re < 1.f)) {
        start = std::max(0, int(std::floor(float(blocks) * rs)));
        end = std::min(blocks, int(std::floor(float(blocks) * re)));
        // A selection that falls within one block rounds to nothing and also becomes the whole
        // file.
        if (start >= end) {
            start = 0;
            end = blocks;
        }
    }
    FrameRange r;
    r.start = std::min(total, int64_t(start) * doc.getBlockSize());
    r.end = end == blocks ? total : std::min(total, int64_t(end) * doc.getBlockSize());
    return r;
}

RenderJob currentRenderJob(const Processor &processor)
{
    RenderJob job;
    job.timeRatio = processor.getTimeRatio();
    job.pitchScale = processor.getPitchScale();
    job.options = processor.getOptions(false);
    job.logger = std::make_shared<TessalyLogCallback>();
    return job;
}

QString writeFailureReason(const QString &outputPath)
{
    const QFileInfo info(outputPath);
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists()) return QObject::tr("the folder does not exist");
    if (!folder.isDir()) return QObject::tr("\"%1\" is not a folder").arg(folder.filePath());
    // Creating a file is the real test, as permission flags do not tell everything. The probe is
    // deleted when it goes out of scope.
    QTemporaryFile probe(QDir(folder.filePath()).filePath(".tessaly-write-check-XXXXXX"));
    if (!probe.open()) return probe.errorString();
    return QString();
}

RenderTask::RenderTask(const Processor &processor, QString outputPath, QObject *parent) :
    QObject(parent),
    m_document(processor.getDocument()),
    m_outputPath(std::move(outputPath)),
    m_range(currentFrameRange(processor)),
    m_job(currentRenderJob(processor))
{
}

RenderTask::~RenderTask()
{
    if (m_thread) {
        // The worker uses this object, so it must have returned before the members go. The flag
        // shortens the wait to the next progress call.
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

void RenderTask::start()
{
    // m_thread stays set after the work ends, so a task runs once.
    if (m_thread) return;
    m_running = true;
    Debug::log() << "RenderTask::start: frames " << (long long)m_range.start << " to "
                 << (long long)m_range.end << " into \"" << m_outputPath << "\"" << endl;
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName("Render");
    // QThread::finished arrives queued here once the worker has returned,
    // so nothing on this thread ever waits for it.
    connect(m_thread, &QThread::finished, this, &RenderTask::workerDone);
    m_thread->start(QThread::LowPriority);
}

void RenderTask::cancel()
{
    // Only raises the flag; the worker notices it at its next progress call, and the result still
    // arrives through finished.
    m_cancel = true;
}

void RenderTask::run()
{
    try {
        m_written = renderSection(m_document, m_range.start, m_range.end, m_job, m_outputPath,
                                  [this](double fraction) {
            // Rounds down, so 0.996 is still 99.
            const int percent = int(fraction * 100.0);
            // Only changes are posted, so a long file does not flood the
            // event queue; the functor runs on this object's thread.
            if (m_lastPercent.exchange(percent) != percent) {
                QMetaObject::invokeMethod(this, [this, percent] { emit progressChanged(percent); },
                                          Qt::QueuedConnection);
            }
            return !m_cancel.load();
        });
        m_ok = true;
    } catch (const RenderCancelled &) {
        m_cancelled = true;
    } catch (const std::exception &e) {
        // An exception leaving the thread function would end the program, so failures become text,
        // with the folder's problem added if one is found.
        m_error = QString::fromUtf8(e.what());
        const QString reason = writeFailureReason(m_outputPath);
        if (!reason.isEmpty()) m_error += ": " + reason;
    }
}

void RenderTask::workerDone()
{
    m_running = false;
    Debug::log() << "RenderTask: " << (m_ok ? "done, " : m_cancelled ? "cancelled, " : "failed, ")
                 << (long long)m_written << " frames" << (m_error.isEmpty() ? "" : ": ")
                 << m_error << endl;
    emit finished(m_ok, m_error, m_cancelled);
}

}
