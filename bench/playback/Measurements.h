// The three measurements of the playback path: loading a file into the
// document, the cost of the device callback, and how soon a parameter
// change is heard.
#pragma once

#include "SilentLogger.h"
#include "tessaly/TessalyStretcher.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vantor { class Processor; }

namespace playbench {

using Logger = Tessaly::TessalyStretcher::Logger;

// The stretcher's own log lines would only cost time here.
using Vantor::SilentLogger;

struct Summary {
    double mean = 0, median = 0, p99 = 0, p999 = 0, max = 0;
};
Summary summarise(std::vector<double> values);

int64_t residentBytes();

// Loading ------------------------------------------------------------------

struct LoadFigures {
    std::string format;
    std::string encoder;
    int64_t fileBytes = 0;
    int runs = 0;
    double audioSeconds = 0;
    double openSeconds = 0;        // the open() call itself (median)
    double firstBlockSeconds = 0;  // until playback could start (median)
    double loadSeconds = 0;        // until the read is complete (median)
    double fastestLoadSeconds = 0;
    int sampleRate = 0;
    int channels = 0;
    int blockSize = 0;
    int blocks = 0;
    int64_t frames = 0;
    int lastBlockFrames = 0;
    int64_t blockBytes = 0;        // blocks x block size x channels x 4
    int64_t frameBytes = 0;        // 4 x channels x frames
    int64_t rssGrowth = 0;         // before open() to read complete (median)
    int64_t rssGrowthAtOpen = 0;   // of which open() itself: stretcher, decoder
    std::string error;
};

// One load of path in this process.
struct LoadRun {
    double openSeconds = 0, firstBlockSeconds = 0, loadSeconds = 0;
    int64_t rssBeforeOpen = 0, rssAfterOpen = 0, rssComplete = 0;
    int sampleRate = 0, channels = 0, blockSize = 0, blocks = 0;
    int64_t frames = 0;
    int lastBlockFrames = 0;
    std::string error;
};
LoadRun loadOnce(const QString &path);
// The run as one line of text, for a parent process to read.
std::string toLine(const LoadRun &run);

// Loads path runs times, each in a new process started as
// "self --load-child path".
LoadFigures measureLoad(const std::string &format, const std::string &encoder,
                        const QString &path, int runs, const std::string &self);

// Callback cost --------------------------------------------------------------

struct CallbackFigures {
    std::string engine;
    int blocks = 0;
    int deviceBlock = 0;
    double blockSeconds = 0;
    double firstCallMs = 0;     // includes building the stretcher when the engine changed
    Summary wall;               // fractions of the block's duration
    Summary cpu;                // the same in thread CPU time
    int overruns = 0;           // wall time over the block's duration
    double worstAtChange = 0;   // wall fraction, the blocks right after a change
    double worstElsewhere = 0;
    int changes = 0;
    size_t allocations = 0;     // heap allocations inside the timed calls
    double outputRms = 0;
    int silentBlocks = 0;
    double consumedSeconds = 0; // source audio played during the run
    std::string error;
};

// p must hold a loaded recording. Parameters change every changeEvery
// blocks: time ratio log-uniform in [0.5, 2], pitch uniform in +-7
// semitones, the same seeded sequence for each engine.
CallbackFigures measureCallbacks(Vantor::Processor &p, bool finer, int blocks,
                                 int deviceBlock, int changeEvery, unsigned seed);

// Latency --------------------------------------------------------------------

struct LatencyTrial {
    int firstMovedBlock = -1;   // device blocks after the change; 0 = the next callback
    double onsetMs = -1;        // first zero-crossing period that left the old pitch
    double settledMs = -1;      // start of the first run of periods at the new pitch
    int periodsAfter = 0;       // periods after that run
    int strayPeriods = 0;       // of which left the new pitch again
};

struct LatencyFigures {
    std::string engine;
    std::string how;            // what made the change
    double startDelayMs = 0;    // the stretcher's getStartDelay() before the change
    double boundMs = 0;         // one device block plus that delay
    double fromHz = 0, toHz = 0;
    int deviceBlock = 0;
    double blockMs = 0;
    double beforeCents = 0;     // pitch of the last block before the change
    double afterCents = 0;      // and of the last block measured after it
    std::vector<LatencyTrial> trials;
    std::string error;
};

// p must hold a loaded steady tone at fromHz. setPitch(s) moves the pitch
// to s semitones: to 0 before each trial and to `semitones` between two
// callbacks; `how` names it in the figures.
using PitchSetter = std::function<void(double semitones)>;
LatencyFigures measureLatency(Vantor::Processor &p, bool finer, double fromHz,
                              double semitones, int deviceBlock, int trials,
                              const PitchSetter &setPitch, const std::string &how);

}
