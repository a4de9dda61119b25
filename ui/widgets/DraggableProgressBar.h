// A progress bar that reports where it is clicked or dragged, as a
// proportion of its length.
#pragma once

#include <QProgressBar>

namespace Korrin {

class DraggableProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit DraggableProgressBar(QWidget *parent = nullptr);

    // Shown instead of the percentage when not empty.
    void setOverrideText(const QString &text);
    QString overrideText() const { return m_overrideText; }
    QString text() const override;

    // A range of 0 ... 0: loading, the mouse is ignored.
    bool isBusy() const { return minimum() == 0 && maximum() == 0; }

    // The bar's inner length starts 4 pixels in and ends 3 before the edge.
    float proportionForX(int x) const;
    int xForProportion(float proportion) const;

signals:
    void pressed(float proportion);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void report(const char *what, QMouseEvent *event);

    QString m_overrideText;
};

}
