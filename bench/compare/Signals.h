// Test signals of the comparison, all made here so a run needs no downloads.
#pragma once
#include "Wav.h"

namespace compare {

const int kRate = 44100;

// Click train: single-sample impulses, 4 a second.
const double kClickSeconds = 6.0;
const int kClickCount = 24;

const double kSineHz = 440.0;
const double kHarmonicHz = 220.0;

Audio sineSignal();     // 440 Hz, mono, 8 s
Audio harmonicSignal(); // 220 Hz with 8 harmonics at 1/k, mono, 6 s
Audio pannedSignal();   // nine tones with vibrato, each in its own octave band and place, stereo, 8 s
Audio sweepSignal();    // 100 Hz to 8 kHz, exponential, mono, 6 s
Audio shortSignal();    // 14 frames of a 440 Hz sine, mono
Audio clickSignal();    // mono, kClickSeconds long, kClickCount clicks
// Drums, bass and chords at 120 bpm, stereo. With vibrato the chord notes
// wobble as a player's would; the loop keeps them steady.
Audio musicSignal(double seconds, bool vibrato);

}
