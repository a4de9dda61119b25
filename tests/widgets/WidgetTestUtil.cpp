/*
 * Feeds synthetic events to widgets and reads back what they painted or logged. Events go through
 * QApplication::sendEvent, which delivers them before it returns, so a caller can check the widget
 * on its next line. The named mouse helpers differ just in the event type and button state they
 * pass to the common one.
 */
#include "WidgetTestUtil.h"

#include "Debug.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <cstdlib>

namespace widgettest {

QString debugLog()
{
    QFile f(Vantor::Debug::log().fileName());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

void mouse(QWidget *w, int type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers)
{
    QMouseEvent e(QEvent::Type(type), pos, w->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

void press(QWidget *w, QPoint pos, Qt::KeyboardModifiers modifiers)
{
    mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers);
}

void moveHeld(QWidget *w, QPoint pos)
{
    // A move has no button of its own; the held one shows up in the button set alone.
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}

void moveFree(QWidget *w, QPoint pos)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

void release(QWidget *w, QPoint pos)
{
    // The set describes the state after the event, so the released button is no longer in it.
    mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void doubleClick(QWidget *w, QPoint pos)
{
    mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
}

void wheel(QWidget *w, QPoint pos, int angleDelta)
{
    // Qt gives angles in eighths of a degree; 120 is one notch of a common wheel.
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

void key(QWidget *w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

QImage render(QWidget *w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Leaves out DrawWindowBackground, so places that no widget paints can stay transparent.
    w->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

QRect differingPixels(const QImage &a, const QImage &b)
{
    QRect r;
    if (a.size() != b.size()) return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) r |= QRect(x, y, 1, 1);
        }
    }
    return r;
}

int countColour(const QImage &image, const QColor &colour, int tolerance, const QRect &area)
{
    // A null area means the whole image; any other is clipped to it, which keeps pixelColor()
    // within range.
    const QRect rect = area.isNull() ? image.rect() : area.intersected(image.rect());
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edge pixels don't count, even when their hue matches.
            if (c.alpha() < 200) continue;
            if (std::abs(c.red() - colour.red()) <= tolerance
                && std::abs(c.green() - colour.green()) <= tolerance
                && std::abs(c.blue() - colour.blue()) <= tolerance) {
                ++n;
            }
        }
    }
    return n;
}

}
