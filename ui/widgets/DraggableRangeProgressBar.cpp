/*
 * Adds two range handles to the position bar and decides at each press what the drag moves: the
 * start, the end or the position. The choice is kept in m_dragMode; while it is set, moves go to
 * dragTo, which emits a preview signal, and the release runs dragTo once more, clears the mode and
 * emits endPreview ahead of any committing signal. The mouse handlers replace those of the base
 * class without calling them, so pressed is not emitted here. Moves with no button held drive the
 * hover state that paintEvent passes to drawHandle.
 */
#include "DraggableRangeProgressBar.h"

#include "Units.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Korrin {

namespace {

// In grab distance units.
const double grabUnits = 6;
const double handlePenUnits = 2;

// Where both handles are under the mouse, the ends of the bar decide:
// near the left edge only the end handle can move away to the right, near
// the right edge only the start handle to the left.
const double edgeFraction = 0.05;

float clampedProportion(float p)
{
    return std::max(0.f, std::min(1.f, p));
}

}

DraggableRangeProgressBar::DraggableRangeProgressBar(QWidget *parent)
    : DraggableProgressBar(parent)
{
    setObjectName("draggableRangeProgressBar");
    // Hovering needs move events while no button is down.
    setMouseTracking(true);
}

int DraggableRangeProgressBar::grabDistance() const
{
    return units(grabUnits);
}

void DraggableRangeProgressBar::setHandleColour(QColor colour)
{
    m_handleColour = colour;
    update();
}

bool DraggableRangeProgressBar::isNear(int x, float proportion) const
{
    // Strictly less: at a grab distance of 6, 5 pixels away is near and 6 is not.
    return std::abs(x - xForProportion(proportion)) < grabDistance();
}

// The signal goes out on each call, even if the value is unchanged, so a slot connected to it must
// not call back here unconditionally.
void DraggableRangeProgressBar::setRangeStart(float p)
{
    m_rangeStart = clampedProportion(p);
    emit rangeStartChanged(m_rangeStart);
    update();
}

void DraggableRangeProgressBar::setRangeEnd(float p)
{
    m_rangeEnd = clampedProportion(p);
    emit rangeEndChanged(m_rangeEnd);
    update();
}

void DraggableRangeProgressBar::mousePressEvent(QMouseEvent *event)
{
    if (isBusy()) return;
    const int x = event->pos().x();
    const bool nearStart = isNear(x, m_rangeStart);
    const bool nearEnd = isNear(x, m_rangeEnd);
    if (!nearStart && !nearEnd) {
        m_dragMode = DragMode::Position;
    } else if (!nearStart) {
        m_dragMode = DragMode::RangeEnd;
    } else if (!nearEnd) {
        m_dragMode = DragMode::RangeStart;
    } else {
        // At width 200 the edges are x 10 and 190. With both handles at 0.5, which is x 100, a
        // press at 98 takes the start and one at 102 the end. With both near a press below 10 it
        // is the end, beyond 190 the start.
        const bool leftOfBoth = x < xForProportion(m_rangeStart) && x < xForProportion(m_rangeEnd);
        if (x >= (1.0 - edgeFraction) * width() || (x > edgeFraction * width() && leftOfBoth)) {
            m_dragMode = DragMode::RangeStart;
        } else {
            m_dragMode = DragMode::RangeEnd;
        }
    }
    m_pressX = x;
}

float DraggableRangeProgressBar::dragTo(int x)
{
    const float p = proportionForX(x);
    switch (m_dragMode) {
    case DragMode::RangeStart:
        // A handle stops at the other one: with the end at 0.6, dragging the start to 0.8 leaves
        // it at 0.6.
        m_rangeStart = std::min(m_rangeEnd, p);
        emit previewRangeStart(m_rangeStart);
        break;
    case DragMode::RangeEnd:
        m_rangeEnd = std::max(m_rangeStart, p);
        emit previewRangeEnd(m_rangeEnd);
        break;
    case DragMode::Position:
        emit previewProportion(p);
        break;
    case DragMode::None:
        break;
    }
    update();
    return p;
}

void DraggableRangeProgressBar::mouseMoveEvent(QMouseEvent *event)
{
    if (isBusy()) return;
    const int x = event->pos().x();
    if (event->buttons() != Qt::NoButton) {
        if (m_dragMode != DragMode::None) dragTo(x);
        return;
    }
    const bool nearStart = isNear(x, m_rangeStart);
    const bool nearEnd = isNear(x, m_rangeEnd);
    if (nearStart != m_startHovered || nearEnd != m_endHovered) {
        m_startHovered = nearStart;
        m_endHovered = nearEnd;
        update();
    }
}

void DraggableRangeProgressBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (isBusy() || m_dragMode == DragMode::None) return;
    const int x = event->pos().x();
    const float p = dragTo(x);
    const DragMode mode = m_dragMode;
    // Cleared before the signals below, so a slot that asks for dragMode() already sees None.
    m_dragMode = DragMode::None;
    emit endPreview();
    switch (mode) {
    case DragMode::RangeStart:
        if (x != m_pressX) emit rangeStartChanged(m_rangeStart);
        break;
    case DragMode::RangeEnd:
        if (x != m_pressX) emit rangeEndChanged(m_rangeEnd);
        break;
    case DragMode::Position:
        // Movement is not required, so a plain click on the bar commits a position.
        emit proportionChanged(p);
        break;
    case DragMode::None:
        break;
    }
}

void DraggableRangeProgressBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double click is an ordinary press here.
    mousePressEvent(event);
}

void DraggableRangeProgressBar::leaveEvent(QEvent *event)
{
    if (m_startHovered || m_endHovered) {
        m_startHovered = false;
        m_endHovered = false;
        update();
    }
    DraggableProgressBar::leaveEvent(event);
}

void DraggableRangeProgressBar::drawHandle(QPainter &painter, float proportion, bool hovered,
                                           float progress)
{
    const double w = grabDistance();
    const double h = height() / 3.0;
    // At large font sizes a handle at either end would hang over the
    // edge; keep it whole inside the bar.
    const double x = std::max(w / 2, std::min(width() - w / 2, double(xForProportion(proportion))));
    const QRectF rect(x - w / 2, (height() - h) / 2, w, h);
    QColor fill = Qt::white;
    QColor outline = m_handleColour;
    if (hovered) {
        fill = m_handleColour;
        // Over the filled part of the bar a white rim keeps it apart.
        if (progress > proportion) outline = Qt::white;
    }
    painter.setPen(QPen(outline, units(handlePenUnits)));
    painter.setBrush(fill);
    painter.drawRect(rect);
}

void DraggableRangeProgressBar::paintEvent(QPaintEvent *event)
{
    DraggableProgressBar::paintEvent(event);
    float progress = 0.f;
    // An empty or busy range would divide by zero; progress then stays 0.
    if (maximum() > minimum()) {
        progress = float(value() - minimum()) / float(maximum() - minimum());
    }
    // Opened after the base class has finished, since a widget takes one painter at a time; the
    // handles land on top of its text.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawHandle(painter, m_rangeStart, m_startHovered, progress);
    drawHandle(painter, m_rangeEnd, m_endHovered, progress);
}

}
