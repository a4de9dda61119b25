// How a pitch scale is shown across the pitch dial and the cents, semitone
// and octave fields. Whichever of them the user moved, the window sets the
// scale and then rewrites all of them from it, so the rules for splitting a
// scale into octaves, semitones and cents live here, away from the widgets.
#pragma once

#include <QString>

namespace Vantor {

// 2 ^ (octaves + semitones/12 + cents/1200)
double pitchScaleForFields(int octaves, int semitones, int cents);

// Which control a pitch change came from; Other covers the pitch dialog,
// a reset and anything else that sets the scale directly.
enum class PitchSource { Dial, Cents, Semitones, Octaves, Other };

struct PitchView
{
    int cents = 0, semitones = 0, octaves = 0;
    int dial = 0;                // what the pitch dial shows
    bool setMarks = false;       // false: leave the dial's side texts as they are
    QString leftText, rightText; // octave marks "8vb"/"15mb" left, "8va"/"15ma" right
};

// The views of a pitch scale after a change that came from `source`.
// dialValue and semitoneField are the values those controls stood at when
// the change was made: a whole octave the user reached as +-12 semitones
// stays shown that way instead of flipping to one octave and 0 semitones.
PitchView pitchViewFor(double scale, PitchSource source, int dialValue, int semitoneField);

}
