// A sector-shaped dial: a shield-like face with a needle, an arc of
// notches with clickable labels, a title laid along its lower edge and two
// side texts. Values are integer positions; an optional RangeMapper turns
// them into the values they stand for.
#pragma once

#include "NaiveSvgPainter.h"
#include "RangeMapper.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QPolygonF>
#include <QSet>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

namespace Korrin {

class AlternativeDial : public QWidget
{
    Q_OBJECT

public:
    explicit AlternativeDial(QWidget *parent = nullptr);
    ~AlternativeDial() override;

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    int value() const { return m_value; }
    int defaultValue() const { return m_defaultValue; }
    int pageStep() const { return m_pageStep; }
    int singleStep() const { return m_singleStep; }
    bool notchesVisible() const { return m_notchesVisible; }
    bool notchesActive() const { return m_notchesActive; }
    bool isAtDefault() const { return m_atDefault; }

    // The mapped value with a mapper, else the value.
    float getMappedValue() const;

    // Takes ownership; the old mapper is deleted.
    void setRangeMapper(RangeMapper *mapper);
    const RangeMapper *rangeMapper() const { return m_mapper.get(); }

    // Positions drawn as long ticks. With none, the minimum, default and
    // maximum are long.
    void setNotchPositions(const QSet<int> &positions);
    void setNotchPositions(const QMap<int, QString> &labels);
    QSet<int> notchPositions() const { return m_notchPositions; }

    // Texts drawn beyond the arc. With none, every long tick is labelled
    // with its position.
    void setLabels(const QMap<int, QString> &labels);
    // Labels each position with itself or, with a mapper, its mapped value
    // and unit.
    void setAutoLabels(const QList<int> &positions);
    QMap<int, QString> labels() const { return m_labels; }

    void setTitle(const QString &title);
    void setLeftText(const QString &text);
    void setRightText(const QString &text);
    QString title() const { return m_title; }
    QString leftText() const { return m_leftText; }
    QString rightText() const { return m_rightText; }

    bool hasHoveredLabel() const { return m_hovered; }
    int hoveredLabelPosition() const { return m_hoverPosition; }

    // Drawing geometry for the current size and font, in pixels.
    struct Geometry {
        double scale;       // font-relative unit factor
        double fontHeight;  // widget font
        double diameter;    // of the two circles
        double innerRadius; // of the notch arc about c1
        double pointerRadius;
        QPointF c1;         // centre of the upper circle (the pivot)
        QPointF c2;         // centre of the lower circle
        QRectF circle1;
        QRectF circle2;
    };
    Geometry geometry() const;

    // Angle in degrees, clockwise from the vertical, of a position.
    double angleForPosition(int position) const;

    QSize sizeHint() const override;

signals:
    void valueChanged(int);
    void doubleClicked();

public slots:
    void setMinimum(int min);
    void setMaximum(int max);
    void setDefaultValue(int deft);
    void setValue(int value);
    void setPageStep(int step);
    void setSingleStep(int step);
    void setNotchesVisible(bool visible);
    void setNotchesActive(bool);
    void setDefaultMappedValue(float mappedValue);
    void setMappedValue(float mappedValue);
    void resetToDefault();
    void setPointerColour(QColor);
    void setBorderColour(QColor);
    void setBorderThickness(int);
    void setBackground(QImage);
    void updateMappedValue(int);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int clamped(int v) const;
    float mappedValueFor(int position) const;
    void changeValueAndEmit(int v);
    void emitValueKeepingMappedValue();
    void moveToDefaultAndEmit();
    void dragTo(const QPoint &pos);
    bool labelAt(const QPointF &pos, int &position) const;
    QColor lineColour() const;

    void drawFace(QPainter &painter, const Geometry &g);
    void drawHairLines(QPainter &painter, const Geometry &g);
    void drawNotches(QPainter &painter, const Geometry &g);
    void drawSideTexts(QPainter &painter, const Geometry &g);
    void drawTitle(QPainter &painter, const Geometry &g);
    void drawPointer(QPainter &painter, const Geometry &g);

    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    int m_defaultValue = 0;
    int m_pageStep = 1;
    int m_singleStep = 1;
    bool m_notchesVisible = false;
    bool m_notchesActive = false;

    QSet<int> m_notchPositions;
    QMap<int, QString> m_labels;
    QVector<QPair<QPolygonF, int>> m_hitRegions;

    QString m_title;
    QString m_leftText;
    QString m_rightText;

    float m_mappedValue = 0.f;
    float m_defaultMappedValue = 0.f;
    std::unique_ptr<RangeMapper> m_mapper;
    bool m_settingMappedValue = false;
    bool m_atDefault = false;

    bool m_dragging = false;
    int m_valueAtPress = 0;
    QPoint m_pressPoint;
    QElapsedTimer m_pressClock;
    bool m_thresholdPassed = false;

    bool m_hovered = false;
    int m_hoverPosition = 0;

    QColor m_borderColour;
    int m_borderThickness = 3;
    QColor m_pointerColour;
    QImage m_background;
    NaiveSvgPainter m_pointer;
};

}
