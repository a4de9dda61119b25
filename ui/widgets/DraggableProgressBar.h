// A progress bar that reports where it is clicked or dragged, as a
// proportion of its length.
#pragma once

#include <QColor>
#include <QProgressBar>

#include <cstdint>
#include <memory>
#include <vector>

namespace Vantor { class PeakSummary; }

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

    // The recording's outline, drawn under the text across the bar's
    // length from whatever part of the recording the summary holds, so that
    // it grows as a file loads. Null draws none.
    void setPeakSummary(std::shared_ptr<const Vantor::PeakSummary> summary);
    void setOverviewColour(QColor colour);
    QColor overviewColour() const { return m_overviewColour; }

    // The outline as drawn: per pixel column, the height above and below
    // the middle line as a proportion of half the bar (both the mix for one
    // channel or more than two; left above and right below for two).
    const std::vector<float> &overviewUpper() const { return m_upper; }
    const std::vector<float> &overviewLower() const { return m_lower; }
    // How many times the columns were reduced from the summary (the
    // samples are never read again).
    int overviewReductions() const { return m_reductions; }

signals:
    void pressed(float proportion);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void report(const char *what, QMouseEvent *event);

    void updateOverview();
    void drawOverview(QPainter &painter, const QRect &contents);

    QString m_overrideText;
    std::shared_ptr<const Vantor::PeakSummary> m_summary;
    QColor m_overviewColour = QColor(0, 0, 0, 80);
    std::vector<float> m_upper;
    std::vector<float> m_lower;
    uint64_t m_overviewGeneration = 0;
    int m_reductions = 0;
};

}
