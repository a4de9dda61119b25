#include "Units.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <cmath>

namespace Korrin {

namespace {
// The font size the layout was designed at: 17 pixels of metrics height.
const double designFontHeight = 17.0;
}

double unitScale()
{
    return QFontMetrics(QGuiApplication::font()).height() / designFontHeight;
}

int units(double n)
{
    if (n == 0.0) return 0;
    const int px = int(std::lround(n * unitScale()));
    if (px == 0) return n > 0 ? 1 : -1;
    return px;
}

}
