// Files dropped on the window, the recent-files list, and exporting the
// processed section by dragging it out of the window.
#include "Interface.h"

#include "MessageBoxes.h"
#include "RecentFiles.h"
#include "RenderTask.h"
#include "SaveFlow.h"
#include "Settings.h"

#include "DragLabel.h"
#include "NaiveSvgButton.h"
#include "TransportIcons.h"

#include "Debug.h"
#include "Processor.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace Vantor {

namespace {
// The macro only marks the text for translation; the tr() call in setDragButtonIdle looks it up at
// run time. The context given here has to match the class's own, or the lookup finds nothing.
const char *const dragToolTip = QT_TRANSLATE_NOOP("Vantor::Interface",
    "Drag output:\nClick to create a file ready to drag-and-drop out of this program");
}

// Qt delivers a drop only if the drag was accepted here, so the formats tested must stay in step
// with those in dropEvent.
void Interface::dragEnterEvent(QDragEnterEvent *e)
{
    Debug::log() << "dragEnterEvent: format: " << e->mimeData()->formats().join(",")
                 << ", possibleActions: " << int(e->possibleActions())
                 << ", proposedAction: " << int(e->proposedAction()) << endl;
    if (e->mimeData()->hasFormat("text/uri-list") || e->mimeData()->hasFormat("text/plain")) {
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

void Interface::dropEvent(QDropEvent *e)
{
    const QMimeData *data = e->mimeData();
    Debug::log() << "dropEvent: text: \"" << data->text() << "\"" << endl;
    if (!data->hasFormat("text/uri-list") && !data->hasFormat("text/plain")) return;
    e->acceptProposedAction();

    // A URI list takes precedence when both formats are present. Plain text is passed to open()
    // whole, as a single name.
    if (!data->hasFormat("text/uri-list")) {
        const QString text = data->text();
        if (!text.isEmpty()) open(text);
        return;
    }
    const QString uriList = QString::fromUtf8(data->data("text/uri-list"));
    Debug::log() << "accepting... data is \"" << uriList << "\"" << endl;
    // Splitting on runs of CR and LF and skipping empty parts means that "a\r\nb\r\n" gives two
    // lines, with no blank one at the end.
    const QStringList lines = uriList.split(QRegularExpression("[\\r\\n]+"), Qt::SkipEmptyParts);
    // Only the first file of a multi-file drop opens.
    if (!lines.isEmpty()) open(lines.first());
}

void Interface::recentFilesChanged()
{
    // The window keeps no recent-files menu of its own; the list serves
    // openMostRecent().
}

// The file to open is carried in the action's object name, not its visible text. A call that does
// not come from a QAction's signal does nothing.
void Interface::recentFileActivated()
{
    if (QAction *action = qobject_cast<QAction *>(sender())) open(action->objectName());
}

// Removes every clicked connection to this window before adding its own, so repeated calls do not
// stack up and one click cannot both start and cancel an export.
void Interface::setDragButtonIdle()
{
    disconnect(m_dragButton, &QPushButton::clicked, this, nullptr);
    connect(m_dragButton, &QPushButton::clicked, this, &Interface::dragClicked);
    m_dragButton->setToolTip(tr(dragToolTip));
}

// Drops the previous export, starts a render into the temporary folder, and turns the button into
// a cancel button while the task runs.
void Interface::dragClicked()
{
    if (!m_dragButton->isEnabled()) return;
    clearDragExport();
    // The folder is made on the first export and reused afterwards; QTemporaryDir deletes it with
    // its contents when it is destroyed. An invalid one is reset so that the next click tries
    // again.
    if (!m_dragFolder) {
        m_dragFolder = std::make_unique<QTemporaryDir>();
        if (!m_dragFolder->isValid()) {
            Debug::log() << "WARNING: Interface::dragClicked: No temporary folder: "
                         << m_dragFolder->errorString() << endl;
            m_dragFolder.reset();
            return;
        }
    }
    // Named as Save As would name it: the drop target keeps this name.
    m_dragExportPath = m_dragFolder->filePath(
        defaultSaveName(m_processor.getTrackName(), m_processor.getTimeRatio(),
                        m_processor.getPitchScale()) + ".wav");

    m_dragCancelRequested = false;
    m_dragTask = new RenderTask(m_processor, m_dragExportPath, this);
    connect(m_dragTask, &RenderTask::progressChanged, m_dragProgress, &QProgressBar::setValue);
    connect(m_dragTask, &RenderTask::finished, this, &Interface::dragExportFinished);
    m_dragProgress->setRange(0, 100);
    m_dragProgress->setValue(0);
    m_dragProgress->show();
    m_dragLabel->hide();

    disconnect(m_dragButton, &QPushButton::clicked, this, nullptr);
    connect(m_dragButton, &QPushButton::clicked, this, &Interface::dragExportCancelled);
    m_dragButton->setToolTip(tr("Click to cancel"));
    m_dragTask->start();
}

void Interface::dragExportFinished(bool ok, QString error, bool cancelled)
{
    RenderTask *task = m_dragTask;
    m_dragTask = nullptr;
    // Deletion is deferred because the task may still be in the middle of emitting the signal that
    // led here.
    if (task) task->deleteLater();
    m_dragProgress->hide();
    m_dragLabel->show();
    setDragButtonIdle();
    // The request flag also discards a render that completed before the cancel reached it. The
    // message appears only when the task reports neither success nor cancellation.
    if (!ok || cancelled || m_dragCancelRequested) {
        if (!ok && !cancelled) {
            Debug::log() << "WARNING: Interface::dragExportFinished: " << error << endl;
            // A full disk must not look like a click that did nothing.
            showCriticalMessage(this, tr("Failed to save file"), error);
        }
        QFile::remove(m_dragExportPath);
        m_dragExportPath.clear();
        return;
    }
    m_dragLabel->setPath(m_dragExportPath);
    m_dragLabel->setText(tr("Drag file from here"));
}

// Puts the button, progress bar and label back at once, without waiting for the task's finished
// signal.
void Interface::dragExportCancelled()
{
    m_dragCancelRequested = true;
    if (m_dragTask) m_dragTask->cancel();
    setDragButtonIdle();
    Korrin::Symbol drag = Korrin::dragSymbol();
    for (Korrin::PathElement &e : drag.elements) e.strokeWidth = 2.66f;
    m_dragButton->setDrawing(drag.elements, drag.viewRect);
    m_dragProgress->hide();
    m_dragLabel->show();
}

void Interface::clearDragExport()
{
    // A finished export no longer matches what the window shows: never let
    // a stale one be dragged out.
    if (m_dragTask) {
        m_dragCancelRequested = true;
        m_dragTask->cancel();
    }
    // An empty label path means there is no finished export. The path is cleared along with the
    // file so that the label cannot offer something already deleted.
    if (!m_dragLabel->path().isEmpty()) {
        QFile::remove(m_dragLabel->path());
        m_dragLabel->setPath(QString());
    }
    m_dragLabel->clear();
}

// Ends an export outright, where clearDragExport only asks a running task to cancel. The widgets
// are put back here, as a deleted task cannot be counted on to report that it finished.
void Interface::stopDragExport()
{
    // The task renders from the open recording, which opening a file frees.
    if (m_dragTask) {
        delete m_dragTask;
        // Must be null before clearDragExport runs, which would otherwise call cancel() on a
        // deleted task.
        m_dragTask = nullptr;
        m_dragProgress->hide();
        m_dragLabel->show();
        setDragButtonIdle();
    }
    clearDragExport();
    // The label knows a path only after a successful render, so a partly written file is reachable
    // only through this member. If the file has already been removed, the second removal just
    // returns false.
    if (!m_dragExportPath.isEmpty()) {
        QFile::remove(m_dragExportPath);
        m_dragExportPath.clear();
    }
}

}
