// Applying one adjustment to every audio file of a folder. Each file is
// independent, so files are processed in parallel, one per worker.
#pragma once

#include "Render.h"
#include "StretcherOptions.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace Vantor {

class AudioDocument;

struct BatchAdjustment
{
    // Tempo lock off: every file gets this time ratio.
    double timeRatio = 1.0;
    // Tempo lock on: every file is brought to this tempo from its own
    // source tempo, and files without one fail.
    std::optional<double> targetTempo;
    double pitchScale = 1.0;
    StretchSettings settings;
    QString outputExtension = "wav";
};

struct BatchResult
{
    QString input;
    QString output;   // empty when the file failed
    QString error;    // empty when the file succeeded
    double sourceTempo = 0.0; // the tempo used with the lock on
};

// The source tempo of a loaded file (remembered or estimated), if any.
using SourceTempoFunction = std::function<std::optional<double>(const QString &path,
                                                                const AudioDocument &document)>;

// Called on a worker thread after each file, under a lock (so calls never
// overlap): the file's result, and how many files are finished.
using BatchReport = std::function<void(const BatchResult &result, int finished, int total)>;

// The supported audio files of a folder, sorted by name.
QStringList batchInputs(const QString &folder);

// Processes every supported file of `folder` into `outputFolder` (created
// if missing), named after the input with the output extension. One
// file's failure is reported in its result and the rest still run.
// Setting `cancel` stops before the next file (and within the current
// ones). workers <= 0 means one per processor.
std::vector<BatchResult> runBatch(const QString &folder, const QString &outputFolder,
                                  const BatchAdjustment &adjustment,
                                  const SourceTempoFunction &sourceTempo,
                                  const BatchReport &report,
                                  std::atomic<bool> *cancel = nullptr,
                                  int workers = 0);

}
