// The option word the application builds for a stretcher, from the
// settings the user sees: engine, formant, channels together, crispness.
// Playback and rendering both read the one crispness table here.
#pragma once

namespace Vantor {

struct StretchSettings
{
    bool finer = true;
    bool formantPreserved = false;
    bool channelsTogether = false;
    int crispness = 5; // 0 (smoothest) ... 6 (crispest), faster engine only
};

// What a crispness asks of the faster engine, as stretcher option bits.
// All but the window can change while a stretcher runs.
struct CrispnessOptions
{
    int window;
    int transients;
    int phase;
    int detector;
};

// Out-of-range values are clamped to 0 ... 6.
const CrispnessOptions &crispnessOptions(int crispness);

// realTime: playback; otherwise rendering to a file.
int stretcherOptions(const StretchSettings &settings, bool realTime);

// Stretchers built for crispness values of the same window class differ
// only in options that can change while running: 0 short, 1 standard,
// 2 long.
int windowClassOf(int crispness);

}
