/*
 * Draws a seven-letter wordmark turned a quarter left, so that it reads upwards from the bottom of
 * the label. The letters are path elements with fixed outlines, and each is placed by a transform.
 * Colours are baked into the elements, so a colour change builds a new painter, while a change of
 * bottom pad only affects layout and position.
 */
#include "TessalyLabel.h"

#include "Units.h"

#include <QPainter>

namespace Korrin {

namespace {

// Seven block capitals, each drawn in a 36-wide cell and moved along by
// its own transform.
const char *const letters[] = {
    // T
    "M 0,4 L 36,4 L 36,12 L 22,12 L 22,43 L 14,43 L 14,12 L 0,12 z",
    // E
    "M 2,4 L 34,4 L 34,12 L 10,12 L 10,19.5 L 30,19.5 L 30,27.5 L 10,27.5"
    " L 10,35 L 34,35 L 34,43 L 2,43 z",
    // S
    "M 34,4 L 34,12 L 12,12 L 12,19.5 L 26,19.5 A 8,8 0 0 1 34,27.5 L 34,35"
    " A 8,8 0 0 1 26,43 L 2,43 L 2,35 L 26,35 L 26,27.5 L 10,27.5"
    " A 8,8 0 0 1 2,19.5 L 2,12 A 8,8 0 0 1 10,4 z",
    // S
    "M 34,4 L 34,12 L 12,12 L 12,19.5 L 26,19.5 A 8,8 0 0 1 34,27.5 L 34,35"
    " A 8,8 0 0 1 26,43 L 2,43 L 2,35 L 26,35 L 26,27.5 L 10,27.5"
    " A 8,8 0 0 1 2,19.5 L 2,12 A 8,8 0 0 1 10,4 z",
    // A, with its counter
    "M 0,43 L 13,4 L 23,4 L 36,43 L 27.5,43 L 25,35 L 11,35 L 8.5,43 z"
    " M 13.5,27.5 L 22.5,27.5 L 18,13 z",
    // L
    "M 4,4 L 12,4 L 12,35 L 34,35 L 34,43 L 4,43 z",
    // Y
    "M 0,4 L 9,4 L 18,19 L 27,4 L 36,4 L 22,26 L 22,43 L 14,43 L 14,26 z",
};
const int firstCell = 5;
// Cells are 36 wide, which leaves gaps of 7. The seven start at 5, 48 and so on up to 263, so the
// last ends at 299, inside the 310-wide view.
const int cellPitch = 43;

const QRectF wordmarkView(0, 0, 310, 47);
const double wordmarkWidthUnits = 310;
const double wordmarkHeightUnits = 47;
const double sideMarginUnits = 4;
const double strokeWidth = 0.5;

QVector<PathElement> wordmarkElements(const QColor &fill, const QColor &stroke)
{
    QVector<PathElement> elements;
    int x = firstCell;
    for (const char *letter : letters) {
        PathElement e;
        e.path = letter;
        e.fill = fill;
        e.stroke = stroke;
        e.strokeWidth = strokeWidth;
        // The identity matrix with a shift of x to the right; the painter applies it in view
        // units, before its own scaling.
        e.transform = SvgMatrix(QString("1,0,0,1,%1,0").arg(x));
        elements.push_back(e);
        x += cellPitch;
    }
    return elements;
}

}

TessalyLabel::TessalyLabel(QWidget *parent)
    : QLabel(parent)
    , m_wordmark(wordmarkElements(Qt::white, Qt::black), wordmarkView)
{
    setObjectName("tessalyLabel");
}

void TessalyLabel::rebuild()
{
    m_wordmark = NaiveSvgPainter(wordmarkElements(m_fillColour, m_strokeColour), wordmarkView);
    update();
}

void TessalyLabel::setFillColour(QColor colour)
{
    m_fillColour = colour;
    rebuild();
}

void TessalyLabel::setStrokeColour(QColor colour)
{
    m_strokeColour = colour;
    rebuild();
}

void TessalyLabel::setBottomPad(int pad)
{
    m_bottomPad = pad;
    // The pad is part of the size hint, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize TessalyLabel::sizeHint() const
{
    const int margin = units(sideMarginUnits);
    // Width and height change places because the wordmark is drawn on its side.
    return QSize(units(wordmarkHeightUnits) + 2 * margin,
                 margin + units(m_bottomPad) + units(wordmarkWidthUnits));
}

QSize TessalyLabel::minimumSizeHint() const
{
    return sizeHint();
}

void TessalyLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    // The origin goes to the lower left first; after the turn, x runs up the label and y to the
    // right. Any extra height stays above the wordmark, which keeps its distance from the bottom.
    painter.translate(units(sideMarginUnits) * 1.4, height() - units(m_bottomPad));
    painter.rotate(-90);
    m_wordmark.paint(painter, QSizeF(units(wordmarkWidthUnits), units(wordmarkHeightUnits)));
}

}
