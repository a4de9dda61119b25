/*
 * Holds a gain as an integer position and converts between the two with a square law in decibels
 * on each side of unity. User input (drag, wheel, reset) goes through changePositionAndEmit, which
 * clamps, repaints and emits valueChanged; setValue moves the position without a signal. A live
 * level is kept as a second position and does not affect value(). paintEvent draws a row of bars
 * up to one of the two positions and a line at unity.
 */
#include "LevelControl.h"

#include "Units.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Korrin {

namespace {

// Decibels at the two ends of the law.
const double lawFloorDb = 70.0;
const double lawCeilingDb = 10.0;
// Keeps positions computed back from their own gains from rounding down.
const double positionRounding = 0.01;

const int wheelDeltaPerStep = 100;

// Bars are 60% of the height tall and a fraction of that wide, wider when
// they show the live level so that it reads at a glance.
const double barHeightFactor = 0.6;
const double liveBarWidthFactor = 0.7;
const double barWidthFactor = 0.6;

}

LevelControl::LevelControl(QWidget *parent)
    : QFrame(parent)
    , m_position(unityPosition)
    , m_defaultPosition(unityPosition)
    , m_insetColour("#b0b0b0")
    , m_normalColour("#109010")
    , m_excessColour("#901010")
{
    setObjectName("levelControl");
    setFrameStyle(QFrame::StyledPanel);
}

// Decibels grow with the square of the distance from unity, which gives fine steps around it.
// Halfway down to 0 is a quarter of 70 dB, so -17.5 dB or a gain of about 0.133; halfway up to
// steps is +2.5 dB, about 1.33. Position 0 is true silence rather than -70 dB.
float LevelControl::gainForPosition(int position)
{
    if (position <= 0) return 0.f;
    const double n = steps, u = unityPosition;
    double db = 0;
    if (position < unityPosition) {
        const double x = (u - position) * std::sqrt(lawFloorDb) / u;
        db = -x * x;
    } else {
        const double x = (position - u) * std::sqrt(lawCeilingDb) / (n - u);
        db = x * x;
    }
    return float(std::pow(10.0, db / 20.0));
}

// Inverse of gainForPosition: the distance from unity is the scaled square root of the decibels,
// rounded towards unity. A gain of 0.133 lands about halfway between 0 and unity; gains beyond the
// law's ends give 0 or steps.
int LevelControl::positionForGain(float gain)
{
    if (!(gain > 0.f)) return 0; // silence, negative and NaN alike
    const double n = steps, u = unityPosition;
    const double db = 20.0 * std::log10(double(gain));
    if (db >= 0) {
        const double p = std::floor((n - u) / std::sqrt(lawCeilingDb) * std::sqrt(db) + positionRounding);
        return int(std::min(n, u + p));
    }
    const double p = std::floor(u / std::sqrt(lawFloorDb) * std::sqrt(-db) + positionRounding);
    return int(std::max(0.0, u - p));
}

int LevelControl::clampedPosition(int position)
{
    // The top position is steps - 1, so the full 10 dB at steps is approached but not reached.
    return std::max(0, std::min(steps - 1, position));
}

float LevelControl::value() const
{
    return gainForPosition(m_position);
}

QSize LevelControl::sizeHint() const
{
    return QSize(units(100), units(17));
}

void LevelControl::setValue(float value)
{
    m_position = clampedPosition(positionForGain(value));
    update();
}

void LevelControl::setDefaultValue(float defaultValue)
{
    m_defaultPosition = clampedPosition(positionForGain(defaultValue));
}

void LevelControl::changePositionAndEmit(int position)
{
    // Clamped before comparing, so pushing on against an end emits nothing.
    const int p = clampedPosition(position);
    if (p == m_position) return;
    m_position = p;
    update();
    emit valueChanged(value());
}

void LevelControl::resetToDefault()
{
    changePositionAndEmit(m_defaultPosition);
}

void LevelControl::showLiveLevel(float level)
{
    m_livePosition = clampedPosition(positionForGain(level));
    m_liveShown = true;
    update();
}

void LevelControl::hideLiveLevel()
{
    if (!m_liveShown) return;
    m_liveShown = false;
    update();
}

void LevelControl::setInsetColour(QColor colour)
{
    m_insetColour = colour;
    update();
}

void LevelControl::setNormalLevelColour(QColor colour)
{
    m_normalColour = colour;
    update();
}

void LevelControl::setExcessLevelColour(QColor colour)
{
    m_excessColour = colour;
    update();
}

void LevelControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        resetToDefault();
        return;
    }
    m_dragging = true;
    m_positionAtPress = m_position;
    m_pressPoint = event->pos();
}

void LevelControl::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || width() <= 0) return;
    const int dx = event->pos().x() - m_pressPoint.x();
    // Measured from the press, so pressing alone changes nothing, and the full width covers steps
    // positions. Multiplying first matters: dx / width() would be 0 in integers for shorter drags.
    changePositionAndEmit(dx * steps / width() + m_positionAtPress);
}

void LevelControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) m_dragging = false;
    QFrame::mouseReleaseEvent(event);
}

void LevelControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    resetToDefault();
}

void LevelControl::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta != 0) {
        // A delta of 120 gives 1 step and -240 gives -2; a small one such as 30 divides to 0 and
        // is raised to one step in its direction.
        int steps = delta / wheelDeltaPerStep;
        if (steps == 0) steps = delta < 0 ? -1 : 1;
        changePositionAndEmit(m_position + steps);
    }
    event->accept();
}

void LevelControl::enterEvent(QEvent *event)
{
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void LevelControl::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

void LevelControl::paintEvent(QPaintEvent *event)
{
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) {
        std::cerr << "WARNING: LevelControl::paintEvent: invalid size " << w << "x" << h << std::endl;
        return;
    }
    QFrame::paintEvent(event);

    const double bar = barHeightFactor * h * (m_liveShown ? liveBarWidthFactor : barWidthFactor);
    const double barHeight = barHeightFactor * h;
    const double left = bar / 2 + 2;
    // Positions run from the left margin to the same margin on the right.
    const double span = w - 2 * left;
    auto pixelOf = [&](int position) { return left + span * position / (steps - 1); };
    const double unity = pixelOf(unityPosition);

    // k bars and k - 1 gaps fill the room before the unity mark exactly.
    const double room = unity - bar / 2 - left;
    // With a bar of 7 and a room of 100, (100 - 7) / 7 floors to 13, k is 12 and the gap is 16 /
    // 11, about 1.45. At least 2 bars keep k - 1 from being 0.
    const int k = std::max(2, int(std::floor((room - bar) / bar)) - 1);
    const double gap = (room - k * bar) / (k - 1);

    // Under the mouse the set position replaces the live one, so that a drag shows what it
    // changes; bar width and colour stay.
    const bool showLive = m_liveShown && !m_hovered;
    const int shown = showLive ? m_livePosition : m_position;
    const double end = pixelOf(shown);
    const QColor below = m_liveShown ? m_normalColour : m_insetColour;

    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    const double top = (h - barHeight) / 2;
    double x = left;
    // Bounded by the width as well, in case a tiny control makes the gap
    // negative.
    for (int i = 0; x < end && i < w; ++i) {
        painter.setBrush(x < unity ? below : m_excessColour);
        painter.drawRect(QRectF(x, top, bar, barHeight));
        // The last bar before unity starts 1.5 bars ahead of it; a step of 2 bars puts the next
        // one half a bar past it.
        double step = bar + gap;
        // The unity mark gets a clear space of one bar either side.
        if (x < unity && unity - x <= bar * 1.5 + gap) step = 2 * bar;
        x += std::max(1.0, step);
    }

    painter.setPen(QPen(m_insetColour, 1));
    // The half pixel centres the 1-pixel line on one column.
    const double ux = std::floor(unity) + 0.5;
    painter.drawLine(QPointF(ux, 0), QPointF(ux, h));
}

}
