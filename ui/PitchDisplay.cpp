#include "PitchDisplay.h"

#include <cmath>

namespace Vantor {

namespace {

// Truncates towards zero after nudging away from it, so a value that
// log2 and pow left a hair short of a whole number still counts as whole.
int truncateNudged(double v)
{
    return int(v < 0.0 ? v - 1e-5 : v + 1e-5);
}

}

double pitchScaleForFields(int octaves, int semitones, int cents)
{
    return std::pow(2.0, double(octaves) + double(semitones) / 12.0 + double(cents) / 1200.0);
}

PitchView pitchViewFor(double scale, PitchSource source, int dialValue, int semitoneField)
{
    double a = std::log2(scale);
    if (!std::isfinite(a)) a = 0.0; // a scale of 0 or less means nothing shown
    int o = truncateNudged(a);
    const double s = (a - o) * 12.0;
    int e = truncateNudged(s);
    int c = truncateNudged((s - e) * 100.0);

    // The cents field only reaches +-50: fold the rest into the semitone.
    if (c > 50) {
        c -= 100;
        ++e;
    } else if (c < -50) {
        c += 100;
        --e;
    }

    if (e == 0) {
        int asked = 0;
        if (source == PitchSource::Dial) {
            asked = dialValue;
        } else if (source != PitchSource::Octaves) {
            asked = semitoneField;
        }
        if (asked == 12) {
            --o;
            e = 12;
        } else if (asked == -12) {
            ++o;
            e = -12;
        }
    }

    PitchView view;
    view.cents = c;
    view.semitones = e;
    view.octaves = o;
    if (e != 0) {
        view.dial = e;
    } else {
        view.dial = o > 0 ? 12 : o < 0 ? -12 : 0;
    }

    // The dial covers one octave either way; the marks name the octaves the
    // dial does not show. Counted from the fields, so a pitch just short of
    // an octave up (shown as 12 semitones less some cents) is not marked
    // as an octave down.
    const int k = view.octaves - (view.dial - view.semitones) / 12;
    switch (k) {
    case 2:
        view.setMarks = true;
        view.rightText = QStringLiteral("15ma");
        break;
    case 1:
        view.setMarks = true;
        view.rightText = QStringLiteral("8va");
        break;
    case 0:
        view.setMarks = true;
        break;
    case -1:
        view.setMarks = true;
        view.leftText = QStringLiteral("8vb");
        break;
    case -2:
        view.setMarks = true;
        view.leftText = QStringLiteral("15mb");
        break;
    default:
        break;
    }
    return view;
}

}
