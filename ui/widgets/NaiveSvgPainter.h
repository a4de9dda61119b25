// Icons drawn at run time from SVG path data, so that they scale with the
// font-relative layout and take their colours from the theme.
//
// The path language is a small subset of SVG: one token per blank-separated
// word, the commands M, L, C, A and Z (lower case relative), coordinates as
// "x,y". A malformed path never throws; it is logged and draws less.
#pragma once

#include "SvgMatrix.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVector>

class QPainter;

namespace Korrin {

struct PathElement
{
    QString path;
    QColor fill = Qt::transparent;  // fully transparent: no fill
    QColor stroke = Qt::transparent;
    float strokeWidth = 0.f;        // in view units; 0 is a hair line
    SvgMatrix transform;
};

class NaiveSvgPainter
{
public:
    enum class Mode {
        Normal,
        Pressed,     // the icon of a button held down
        Highlighted, // light icon on a dark theme
    };

    // Parses every element at once; viewRect is the part of the drawing's
    // coordinate space that paint() shows.
    NaiveSvgPainter(const QVector<PathElement> &elements, const QRectF &viewRect);

    // Draws the view rectangle scaled uniformly into a rectangle of the
    // given size at the painter's origin.
    void paint(QPainter &painter, const QSizeF &size, Mode mode = Mode::Normal) const;

    const QVector<PathElement> &elements() const { return m_elements; }
    const QVector<QPainterPath> &paths() const { return m_paths; }
    const QRectF &viewRect() const { return m_viewRect; }

    static QColor colourForMode(const QColor &colour, Mode mode);

private:
    QPainterPath parse(const QString &pathData);
    bool readPoint(const QString &token, bool relative, const QPointF &base, QPointF &point) const;
    bool readNumber(const QString &token, qreal &value) const;
    void addArc(QPainterPath &path, bool relative, const QStringList &args);
    void arcTo(QPainterPath &path, qreal rx, qreal ry, qreal rotationDegrees,
               bool largeArc, bool sweep, const QPointF &end);

    QVector<PathElement> m_elements;
    QVector<QPainterPath> m_paths;
    QRectF m_viewRect;
    QPointF m_current;
    QPointF m_subpathStart;
};

}
