/*
 * Turns SVG path text into Qt painter paths once, at construction, and later draws them at any
 * size and in the colours of a mode. The parser splits the text into tokens, gathers the arguments
 * after each command letter and appends to one path. The current point and the subpath's start are
 * members shared by the parsing methods, so each command must leave the current point where the
 * next one begins. Painting reads only the stored paths and elements, and changes neither.
 */
#include "NaiveSvgPainter.h"

#include "DebugLine.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace Korrin {

namespace {

// Only a letter standing alone counts, so "M" and "z" are commands but "M3,3" is not; the blank
// after a command is required.
bool isCommand(const QString &token)
{
    return token.size() == 1 && token[0].isLetter();
}

// Signed angle from u to v in radians, from their cross and dot products, so neither needs unit
// length. From (1, 0) to (0, 1) it is +pi/2, which is clockwise on screen because y points down.
qreal angleBetween(qreal ux, qreal uy, qreal vx, qreal vy)
{
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// Below this an arc radius is a straight line, as SVG renderers treat it.
const qreal minimumArcRadius = 1e-5;

// Pressed icons darken their colours by this factor (QColor::darker).
const int pressedDarkening = 150;

}

NaiveSvgPainter::NaiveSvgPainter(const QVector<PathElement> &elements, const QRectF &viewRect)
    : m_elements(elements)
    , m_viewRect(viewRect)
{
    // Paths and elements share their index, which paint() relies on, so every element gets a path
    // even if nothing in its text could be read.
    m_paths.reserve(m_elements.size());
    for (const PathElement &e : m_elements) {
        m_paths.push_back(parse(e.path));
    }
}

// The output is written only on success; after a failure the caller's value is unchanged.
bool NaiveSvgPainter::readNumber(const QString &token, qreal &value) const
{
    bool ok = false;
    const float v = token.toFloat(&ok);
    if (!ok) {
        debugLine(QString("NaiveSvgPainter: failed to convert \"%1\" to number").arg(token));
        return false;
    }
    value = v;
    return true;
}

// The base is added only for relative coordinates, and a failure in either half leaves the point
// as it was.
bool NaiveSvgPainter::readPoint(const QString &token, bool relative, const QPointF &base,
                                QPointF &point) const
{
    const QStringList parts = token.split(',');
    if (parts.size() != 2) {
        debugLine(QString("NaiveSvgPainter: failed to split \"%1\" in two at comma").arg(token));
        return false;
    }
    qreal x = 0, y = 0;
    if (!readNumber(parts[0], x) || !readNumber(parts[1], y)) return false;
    point = QPointF(x, y);
    if (relative) point += base;
    return true;
}

QPainterPath NaiveSvgPainter::parse(const QString &pathData)
{
    QPainterPath path;
    path.moveTo(0, 0);
    // Every element starts again from the origin; a leading relative "m" therefore acts like an
    // absolute one.
    m_current = QPointF(0, 0);
    m_subpathStart = m_current;

    const QStringList tokens = pathData.split(' ', Qt::SkipEmptyParts);
    int i = 0;
    while (i < tokens.size()) {
        const QString &token = tokens[i++];
        if (!isCommand(token)) {
            debugLine(QString("NaiveSvgPainter: Expected a command at \"%1\" in path \"%2\"")
                      .arg(token, pathData));
            continue;
        }
        QStringList args;
        while (i < tokens.size() && !isCommand(tokens[i])) args.push_back(tokens[i++]);

        const bool relative = token[0].isLower();
        const QChar command = token[0].toUpper();

        if (command == 'M' || command == 'L') {
            // Only the first readable pair after M moves; further pairs are lines. "M 3,5 13,5
            // 8,10 z" moves to 3,5, draws two lines and closes the triangle. Relative pairs each
            // count from the point before them.
            bool first = (command == 'M');
            for (const QString &arg : args) {
                QPointF p;
                if (!readPoint(arg, relative, m_current, p)) continue;
                if (first) {
                    path.moveTo(p);
                    m_subpathStart = p;
                    first = false;
                } else {
                    path.lineTo(p);
                }
                m_current = p;
            }
        } else if (command == 'C') {
            // Relative control points all count from the segment's start.
            QStringList valid;
            // Unreadable pairs are dropped before grouping, so the reads below cannot fail. The
            // remaining pairs close up: seven good ones give two curves and one logged leftover.
            for (const QString &arg : args) {
                QPointF p;
                if (readPoint(arg, false, QPointF(), p)) valid.push_back(arg);
            }
            int k = 0;
            for (; k + 3 <= valid.size(); k += 3) {
                QPointF c1, c2, end;
                readPoint(valid[k], relative, m_current, c1);
                readPoint(valid[k + 1], relative, m_current, c2);
                readPoint(valid[k + 2], relative, m_current, end);
                path.cubicTo(c1, c2, end);
                m_current = end;
            }
            if (k < valid.size() || valid.isEmpty()) {
                debugLine("NaiveSvgPainter: not enough coordinate pairs for cubic");
            }
        } else if (command == 'A') {
            addArc(path, relative, args);
        } else if (command == 'Z') {
            path.lineTo(m_subpathStart);
            // Closing also moves the current point, so a relative command after Z counts from the
            // subpath's start.
            m_current = m_subpathStart;
            for (const QString &arg : args) {
                debugLine(QString("NaiveSvgPainter: Expected a command at \"%1\" in path \"%2\"")
                          .arg(arg, pathData));
            }
        } else {
            // The arguments were already collected with the command, so they are skipped along
            // with it.
            debugLine(QString("NaiveSvgPainter: Unsupported command \"%1\" in path \"%2\"")
                      .arg(token, pathData));
        }
    }
    return path;
}

void NaiveSvgPainter::addArc(QPainterPath &path, bool relative, const QStringList &args)
{
    int k = 0;
    while (k < args.size()) {
        // Radii come as one "rx,ry" token or as two tokens.
        const bool radiiTogether = args[k].contains(',');
        // "8,8 0 0 1 34,27.5" is five tokens and "8 8 0 0 1 34,27.5" is six. The form is decided
        // anew for each arc in the list.
        const int groupSize = radiiTogether ? 5 : 6;
        // An incomplete or unreadable group ends the command, but arcs already added from earlier
        // groups stay in the path.
        if (k + groupSize > args.size()) {
            debugLine("NaiveSvgPainter: not enough arguments for arc");
            return;
        }
        qreal rx = 0, ry = 0, rotation = 0, large = 0, sweep = 0;
        QPointF radii;
        int n = k;
        if (radiiTogether) {
            if (!readPoint(args[n++], false, QPointF(), radii)) return;
            rx = radii.x();
            ry = radii.y();
        } else {
            if (!readNumber(args[n++], rx) || !readNumber(args[n++], ry)) return;
        }
        if (!readNumber(args[n++], rotation) || !readNumber(args[n++], large)
            || !readNumber(args[n++], sweep)) {
            return;
        }
        QPointF end;
        if (!readPoint(args[n++], relative, m_current, end)) return;
        // This also advances the current point, from which the next group's relative end is
        // measured.
        arcTo(path, rx, ry, rotation, large != 0, sweep != 0, end);
        k = n;
    }
}

void NaiveSvgPainter::arcTo(QPainterPath &path, qreal rx, qreal ry, qreal rotationDegrees,
                            bool largeArc, bool sweep, const QPointF &end)
{
    const QPointF start = m_current;
    // Set before the early returns, so that every way out leaves the current point at the arc's
    // end.
    m_current = end;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx < minimumArcRadius || ry < minimumArcRadius) {
        path.lineTo(end);
        return;
    }
    if (start == end) return; // an arc onto its own start draws nothing

    // Centre parameterisation after the arc implementation notes of SVG.
    qreal phiDegrees = std::fmod(rotationDegrees, 360.0);
    if (phiDegrees < 0) phiDegrees += 360.0;
    const qreal phi = phiDegrees * M_PI / 180.0;
    const qreal cosPhi = std::cos(phi), sinPhi = std::sin(phi);

    const qreal dx2 = (start.x() - end.x()) / 2, dy2 = (start.y() - end.y()) / 2;
    // Half the chord, turned into the ellipse's own axes, where the centre can be found without
    // regard to the rotation.
    const qreal x1p = cosPhi * dx2 + sinPhi * dy2;
    const qreal y1p = -sinPhi * dx2 + cosPhi * dy2;

    // Above 1 the radii are too short to span the chord. For a chord of 10 and radii of 4 it is
    // 25/16, so both grow by 1.25 to 5, just enough for a half turn.
    const qreal lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        const qreal r = std::sqrt(lambda);
        debugLine(QString("NaiveSvgPainter: note: scaling up unit circle to r = %1").arg(r));
        rx *= r;
        ry *= r;
    }

    const qreal rx2 = rx * rx, ry2 = ry * ry;
    // After scaling up, the exact result is 0 and rounding may push it below; the clamp keeps the
    // square root from giving NaN.
    const qreal numerator = std::max(0.0, rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p);
    const qreal denominator = rx2 * y1p * y1p + ry2 * x1p * x1p;
    qreal coef = denominator > 0 ? std::sqrt(numerator / denominator) : 0;
    // Two centres fit the same ends and radii, and the flags choose one. From 26,19.5 to 34,27.5
    // with radii 8, large 0 and sweep 1, the coefficient stays +1 and the centre is 26,27.5.
    if (largeArc == sweep) coef = -coef;
    const qreal cxp = coef * rx * y1p / ry;
    const qreal cyp = -coef * ry * x1p / rx;
    const qreal cx = cosPhi * cxp - sinPhi * cyp + (start.x() + end.x()) / 2;
    const qreal cy = sinPhi * cxp + cosPhi * cyp + (start.y() + end.y()) / 2;

    const qreal ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const qreal vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const qreal theta1 = angleBetween(1, 0, ux, uy);
    qreal delta = angleBetween(ux, uy, vx, vy);
    // The angle found is the shorter way round. Where its sign disagrees with the sweep flag, a
    // full turn is added or taken off: -90 degrees with sweep set becomes 270.
    if (!sweep && delta > 0) delta -= 2 * M_PI;
    if (sweep && delta < 0) delta += 2 * M_PI;

    // Qt counts arc angles the other way round (y points down), and draws
    // only upright ellipses: draw it upright, then turn it about its centre.
    const QRectF box(cx - rx, cy - ry, 2 * rx, 2 * ry);
    const qreal startDegrees = -theta1 * 180.0 / M_PI;
    const qreal sweepDegrees = -delta * 180.0 / M_PI;
    QPainterPath upright;
    upright.arcMoveTo(box, startDegrees);
    upright.arcTo(box, startDegrees, sweepDegrees);
    // Points meet these steps in reverse: centre to the origin, turn, then back.
    QTransform turn;
    turn.translate(cx, cy);
    turn.rotate(phiDegrees);
    turn.translate(-cx, -cy);
    // Connecting continues the current subpath; adding the arc as a separate one would break the
    // outline being filled.
    path.connectPath(turn.map(upright));
    // The curve approximation can miss the end by a rounding error; the
    // next segment must start exactly where the data says.
    path.lineTo(end);
}

QColor NaiveSvgPainter::colourForMode(const QColor &colour, Mode mode)
{
    switch (mode) {
    case Mode::Normal:
        return colour;
    case Mode::Pressed:
        // Darkening cannot change black, so it gets a grey of its own. Transparent differs from
        // black in its alpha and stays invisible in every mode.
        if (colour == QColor(Qt::black)) return QColor(Qt::gray);
        if (colour == QColor(Qt::white)) return QColor(Qt::lightGray);
        return colour.darker(pressedDarkening);
    case Mode::Highlighted:
        if (colour == QColor(Qt::black)) return QColor("#f0f0f0");
        if (colour == QColor(Qt::white)) return QColor(Qt::black);
        return colour;
    }
    return colour;
}

void NaiveSvgPainter::paint(QPainter &painter, const QSizeF &size, Mode mode) const
{
    // An empty view would make the scale below divide by zero.
    if (m_viewRect.width() <= 0 || m_viewRect.height() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The smaller ratio keeps the proportions and fits both sides; spare room is left at the right
    // or bottom.
    const qreal scale = std::min(size.width() / m_viewRect.width(),
                                 size.height() / m_viewRect.height());
    painter.scale(scale, scale);
    painter.translate(-m_viewRect.x(), -m_viewRect.y());

    for (int i = 0; i < m_elements.size(); ++i) {
        const PathElement &e = m_elements[i];
        const QColor fill = colourForMode(e.fill, mode);
        const QColor stroke = colourForMode(e.stroke, mode);
        painter.save();
        // Combined with the view's scaling instead of replacing it; the inner save and restore
        // keep it from reaching the next element.
        painter.setTransform(e.transform.transform(), true);
        if (fill.alpha() == 0) {
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setBrush(QBrush(fill, Qt::SolidPattern));
        }
        if (stroke.alpha() == 0) {
            painter.setPen(Qt::NoPen);
        } else {
            painter.setPen(QPen(QBrush(stroke), e.strokeWidth, Qt::SolidLine,
                                Qt::SquareCap, Qt::BevelJoin));
        }
        painter.drawPath(m_paths[i]);
        painter.restore();
    }
    painter.restore();
}

}
