/*
 * Paints three horizontal lines on top of the face that QPushButton draws, in the stored line
 * colour or in white while checked.
 */
#include "BurgerButton.h"

#include "Units.h"

#include <QPainter>

namespace Korrin {

namespace {
const double linePenUnits = 2;
}

BurgerButton::BurgerButton(QWidget *parent)
    : QPushButton(parent)
{
    setObjectName("burgerButton");
}

void BurgerButton::setLineColour(QColor colour)
{
    m_lineColour = colour;
    update();
}

void BurgerButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Checked, the button is filled with the accent colour; white reads on it.
    const QColor colour = isChecked() ? QColor(Qt::white) : m_lineColour;
    painter.setPen(QPen(colour, units(linePenUnits), Qt::SolidLine, Qt::RoundCap));

    const double half = width() / 2.0;
    const double left = half * 2 / 3, right = half * 4 / 3;
    const double f = height() / 2.0 - 1;
    // With a button 30 wide and 32 high, f is 15 and the lines run from x 10 to 20 at y 10, 15 and
    // 20.
    for (double y : { f * 2 / 3, f, f * 4 / 3 }) {
        painter.drawLine(QPointF(left, y), QPointF(right, y));
    }
}

}
