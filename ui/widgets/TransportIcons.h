// The vector symbols of the window's buttons, in one place for the window
// and the widget gallery.
#pragma once

#include "NaiveSvgPainter.h"

#include <QRectF>
#include <QVector>

namespace Korrin {

struct Symbol
{
    QVector<PathElement> elements;
    QRectF viewRect;
};

Symbol playSymbol();
Symbol pauseSymbol();
Symbol rewindSymbol();
Symbol loopSymbol();
Symbol dragSymbol();
Symbol tempoMenuSymbol();
Symbol tempoLockSymbol();
Symbol plusSymbol();

}
