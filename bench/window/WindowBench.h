// The main window's benchmark: how fast the program starts, how soon an
// opened file is heard, how long the window's event loop stalls while a
// long file loads and while the dials turn, the device callback's worst
// case meanwhile, and the window process's resident memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace windowbench {

// One run's figures by name (see InProcess.cpp for the names), written by
// a child process as one line and read back by the parent.
using Figures = std::map<std::string, double>;

std::string toLine(const Figures &f);
bool fromLine(const std::string &line, Figures &f);

struct InProcessOptions {
    int presses = 200;
    double idleSeconds = 1.5;
    double steadySeconds = 2.0;
    // The threshold above which the sink's monitor counts as sounding.
    double audibleThreshold = 1e-3;
};

// Builds the window on a Processor in this process (a QApplication must
// exist, on a real platform), plays `path` through the private sound
// server and measures. Throws std::runtime_error on failure.
Figures runInProcess(const std::string &path, const InProcessOptions &options);

struct LaunchOptions {
    std::string program;   // the tessaly-audio executable
    std::string home;      // private HOME for it (settings, log)
    std::string file;      // opened as an argument when not empty
    double idleSeconds = 1.5;
};

struct LaunchRun {
    double visibleMs = -1;      // spawn to xdotool finding the visible window
    int64_t rssIdle = 0;        // after idleSeconds, no file
    double loadedMs = -1;       // with a file: spawn until the process went idle
    int64_t rssLoaded = 0;      // then
    std::string error;
};

// Starts the program once (on the X display of the environment) and
// measures it; the program is then asked to close (SIGTERM) and waited for.
LaunchRun launchOnce(const LaunchOptions &options);

// Resident and peak resident bytes of a process, from /proc/PID/status
// (pid 0: this process).
int64_t residentBytes(int pid = 0);
int64_t peakResidentBytes(int pid = 0);

}
