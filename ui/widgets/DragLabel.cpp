/*
 * Turns a left press followed by enough movement into a file drag. The press records its point,
 * moves are measured against it, and past the platform's drag distance startDrag hands the file's
 * URL to QDrag; a release before that cancels.
 */
#include "DragLabel.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace Korrin {

DragLabel::DragLabel(QWidget *parent)
    : QLabel(parent)
{
    setObjectName("dragLabel");
}

void DragLabel::setPath(const QString &path)
{
    m_path = path;
}

QMimeData *DragLabel::createMimeData(const QString &path)
{
    QMimeData *data = new QMimeData;
    data->setUrls({ QUrl::fromLocalFile(path) });
    return data;
}

void DragLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPoint = event->pos();
    }
    QLabel::mousePressEvent(event);
}

void DragLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) m_pressed = false;
    QLabel::mouseReleaseEvent(event);
}

void DragLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) || m_path.isEmpty()) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // Horizontal and vertical travel add up: 3 across and 4 down count as 7.
    if ((event->pos() - m_pressPoint).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // The drag runs its own event loop and swallows the release.
    m_pressed = false;
    startDrag(createMimeData(m_path));
}

void DragLabel::startDrag(QMimeData *data)
{
    QDrag *drag = new QDrag(this);
    // The drag owns the data from here on; Qt deletes the drag object when it is over.
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

}
