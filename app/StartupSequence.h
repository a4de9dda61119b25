// What main() hands to the start-up sequence, and the sequence itself.
#pragma once

#include <QStringList>

namespace Vantor {

class VantorApplication;

struct StartupOptions
{
    QStringList files;      // positional arguments; only the first is opened
    bool verbose = false;   // --verbose
    bool iconFound = false; // at least one application icon image loaded
};

// Builds the engine and the main window, runs the event loop and tears
// everything down again. Returns the event loop's status.
int runStartupSequence(VantorApplication &app, const StartupOptions &options);

}
