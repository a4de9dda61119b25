// A push button whose face is a vector drawing, centred at half the
// button's size over the style's own frame.
#pragma once

#include "NaiveSvgPainter.h"

#include <QPushButton>

namespace Korrin {

class NaiveSvgButton : public QPushButton
{
    Q_OBJECT

public:
    NaiveSvgButton(const QVector<PathElement> &elements, const QRectF &viewRect,
                   QWidget *parent = nullptr);

    // Swaps the drawing, as play and pause do.
    void setDrawing(const QVector<PathElement> &elements, const QRectF &viewRect);
    const NaiveSvgPainter &drawing() const { return m_drawing; }

    // Black parts of the icon show light, for dark themes.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    // Where the drawing goes in a button of the given size.
    static QRectF drawingRect(const QSize &buttonSize, const QRectF &viewRect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    NaiveSvgPainter m_drawing;
    bool m_highlighted = false;
};

}
