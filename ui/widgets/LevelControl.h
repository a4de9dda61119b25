// Playback level as a row of bars with a fader law, dragged sideways; it
// can show the live output level over its own setting.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>

namespace Korrin {

class LevelControl : public QFrame
{
    Q_OBJECT

public:
    explicit LevelControl(QWidget *parent = nullptr);

    // Fader law 1 over 32 steps: silence at 0, unity gain at 25, +10 dB
    // at the law's end (32); -70 dB is where position 0 would be if it
    // were not silence.
    static const int steps = 32;
    static const int unityPosition = 25;
    static float gainForPosition(int position);
    static int positionForGain(float gain); // 0 ... steps, before clamping

    // The gain set by the user.
    float value() const;
    int position() const { return m_position; }
    int defaultPosition() const { return m_defaultPosition; }
    int livePosition() const { return m_livePosition; }
    bool isLiveLevelShown() const { return m_liveShown; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;

signals:
    void valueChanged(float);

public slots:
    void setValue(float value);
    void setDefaultValue(float defaultValue);
    void resetToDefault();
    void showLiveLevel(float level);
    void hideLiveLevel();
    void setInsetColour(QColor);
    void setNormalLevelColour(QColor);
    void setExcessLevelColour(QColor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    static int clampedPosition(int position);
    void changePositionAndEmit(int position);

    int m_position;
    int m_defaultPosition;
    int m_livePosition = 0;
    bool m_liveShown = false;
    bool m_hovered = false;

    bool m_dragging = false;
    int m_positionAtPress = 0;
    QPoint m_pressPoint;

    QColor m_insetColour;
    QColor m_normalColour;
    QColor m_excessColour;
};

}
