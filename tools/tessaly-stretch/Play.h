// tessaly-stretch --play: the recording through the sound device, with the
// window's real-time path, and keys in the terminal to steer it.
#pragma once

#include "StretcherOptions.h"

#include <QString>

#include <optional>

namespace Vantor {

struct PlayOptions
{
    double timeRatio = 1.0;
    std::optional<double> duration; // seconds; sets the ratio once loaded
    double pitchScale = 1.0;
    StretchSettings stretch;
    bool quiet = false;
    bool verbose = false; // the sound libraries' own messages too
};

// Plays `path` once (or until `q` with a terminal on standard input) and
// returns the exit status: 0, or 1 with the reason on standard error when
// the file or the sound device cannot be opened.
int playFile(const QString &path, const PlayOptions &options);

}
