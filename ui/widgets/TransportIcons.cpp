/*
 * Supplies the icons as path elements paired with the view rectangle that frames them. Each
 * function builds a new symbol on every call and keeps no state. Most colours are plain black,
 * which the painter's modes can replace, and transparent marks a missing fill or stroke.
 */
#include "TransportIcons.h"

namespace Korrin {

namespace {
// With the defaults the shape is filled and has no outline; its transform stays the identity.
PathElement shape(const QString &path, QColor fill, QColor stroke = Qt::transparent, float width = 0)
{
    PathElement e;
    e.path = path;
    e.fill = fill;
    e.stroke = stroke;
    e.strokeWidth = width;
    return e;
}
}

Symbol playSymbol()
{
    // The view is larger than the triangle, which spans 160 to 560 across, and so gives it a
    // margin.
    return { { shape("M 160,292.36218 L 160,492.36218 L 160,692.36218 L 560,492.36218 L 160,292.36218 z",
                     Qt::black, Qt::black, 1) },
             QRectF(0, 231, 620, 520) };
}

Symbol pauseSymbol()
{
    // The lower-case lines are steps from the last point: 3,3 goes to 7,3, then 7,14, then 3,14, a
    // bar 4 wide and 11 high.
    return { { shape("M 3,3 l 4,0 l 0,11 l -4,0 z", Qt::black),
               shape("M 9,3 l 4,0 l 0,11 l -4,0 z", Qt::black) },
             QRectF(-1, -1, 18, 19) };
}

Symbol rewindSymbol()
{
    // The first pair is a position and the rest are steps, so the second triangle is the first one
    // moved right.
    return { { shape("m 11.428852,7 0,10 -8,-5 z", Qt::black, Qt::black, 1),
               shape("m 19.464181,7 0,10 -8,-5 z", Qt::black, Qt::black, 1) },
             QRectF(3, 6, 18, 12) };
}

Symbol loopSymbol()
{
    // The arc is left open and unfilled, since a fill would close it with a chord; the triangle is
    // the arrowhead at its end.
    return { { shape("M 477.13042,309.34744 A 178.57143,178.57143 0 1 1 314.71814,303.2922",
                     Qt::transparent, Qt::black, 65),
               shape("M 230.19332,254.81801 L 322.96474,400.05635 L 415.54572,261.30429 L 230.19332,254.81801 z",
                     Qt::black, Qt::black, 1) },
             QRectF(170, 250, 430, 430) };
}

Symbol dragSymbol()
{
    // Eight spokes around 25,23. Both control points of each curve lie on its end point, so it
    // draws as a straight line.
    const char *strokes[] = {
        "M 8.352,23 C 20,23 20,23 20,23",
        "M 13.023464,34.976537 C 21.259843,26.740157 21.259843,26.740157 21.259843,26.740157",
        "M 21.259843,19.653543 C 13.023463,11.417163 13.023463,11.417163 13.023463,11.417163",
        "M 25,18 C 25,6.3519998 25,6.3519998 25,6.3519998",
        "M 30,23 C 41.648,23 41.648,23 41.648,23",
        "M 36.582837,34.976537 C 28.346457,26.740157 28.346457,26.740157 28.346457,26.740157",
        "M 25,39.648 C 25,28 25,28 25,28",
        "M 28.346457,19.653543 C 36.582836,11.417163 36.582836,11.417163 36.582836,11.417163",
    };
    Symbol s;
    for (const char *d : strokes) s.elements.push_back(shape(d, Qt::transparent, Qt::black, 4));
    s.viewRect = QRectF(6.2, 6, 38, 38);
    return s;
}

Symbol tempoMenuSymbol()
{
    return { { shape("M 3,5 13,5 8,10 z", Qt::black) }, QRectF(3, 5, 10, 5) };
}

Symbol tempoLockSymbol()
{
    // A filled body below an open, stroked curve.
    return { { shape("M 4.59,4.83 l 4.79,0 l 0,3.50 l -4.79,0 z", Qt::black),
               shape("M 5.9042376,6.3623478 C 5.4296375,4.5429424 5.5187884,3.9083746 5.65165,3.4575892 "
                     "C 5.7463702,3.0471339 6.4815211,2.4020138 7.1356027,2.4472383 "
                     "C 7.8091699,2.4472383 8.3200292,3.0341529 8.4932616,3.4575891 "
                     "C 8.5417754,3.9684265 8.62742,4.5402842 8.0947204,6.4254947",
                     Qt::transparent, Qt::black, 1) },
             QRectF(4.5, 2.4, 4.85, 7) };
}

Symbol plusSymbol()
{
    // The view is exactly the shape's bounds, so any margin must come from whoever draws it.
    return { { shape("M 7,2 9,2 9,7 14,7 14,9 9,9 9,14 7,14 7,9 2,9 2,7 7,7 z", Qt::black) },
             QRectF(2, 2, 12, 12) };
}

}
