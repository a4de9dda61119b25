// A menu button drawn as three horizontal lines.
#pragma once

#include <QColor>
#include <QPushButton>

namespace Korrin {

class BurgerButton : public QPushButton
{
    Q_OBJECT

public:
    explicit BurgerButton(QWidget *parent = nullptr);

    void setLineColour(QColor colour);
    QColor lineColour() const { return m_lineColour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_lineColour = Qt::black;
};

}
