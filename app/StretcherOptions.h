// The option word the application builds for a stretcher, from the
// settings the user sees: engine, formant, channels together, crispness.
#pragma once

namespace Vantor {

struct StretchSettings
{
    bool finer = true;
    bool formantPreserved = false;
    bool channelsTogether = false;
    int crispness = 5; // 0 (smoothest) ... 6 (crispest), faster engine only
};

// realTime: playback; otherwise rendering to a file.
int stretcherOptions(const StretchSettings &settings, bool realTime);

// Stretchers built for crispness values of the same window class differ
// only in options that can change while running.
int windowClassOf(int crispness);

}
