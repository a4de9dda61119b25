/*
 * Paints a vector icon over the ordinary push button; the setters swap the drawing or its colour
 * mode and ask for a repaint, which picks both up.
 */
#include "NaiveSvgButton.h"

#include <QPainter>

namespace Korrin {

NaiveSvgButton::NaiveSvgButton(const QVector<PathElement> &elements, const QRectF &viewRect,
                               QWidget *parent)
    : QPushButton(parent)
    , m_drawing(elements, viewRect)
{
    setObjectName("naiveSvgButton");
}

void NaiveSvgButton::setDrawing(const QVector<PathElement> &elements, const QRectF &viewRect)
{
    m_drawing = NaiveSvgPainter(elements, viewRect);
    update();
}

void NaiveSvgButton::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted) return;
    m_highlighted = highlighted;
    update();
}

QRectF NaiveSvgButton::drawingRect(const QSize &buttonSize, const QRectF &viewRect)
{
    if (viewRect.height() <= 0) return QRectF();
    const qreal aspect = viewRect.width() / viewRect.height();
    const qreal w = buttonSize.width(), h = buttonSize.height();
    // A wide view fills half the width: in a 40 x 40 button a 10 x 5 view has aspect 2 and gets 20
    // x 10 at (10, 15).
    const QSizeF size = aspect < 1 ? QSizeF(aspect * w / 2, h / 2) : QSizeF(w / 2, h / 2 / aspect);
    return QRectF(QPointF(w / 2 - size.width() / 2, h / 2 - size.height() / 2), size);
}

void NaiveSvgButton::paintEvent(QPaintEvent *event)
{
    // The style's frame goes first, since the icon would otherwise be painted over.
    QPushButton::paintEvent(event);

    const QRectF target = drawingRect(size(), m_drawing.viewRect());
    if (target.isEmpty()) return;
    NaiveSvgPainter::Mode mode = NaiveSvgPainter::Mode::Normal;
    // Being held down wins over the highlight, so a highlighted button still shows the press.
    if (isDown()) {
        mode = NaiveSvgPainter::Mode::Pressed;
    } else if (m_highlighted) {
        mode = NaiveSvgPainter::Mode::Highlighted;
    }
    QPainter painter(this);
    painter.translate(target.topLeft());
    m_drawing.paint(painter, target.size(), mode);
}

}
