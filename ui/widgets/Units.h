// Font-relative sizes: n units are n * h / 17 pixels, where h is the height
// of the application font's metrics, so the whole layout follows the font.
#pragma once

namespace Korrin {

// The factor h / 17 itself, for drawing code that scales fractions.
double unitScale();

// n units in whole pixels, rounded, and never 0 unless n is.
int units(double n);

}
