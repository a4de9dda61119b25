// The tap-tempo button's face: a snare drum with two crossed sticks.
#pragma once

#include "NaiveSvgPainter.h"

#include <QRectF>
#include <QVector>

namespace Vantor {

// All in black, so that the themes can recolour it like the other icons.
QVector<Korrin::PathElement> drumIconElements();
QRectF drumIconViewRect();

}
