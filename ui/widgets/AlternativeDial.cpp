/*
 * Draws and runs a dial whose integer position can stand for a float through an optional
 * RangeMapper. Position and mapped value are stored side by side, because the position alone may
 * not reproduce the value: setMappedValue() keeps the exact one, setValue() derives it again.
 * Keys, wheel and dragging go through changeValueAndEmit(), which clamps, stores and then signals,
 * while setValue() itself stays silent. Each paint works out the geometry anew and leaves behind
 * the label hit regions that the mouse handlers search, so labels respond only once they have been
 * painted.
 */
#include "AlternativeDial.h"

#include "Units.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Korrin {

namespace {

// The dial sweeps 88 degrees, centred on the vertical.
const double sweepDegrees = 88.0;
// Qt counts arc angles anticlockwise from three o'clock, so 46 plus half the sweep, 44, is 90:
// straight up. The lower arc's 226 leads to 270, straight down, in the same way.
const double faceStartDegrees = 46.0;
const double lowerFaceStartDegrees = 226.0;

// The notch arc sits at 95% of the needle's reach.
const double innerToPointerRadius = 0.95;

// Drawing sizes, in font-relative units.
const double labelFontUnits = 9;
const double labelGapUnits = 7;      // from the arc to the bottom of a label
const double longTickUnits = 6;
const double shortTickUnits = 4;
const double hoveredTickUnits = 8;
const double hitOutsideUnits = 25;   // label hit regions reach beyond the arc
const double hitInsideUnits = 45;    // ... and this far inside it
const double sideFontUnits = 10;
const double sideMarginUnits = 13;
const double titleFontUnits = 11;
const double titleNotchRoomUnits = 6;
const double titleMaxGapOfW = 0.6;   // widest gap between title letters, in "W"s

// The needle's drawing is painted into a box this big (units), its top
// this far above the pivot.
const double needleBoxWidthUnits = 26;
const double needleBoxHeightUnits = 92;
const double needleTopUnits = 84;

// Horizontal travel for the whole range is one and a half widths.
const double dragWidthFactor = 1.5;
// Below this many pixels a quick drag is taken for a wobbly click.
const double dragThresholdPixels = 7.0;

// Wheel steps: one step per 100 eighths of a degree, the usual notch
// being 120.
const int wheelDeltaPerStep = 100;

// The needle: a tapered blade ending in a hub round the pivot. The pivot
// lies at x = 25, y = 83 of this drawing, where the dial's frame puts it.
const char *const needlePath =
    "M 25,3 L 27.2,78.5 A 5,5 0 1 1 22.8,78.5 z";
const QRectF needleView(1, 1, 24, 90);

QVector<PathElement> needleElements(const QColor &colour)
{
    PathElement e;
    e.path = needlePath;
    e.fill = colour;
    e.stroke = Qt::transparent;
    return { e };
}

// to_chars gives the fewest digits that read back as the same float, so 0.1f shows as 0.1 and not
// as 0.10000000149. It writes no terminating zero, hence the explicit length.
QString shortestText(float v)
{
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return QString::fromLatin1(buffer, int(r.ptr - buffer));
}

double radians(double degrees)
{
    return degrees * M_PI / 180.0;
}

int wheelSteps(const QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) return 0; // pixel-only scrolling says nothing about direction
    // The division drops the remainder, but a smaller movement still counts as one step in its
    // direction: 120 gives 1, 250 gives 2 and -30 gives -1.
    const int steps = delta / wheelDeltaPerStep;
    if (steps != 0) return steps;
    return delta < 0 ? -1 : 1;
}

}

AlternativeDial::AlternativeDial(QWidget *parent)
    : QWidget(parent)
    , m_borderColour("#b0b0b0")
    , m_pointerColour(Qt::black)
    , m_pointer(needleElements(Qt::black), needleView)
{
    setObjectName("alternativeDial");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Connected in the constructor, so this slot runs ahead of direct listeners connected later,
    // and they find the mapped value up to date.
    connect(this, &AlternativeDial::valueChanged, this, &AlternativeDial::updateMappedValue);
}

AlternativeDial::~AlternativeDial() = default;

QSize AlternativeDial::sizeHint() const
{
    return QSize(100, 100);
}

int AlternativeDial::clamped(int v) const
{
    return std::max(m_minimum, std::min(m_maximum, v));
}

float AlternativeDial::mappedValueFor(int position) const
{
    return m_mapper ? m_mapper->getValueForPosition(position) : float(position);
}

float AlternativeDial::getMappedValue() const
{
    // The stored value is returned without asking the mapper, so one that lies between two
    // positions comes back as it was set.
    return m_mapper ? m_mappedValue : float(m_value);
}

void AlternativeDial::setRangeMapper(RangeMapper *mapper)
{
    // The smart pointer takes ownership, so the caller must not delete the mapper. Both mapped
    // values are then derived from their positions, which discards exact ones set earlier. With a
    // null mapper, values equal positions.
    m_mapper.reset(mapper);
    m_mappedValue = mappedValueFor(m_value);
    m_defaultMappedValue = mappedValueFor(m_defaultValue);
    update();
}

void AlternativeDial::setMinimum(int min)
{
    m_minimum = min;
    // The other bound is pushed along to keep the range in order: with 0 ... 100, a minimum of 150
    // gives 150 ... 150. setValue() then pulls the position inside, without a signal.
    if (m_maximum < m_minimum) m_maximum = m_minimum;
    setValue(m_value);
}

void AlternativeDial::setMaximum(int max)
{
    m_maximum = max;
    if (m_minimum > m_maximum) m_minimum = m_maximum;
    setValue(m_value);
}

void AlternativeDial::setPageStep(int step)
{
    m_pageStep = step;
    update();
}

void AlternativeDial::setSingleStep(int step)
{
    m_singleStep = step;
}

void AlternativeDial::setNotchesVisible(bool visible)
{
    m_notchesVisible = visible;
    update();
}

void AlternativeDial::setNotchesActive(bool active)
{
    m_notchesActive = active;
    // Otherwise the old highlight would show again, with the mouse perhaps elsewhere, once the
    // notches are made active again.
    if (!active) m_hovered = false;
    update();
}

void AlternativeDial::setNotchPositions(const QSet<int> &positions)
{
    m_notchPositions = positions;
    update();
}

void AlternativeDial::setNotchPositions(const QMap<int, QString> &labels)
{
    QSet<int> positions;
    for (auto i = labels.constBegin(); i != labels.constEnd(); ++i) positions.insert(i.key());
    setNotchPositions(positions);
}

void AlternativeDial::setLabels(const QMap<int, QString> &labels)
{
    m_labels = labels;
    update();
}

void AlternativeDial::setAutoLabels(const QList<int> &positions)
{
    // The texts are made once, with the mapper in place at this moment; a later setRangeMapper()
    // does not refresh them.
    QMap<int, QString> labels;
    for (int p : positions) {
        if (!m_mapper) {
            labels[p] = QString("%1").arg(p);
            continue;
        }
        const QString value = shortestText(m_mapper->getValueForPosition(p));
        const QString unit = m_mapper->getUnit();
        labels[p] = unit.isEmpty() ? QString("%1").arg(value) : QString("%1%2").arg(value, unit);
    }
    setLabels(labels);
}

void AlternativeDial::setTitle(const QString &title)
{
    m_title = title;
    update();
}

void AlternativeDial::setLeftText(const QString &text)
{
    m_leftText = text;
    update();
}

void AlternativeDial::setRightText(const QString &text)
{
    m_rightText = text;
    update();
}

void AlternativeDial::setValue(int value)
{
    const int v = clamped(value);
    // Only a real move ends the default state, so setting the present position again leaves the
    // dial following its default. The mapped value is derived again even then, and an exact one is
    // lost.
    if (v != m_value) {
        m_value = v;
        m_atDefault = false;
    }
    m_mappedValue = mappedValueFor(m_value);
    update();
}

void AlternativeDial::emitValueKeepingMappedValue()
{
    // The dial's own valueChanged would otherwise recompute the mapped
    // value from the position and lose the exact one just stored.
    const bool wasSetting = m_settingMappedValue;
    m_settingMappedValue = true;
    emit valueChanged(m_value);
    // Put back rather than cleared: a listener may set a mapped value in turn, and the outer
    // emission still needs the guard after that.
    m_settingMappedValue = wasSetting;
}

void AlternativeDial::moveToDefaultAndEmit()
{
    // The state is complete before the signal goes out, and it goes out even if nothing moved. A
    // default outside the range is clamped; its own mapped value would then disagree with the
    // needle, so the clamped position is mapped instead.
    m_value = clamped(m_defaultValue);
    m_atDefault = true;
    m_mappedValue = (m_mapper && m_value == m_defaultValue) ? m_defaultMappedValue
                                                            : mappedValueFor(m_value);
    update();
    emitValueKeepingMappedValue();
}

void AlternativeDial::setDefaultValue(int deft)
{
    m_defaultValue = deft;
    m_defaultMappedValue = mappedValueFor(deft);
    // A dial resting at its default moves along with the new one and signals; one that has been
    // moved away stays where it is.
    if (m_atDefault) moveToDefaultAndEmit();
}

void AlternativeDial::setDefaultMappedValue(float mappedValue)
{
    if (!m_mapper) {
        setDefaultValue(int(mappedValue));
        return;
    }
    m_defaultValue = m_mapper->getPositionForValue(mappedValue);
    // The exact value is kept beside the position, so that a reset restores it and not what the
    // mapper returns for that position.
    m_defaultMappedValue = mappedValue;
    if (m_atDefault) moveToDefaultAndEmit();
}

void AlternativeDial::resetToDefault()
{
    moveToDefaultAndEmit();
}

void AlternativeDial::setMappedValue(float mappedValue)
{
    // The present value sent back stops here without a signal, so two controls that set each other
    // do not go round in circles.
    if (mappedValue == getMappedValue()) return;
    if (!m_mapper) {
        setValue(int(mappedValue));
        return;
    }
    const int position = m_mapper->getPositionForValue(mappedValue);
    const int v = clamped(position);
    // A value beyond the dial's range would leave the mapped value
    // disagreeing with the needle; keep the one the needle shows instead.
    m_mappedValue = (v == position) ? mappedValue : m_mapper->getValueForPosition(v);
    if (v != m_value) {
        m_value = v;
        m_atDefault = false;
    }
    update();
    emitValueKeepingMappedValue();
}

void AlternativeDial::updateMappedValue(int)
{
    if (m_settingMappedValue) return;
    m_mappedValue = mappedValueFor(m_value);
}

void AlternativeDial::changeValueAndEmit(int v)
{
    // Clamping before the comparison keeps a push against the end silent: at 95 of 100, a step of
    // 10 goes to 100 and signals, and the next one does nothing.
    const int c = clamped(v);
    if (c == m_value) return;
    setValue(c);
    emit valueChanged(m_value);
}

void AlternativeDial::setPointerColour(QColor colour)
{
    m_pointerColour = colour;
    m_pointer = NaiveSvgPainter(needleElements(colour), needleView);
    update();
}

void AlternativeDial::setBorderColour(QColor colour)
{
    m_borderColour = colour;
    update();
}

void AlternativeDial::setBorderThickness(int thickness)
{
    m_borderThickness = thickness;
    update();
}

void AlternativeDial::setBackground(QImage image)
{
    m_background = image;
    update();
}

// --- input ----------------------------------------------------------------

void AlternativeDial::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
        emit doubleClicked();
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        changeValueAndEmit(m_value - m_singleStep);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        changeValueAndEmit(m_value + m_singleStep);
        break;
    case Qt::Key_PageUp:
        changeValueAndEmit(m_value + m_pageStep);
        break;
    case Qt::Key_PageDown:
        changeValueAndEmit(m_value - m_pageStep);
        break;
    default:
        // Other keys go on to QWidget, and the early return keeps accept() below from withholding
        // them from the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void AlternativeDial::wheelEvent(QWheelEvent *event)
{
    const int steps = wheelSteps(event);
    if (steps != 0) changeValueAndEmit(m_value + steps);
    // Accepted even when there was no step, so that a scroll area around the dial does not move
    // under the mouse.
    event->accept();
}

bool AlternativeDial::labelAt(const QPointF &pos, int &position) const
{
    // The regions are in widget coordinates. Neighbours can overlap towards the centre, and there
    // the lower position wins, being stored first.
    for (const auto &region : m_hitRegions) {
        if (region.first.containsPoint(pos, Qt::OddEvenFill)) {
            position = region.second;
            return true;
        }
    }
    return false;
}

void AlternativeDial::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // Returns before m_dragging is set, so moving with the button still down does not drag the
        // dial off its default.
        resetToDefault();
        return;
    }
    int position = 0;
    if (m_notchesActive && labelAt(event->pos(), position)) {
        changeValueAndEmit(position);
    }
    m_dragging = true;
    // Taken after a possible jump to a label, so that a drag goes on from there and not from the
    // old position.
    m_valueAtPress = m_value;
    m_pressPoint = event->pos();
    m_pressClock.start();
    m_thresholdPassed = false;
}

void AlternativeDial::dragTo(const QPoint &pos)
{
    double dx = pos.x() - m_pressPoint.x();
    const int dy = pos.y() - m_pressPoint.y();
    // In a dial 100 pixels high, 40 pixels down give 40 / 20 + 1 = 3, so sideways travel counts
    // threefold.
    if (dy > 0) {
        // Pulling downwards gears the dial up, for big changes.
        dx *= dy / std::max(1.0, height() / 5.0) + 1.0;
    }
    if (!m_thresholdPassed) {
        // With a double-click interval of 400 ms this is 266 ms. Until then the dial holds still
        // unless the geared travel reaches the threshold; once that is passed, small movements
        // count for the rest of the drag, even back near the start.
        const qint64 settle = QApplication::doubleClickInterval() * 2 / 3;
        if (m_pressClock.elapsed() < settle && std::abs(dx) < dragThresholdPixels) return;
        m_thresholdPassed = true;
    }
    const double width = std::max(1, this->width());
    // Measured from the value at the press and not from the present one, so rounding does not pile
    // up and moving back returns to the start. With 0 ... 100 and a width of 100, 75 pixels add
    // 100 * 75 / 150 = 50.
    const double target = double(m_maximum - m_minimum) * dx / (width * dragWidthFactor)
        + m_valueAtPress;
    // Clamp before converting so that a huge drag cannot overflow int.
    const double bounded = std::max(double(m_minimum), std::min(double(m_maximum), std::trunc(target)));
    changeValueAndEmit(int(bounded));
}

void AlternativeDial::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        if (event->buttons() & Qt::LeftButton) dragTo(event->pos());
        return;
    }
    if (!m_notchesActive) return;
    int position = 0;
    const bool over = labelAt(event->pos(), position);
    if (over != m_hovered || (over && position != m_hoverPosition)) {
        m_hovered = over;
        if (over) m_hoverPosition = position;
        update();
    }
}

void AlternativeDial::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging && event->button() == Qt::LeftButton) {
        // Applies the last point too. For a quick click without much movement dragTo() returns
        // early, so the value stays.
        dragTo(event->pos());
        m_dragging = false;
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AlternativeDial::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // QWidget's own handler would treat this as another press and start a drag, so it is not
        // called for the left button.
        emit doubleClicked();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void AlternativeDial::leaveEvent(QEvent *event)
{
    if (m_hovered) {
        m_hovered = false;
        update();
    }
    QWidget::leaveEvent(event);
}

// --- drawing --------------------------------------------------------------

AlternativeDial::Geometry AlternativeDial::geometry() const
{
    Geometry g;
    g.scale = unitScale();
    g.fontHeight = fontMetrics().height();
    // A height of 100 and a font height of 15 give a diameter of 120, an inner radius of (120 -
    // 60) / 2 = 30 and a pointer radius of 31.6. At a height of 40 the inner radius is (48 - 60) /
    // 2 = -6, which is why paintEvent() tests the radii before it draws with them.
    g.diameter = 1.2 * height();
    g.innerRadius = (g.diameter - 4 * g.fontHeight) / 2;
    g.pointerRadius = g.innerRadius / innerToPointerRadius;
    const int side = int(g.diameter);
    g.circle1 = QRectF(int(width() / 2.0 - g.diameter / 2), m_borderThickness, side, side);
    g.c1 = QPointF(width() / 2.0, m_borderThickness + g.diameter / 2);
    // In the first example c2 lies 31.6 - 15 = 16.6 above c1. The lower edge of the face and the
    // title curve round c2, the notches and the needle round c1.
    g.c2 = g.c1 - QPointF(0, g.pointerRadius - g.fontHeight);
    g.circle2 = QRectF(int(g.c2.x() - g.diameter / 2), int(g.c2.y() - g.diameter / 2), side, side);
    return g;
}

double AlternativeDial::angleForPosition(int position) const
{
    if (m_maximum == m_minimum) return 0.0;
    // Zero is upright and negative angles lean left: in 0 ... 100, position 25 gives 22 - 44 =
    // -22.
    return double(position - m_minimum) * sweepDegrees / double(m_maximum - m_minimum)
        - sweepDegrees / 2;
}

QColor AlternativeDial::lineColour() const
{
    // A shade away from the window colour, so the lines read on light and
    // dark themes alike.
    const QColor window = palette().color(QPalette::Window);
    const int lightness = window.lightness();
    // Dark windows get a fixed value of 145, others their lightness less 40: 24 gives 145, 240
    // gives 200.
    const int value = lightness < 128 ? 145 : lightness - 40;
    const QColor hsv = window.toHsv();
    return QColor::fromHsv(hsv.hsvHue(), hsv.hsvSaturation(), std::max(0, value));
}

void AlternativeDial::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0) return;
    const Geometry g = geometry();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    drawFace(painter, g);
    if (isEnabled()) drawHairLines(painter, g);

    if (g.innerRadius > 0) {
        const QRectF arcRect(g.c1.x() - g.innerRadius, g.c1.y() - g.innerRadius,
                             2 * g.innerRadius, 2 * g.innerRadius);
        painter.setPen(QPen(lineColour(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(arcRect, int(faceStartDegrees * 16), int(sweepDegrees * 16));
    }
    // Cleared even when no notches follow, or labels that are no longer drawn would still take
    // clicks.
    m_hitRegions.clear();
    if (m_notchesVisible && g.innerRadius > 0) drawNotches(painter, g);
    drawSideTexts(painter, g);
    drawTitle(painter, g);
    if (g.pointerRadius > 0) drawPointer(painter, g);
}

void AlternativeDial::drawFace(QPainter &painter, const Geometry &g)
{
    QPainterPath face;
    // The path runs along the top from right to left, then along the bottom from left to right.
    // arcTo() joins the two arcs with the left edge, and closing the path adds the right one.
    face.arcMoveTo(g.circle1, faceStartDegrees);
    face.arcTo(g.circle1, faceStartDegrees, sweepDegrees);
    face.arcTo(g.circle2, lowerFaceStartDegrees, sweepDegrees);
    face.closeSubpath();

    if (!m_background.isNull()) {
        painter.save();
        // The clip has to end before the border is drawn: half the border's width lies outside the
        // face and would be cut away.
        painter.setClipPath(face);
        painter.drawImage(face.boundingRect(), m_background);
        painter.restore();
    }
    QPen pen(m_borderColour, m_borderThickness, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(face);
}

void AlternativeDial::drawHairLines(QPainter &painter, const Geometry &g)
{
    painter.setPen(QPen(lineColour(), 0));
    const double top = g.c1.y() - g.diameter / 3;
    const double bottom = g.c2.y() + g.diameter / 3;
    const double left = 2 * m_borderThickness;
    const double right = width() - 2 * m_borderThickness;
    painter.drawLine(QPointF(left, top), QPointF(left, bottom));
    painter.drawLine(QPointF(right, top), QPointF(right, bottom));
}

void AlternativeDial::drawNotches(QPainter &painter, const Geometry &g)
{
    const double s = g.scale;
    // At least 1, since the loop below would never end with a step of 0.
    const int step = std::max(1, m_pageStep);
    const double range = std::max(1, m_maximum - m_minimum);
    const double stepAngle = radians(sweepDegrees * step / range);
    const double regionWidth = std::sin(stepAngle) * g.innerRadius;

    QFont labelFont = font();
    labelFont.setPixelSize(std::max(1, int(std::lround(labelFontUnits * s))));
    const QFontMetricsF labelMetrics(labelFont);
    const QColor tickColour = lineColour();
    const QColor textColour = palette().color(QPalette::WindowText);

    // Counted in a type wider than int, so that adding the step near the top of int's range cannot
    // overflow. Only positions a whole number of steps from the minimum get a notch: with a
    // minimum of 0 and a step of 10, a label at 25 is not drawn.
    for (long long p = m_minimum; p <= m_maximum; p += step) {
        const int position = int(p);
        const bool isLong = m_notchPositions.isEmpty()
            ? (position == m_minimum || position == m_defaultValue || position == m_maximum)
            : m_notchPositions.contains(position);
        const bool labelled = m_labels.isEmpty() ? isLong : m_labels.contains(position);
        const bool hovered = m_notchesActive && m_hovered && m_hoverPosition == position;

        painter.save();
        painter.translate(g.c1);
        painter.rotate(angleForPosition(position));
        // From here on the origin is the notch's foot on the arc, and negative y points away from
        // the centre.
        painter.translate(0, -g.innerRadius);

        if (hovered) {
            painter.setPen(QPen(Qt::red, 2));
            painter.drawLine(QPointF(0, 0), QPointF(0, -hoveredTickUnits * s));
        } else if (isLong) {
            painter.setPen(QPen(tickColour, 1));
            painter.drawLine(QPointF(0, 0), QPointF(0, -longTickUnits * s));
        } else {
            painter.setPen(QPen(tickColour, 1));
            painter.drawLine(QPointF(-0.5, 0), QPointF(-0.5, -shortTickUnits * s));
        }

        if (labelled) {
            const QString text = m_labels.isEmpty() ? QString::number(position) : m_labels.value(position);
            const double textWidth = labelMetrics.horizontalAdvance(text);
            // Labels are centred on their notch, except at the two ends, where two thirds of the
            // text lie on the inner side.
            double shift = textWidth / 2;
            if (position == m_minimum) shift = textWidth / 3;
            else if (position == m_maximum) shift = textWidth * 2 / 3;
            painter.setFont(labelFont);
            painter.setPen(textColour);
            painter.drawText(QPointF(-shift, -labelGapUnits * s - labelMetrics.descent()), text);

            const QRectF region(-regionWidth / 2, -hitOutsideUnits * s, regionWidth,
                                (hitOutsideUnits + hitInsideUnits) * s);
            // Mapped before restore(), while the transform still holds the notch's place and turn.
            m_hitRegions.push_back({ painter.worldTransform().map(QPolygonF(region)), position });
        }
        painter.restore();
    }
}

void AlternativeDial::drawSideTexts(QPainter &painter, const Geometry &g)
{
    if (m_leftText.isEmpty() && m_rightText.isEmpty()) return;
    QFont sideFont = font();
    sideFont.setItalic(true);
    sideFont.setPixelSize(std::max(1, int(std::lround(sideFontUnits * g.scale))));
    const QFontMetricsF metrics(sideFont);
    painter.setFont(sideFont);
    painter.setPen(palette().color(QPalette::WindowText));
    const double baseline = height() * 2.0 / 3.0;
    const double margin = sideMarginUnits * g.scale;
    if (!m_leftText.isEmpty()) {
        painter.drawText(QPointF(margin, baseline), m_leftText);
    }
    if (!m_rightText.isEmpty()) {
        const double w = metrics.horizontalAdvance(m_rightText);
        painter.drawText(QPointF(width() - margin - w, baseline), m_rightText);
    }
}

void AlternativeDial::drawTitle(QPainter &painter, const Geometry &g)
{
    const int n = m_title.size();
    if (n == 0) return;

    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setKerning(false);
    titleFont.setPixelSize(std::max(1, int(std::lround(titleFontUnits * g.scale))));
    const QFontMetricsF metrics(titleFont);

    const double radius = (metrics.height() + 2 * g.innerRadius
                           + (m_notchesVisible ? titleNotchRoomUnits * g.scale : 0.0)) / 2;
    if (radius <= 0) return;

    QVector<double> widths(n);
    double total = 0;
    for (int i = 0; i < n; ++i) {
        widths[i] = metrics.horizontalAdvance(m_title[i]);
        total += widths[i];
    }
    const double arcLength = radius * radians(sweepDegrees);
    const double maxGap = titleMaxGapOfW * metrics.horizontalAdvance(QChar('W'));
    // The spare arc is shared out among the letters: an arc of 60 and six letters measuring 42
    // together give 3 each, if the limit allows it. A title too long for the arc gets no gaps and
    // runs past its ends.
    const double gap = std::max(0.0, std::min(maxGap, (arcLength - total) / n));

    // spaces[i] lies before letter i; spaces[n] after the last.
    QVector<double> spaces(n + 1, gap);
    spaces[0] = 0;
    spaces[n] = 0;
    if (n == 3 || n == 5 || n == 7) {
        // Balance the halves about the middle letter, so that it stays
        // on the vertical.
        const int middle = n / 2;
        double before = 0, after = 0;
        for (int i = 0; i < middle; ++i) before += widths[i];
        for (int i = middle + 1; i < n; ++i) after += widths[i];
        // The difference is shared by middle + 1 spaces. Widths of 4, 6 and 10 give 6 / 2 = 3 for
        // spaces[0] and spaces[1] each, so both sides of the middle letter measure 10 plus the
        // gap.
        const double extra = std::abs(before - after) / (middle + 1);
        if (before < after) {
            for (int i = 0; i <= middle; ++i) spaces[i] += extra;
        } else {
            for (int i = middle + 1; i <= n; ++i) spaces[i] += extra;
        }
    }
    double span = total;
    for (double sp : spaces) span += sp;

    painter.save();
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    // u runs along the arc from the title's left end, with 0 on the vertical; dividing by the
    // radius turns it into an angle in radians.
    double u = -span / 2;
    for (int i = 0; i < n; ++i) {
        u += spaces[i];
        const double centre = u + widths[i] / 2;
        u += widths[i];
        painter.save();
        painter.translate(g.c2);
        // Turning by -angle carries the bottom of the circle to the
        // letter's place with the letter's top towards the centre.
        painter.rotate(-centre / radius * 180.0 / M_PI);
        // drawText() is given the baseline, so adding the ascent puts the top of the letter at the
        // radius.
        painter.drawText(QPointF(-widths[i] / 2, radius + metrics.ascent()), QString(m_title[i]));
        painter.restore();
    }
    painter.restore();
}

void AlternativeDial::drawPointer(QPainter &painter, const Geometry &g)
{
    const double s = g.scale;
    painter.save();
    painter.translate(g.c1);
    const double k = g.pointerRadius / (needleBoxHeightUnits * s);
    painter.scale(k, k);
    painter.rotate(angleForPosition(m_value));
    // Applied to the drawing before the rotation, this brings the pivot to the origin: at a unit
    // scale of 1 the box starts at x = -24.5 and y = -84. Without it the needle would swing round
    // the corner of its box.
    painter.translate(s + 0.5 - needleBoxWidthUnits * s, -needleTopUnits * s);
    m_pointer.paint(painter, QSizeF(needleBoxWidthUnits * s, needleBoxHeightUnits * s));
    painter.restore();
}

}
