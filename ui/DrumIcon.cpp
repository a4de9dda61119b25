#include "DrumIcon.h"

namespace Vantor {

namespace {

Korrin::PathElement outline(const QString &path, float width)
{
    Korrin::PathElement e;
    e.path = path;
    e.stroke = Qt::black;
    e.strokeWidth = width;
    return e;
}

Korrin::PathElement solid(const QString &path, const QString &transform = QString())
{
    Korrin::PathElement e;
    e.path = path;
    e.fill = Qt::black;
    e.stroke = Qt::black;
    e.strokeWidth = 0.2f;
    if (!transform.isEmpty()) e.transform = Korrin::SvgMatrix(transform);
    return e;
}

// A stick lies along +x from its butt at the origin; the transform turns it
// to rest with its tip on the drum head.
const QString stickShaft = "M 0,-0.45 L 9.75,-0.28 L 9.75,0.28 L 0,0.45 z";
// Binary-exact numbers: a half ellipse whose ends sit a rounding error too
// far apart makes the painter log a radius correction.
const QString stickTip = "M 9.5,0 A 0.875,0.625 0 1 1 11.25,0 A 0.875,0.625 0 1 1 9.5,0 z";
const QString leftStick = "0.7752,0.6317,-0.6317,0.7752,1.2,1.6";
const QString rightStick = "-0.7752,0.6317,-0.6317,-0.7752,13.8,1.6";

}

QVector<Korrin::PathElement> drumIconElements()
{
    return {
        // head
        outline("M 1.5,8.6 A 6,1.8 0 1 1 13.5,8.6 A 6,1.8 0 1 1 1.5,8.6 z", 0.9f),
        // shell, round at the bottom, and the bottom hoop in the same
        // stroke: the painter would join an arc that starts a second
        // subpath to the end of the first
        outline("M 13.5,8.6 L 13.5,12.6 A 6,1.8 0 0 1 1.5,12.6 L 1.5,8.6 L 1.5,11.8"
                " A 6,1.8 0 0 0 13.5,11.8", 0.9f),
        // top hoop
        outline("M 1.5,9.4 A 6,1.8 0 0 0 13.5,9.4", 0.5f),
        // lacing between the hoops
        outline("M 2.3,10.3 L 4.9,13.42 L 7.5,11.2 L 10.1,13.42 L 12.7,10.3", 0.5f),
        solid(stickShaft, leftStick),
        solid(stickTip, leftStick),
        solid(stickShaft, rightStick),
        solid(stickTip, rightStick),
        // the beat ringing out on either side
        outline("M 1.9,3.9 A 1.5,1.5 0 0 0 1.9,6.3", 0.5f),
        outline("M 13.1,3.9 A 1.5,1.5 0 0 1 13.1,6.3", 0.5f),
    };
}

QRectF drumIconViewRect()
{
    return QRectF(0, 1, 15, 14);
}

}
