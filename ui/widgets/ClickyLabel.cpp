/*
 * Emits clicked as soon as the left button goes down; other buttons keep the handling of QLabel.
 */
#include "ClickyLabel.h"

#include <QMouseEvent>

namespace Korrin {

ClickyLabel::ClickyLabel(QWidget *parent)
    : QLabel(parent)
{
    setObjectName("clickyLabel");
}

void ClickyLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    emit clicked();
    event->accept();
}

}
