#include "DraggableProgressBar.h"

#include "Debug.h"

#include <QMouseEvent>

#include <algorithm>

namespace Korrin {

namespace {
const int startInset = 4;
const int lengthInset = 7;
}

DraggableProgressBar::DraggableProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setObjectName("draggableProgressBar");
}

void DraggableProgressBar::setOverrideText(const QString &text)
{
    m_overrideText = text;
    update();
}

QString DraggableProgressBar::text() const
{
    if (!m_overrideText.isEmpty()) return m_overrideText;
    return QProgressBar::text();
}

float DraggableProgressBar::proportionForX(int x) const
{
    const int length = width() - lengthInset;
    if (length <= 0) return 0.f;
    const int offset = std::max(0, x - startInset);
    return std::min(1.f, float(offset) / float(length));
}

int DraggableProgressBar::xForProportion(float proportion) const
{
    return int((width() - lengthInset) * proportion + startInset);
}

void DraggableProgressBar::report(const char *what, QMouseEvent *event)
{
    if (isBusy()) return;
    Vantor::Debug::log() << "DraggableProgressBar::" << what << " at " << event->pos().x() << Vantor::endl;
    emit pressed(proportionForX(event->pos().x()));
}

void DraggableProgressBar::mousePressEvent(QMouseEvent *event)
{
    report("mousePressEvent", event);
}

void DraggableProgressBar::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton) return;
    report("mouseMoveEvent", event);
}

void DraggableProgressBar::mouseReleaseEvent(QMouseEvent *event)
{
    report("mouseReleaseEvent", event);
}

void DraggableProgressBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    report("mouseDoubleClickEvent", event);
}

}
