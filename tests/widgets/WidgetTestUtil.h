// Helpers for driving widgets and looking at what they drew.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

namespace widgettest {

// Everything the debug log has received so far.
QString debugLog();

// Sends a mouse event with exactly these buttons and modifiers.
void mouse(QWidget *w, int type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void press(QWidget *w, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void moveHeld(QWidget *w, QPoint pos);
void moveFree(QWidget *w, QPoint pos);
void release(QWidget *w, QPoint pos);
void doubleClick(QWidget *w, QPoint pos);
void wheel(QWidget *w, QPoint pos, int angleDelta);
void key(QWidget *w, int key);

// The widget painted into an image of its own size, one pixel per pixel.
QImage render(QWidget *w);

// Bounding rectangle of the pixels that differ between two images of the
// same size; empty when none do.
QRect differingPixels(const QImage &a, const QImage &b);

// Number of pixels whose colour lies within tolerance of the given one.
int countColour(const QImage &image, const QColor &colour, int tolerance = 8,
                const QRect &area = QRect());

}
