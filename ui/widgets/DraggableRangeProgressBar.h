// The position bar with two handles that select a range. Dragging a handle
// or the position previews the change; releasing commits it.
#pragma once

#include "DraggableProgressBar.h"

#include <QColor>

namespace Korrin {

// The range is held as proportions of the bar's length, 0 to 1. m_dragMode is set from press to
// release and selects what follows the mouse.
class DraggableRangeProgressBar : public DraggableProgressBar
{
    Q_OBJECT

public:
    enum class DragMode { None, RangeStart, RangeEnd, Position };

    explicit DraggableRangeProgressBar(QWidget *parent = nullptr);

    float rangeStart() const { return m_rangeStart; }
    float rangeEnd() const { return m_rangeEnd; }
    DragMode dragMode() const { return m_dragMode; }
    bool isStartHovered() const { return m_startHovered; }
    bool isEndHovered() const { return m_endHovered; }

    void setHandleColour(QColor colour);
    QColor handleColour() const { return m_handleColour; }

    // A handle is grabbed within this many pixels of its centre.
    int grabDistance() const;

signals:
    void rangeStartChanged(float proportion);
    void rangeEndChanged(float);
    void proportionChanged(float);
    // Previews go out on each move of a drag and once more on release, before endPreview.
    void previewRangeStart(float);
    void previewRangeEnd(float);
    void previewProportion(float);
    // Ends a drag of any kind; a listener can drop its preview state here, before a committing
    // signal arrives.
    void endPreview();

public slots:
    void setRangeStart(float);
    void setRangeEnd(float);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool isNear(int x, float proportion) const;
    // Returns the proportion at x, whatever the mode, for the release to commit.
    float dragTo(int x);
    void drawHandle(QPainter &painter, float proportion, bool hovered, float progress);

    float m_rangeStart = 0.f;
    float m_rangeEnd = 1.f;
    DragMode m_dragMode = DragMode::None;
    int m_pressX = 0;
    // Moves with a button held leave these two alone, so a handle keeps its highlight while
    // dragged.
    bool m_startHovered = false;
    bool m_endHovered = false;
    QColor m_handleColour = Qt::black;
};

}
