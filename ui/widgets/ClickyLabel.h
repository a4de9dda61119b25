// A label that can be clicked like a button.
#pragma once

#include <QLabel>

namespace Korrin {

class ClickyLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickyLabel(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

}
