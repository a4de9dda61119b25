// The vertical logo strip: the product's wordmark reading upwards along
// the window's left edge.
#pragma once

#include "NaiveSvgPainter.h"

#include <QColor>
#include <QLabel>

namespace Korrin {

class TessalyLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TessalyLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QColor fillColour() const { return m_fillColour; }
    QColor strokeColour() const { return m_strokeColour; }
    int bottomPad() const { return m_bottomPad; }

    // The wordmark's drawing, 310 x 47 view units.
    const NaiveSvgPainter &wordmark() const { return m_wordmark; }

public slots:
    void setFillColour(QColor);
    void setStrokeColour(QColor);
    // In font-relative units.
    void setBottomPad(int);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    QColor m_fillColour = Qt::white;
    QColor m_strokeColour = Qt::black;
    int m_bottomPad = 22;
    NaiveSvgPainter m_wordmark;
};

}
