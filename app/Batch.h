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
    bool cancelled = false;   // stopped or never started by a cancel
};

// A folder's files as a batch sees them.
struct BatchFolder
{
    QStringList inputs;         // supported and not protected, sorted by name
    QStringList protectedFiles; // encrypted audio: counted, never processed
};

// The file decoded into memory, on the first call only.
using DocumentLoader = std::function<const AudioDocument &()>;

// The source tempo of a file (remembered, or estimated from the document),
// if any. Files are otherwise streamed, never held: only an estimate loads
// one whole.
using SourceTempoFunction = std::function<std::optional<double>(const QString &path,
                                                                const DocumentLoader &document)>;

// The source tempo the estimate of the whole loaded file finds, if any.
std::optional<double> estimateSourceTempo(const AudioDocument &document);

// Called on a worker thread after each file, under a lock (so calls never
// overlap): the file's result, and how many files are finished.
using BatchReport = std::function<void(const BatchResult &result, int finished, int total)>;

// Called on a worker thread with the progress (0 ... 1) of the file at
// `index` of the inputs; calls for different files may overlap.
using BatchFileProgress = std::function<void(int index, double fraction)>;

// The supported audio files of a folder, sorted by name.
QStringList batchInputs(const QString &folder);

// The supported audio files of a folder with the protected ones set apart.
// Opens the header of each file that could be protected, so it takes a
// moment on a large folder.
BatchFolder scanBatchFolder(const QString &folder);

// The output path of each input: in outputFolder, the input's name with the
// extension. Inputs that share a name keep their own extension in it
// ("song (mp3).wav"), so that no output replaces another.
QStringList batchOutputs(const QStringList &inputs, const QString &outputFolder,
                         const QString &extension);

// Processes every supported file of `folder` into `outputFolder` (created
// if missing), named as batchOutputs() says. One file's failure is
// reported in its result and the rest still run; a file whose output would
// replace one of the inputs fails. Setting `cancel` stops before the next
// file (and within the current ones). workers <= 0 means one per
// processor.
std::vector<BatchResult> runBatch(const QString &folder, const QString &outputFolder,
                                  const BatchAdjustment &adjustment,
                                  const SourceTempoFunction &sourceTempo,
                                  const BatchReport &report,
                                  std::atomic<bool> *cancel = nullptr,
                                  int workers = 0);

// The same for a list of files, results in the list's order.
std::vector<BatchResult> runBatch(const QStringList &inputs, const QString &outputFolder,
                                  const BatchAdjustment &adjustment,
                                  const SourceTempoFunction &sourceTempo,
                                  const BatchReport &report,
                                  std::atomic<bool> *cancel = nullptr,
                                  int workers = 0,
                                  const BatchFileProgress &progress = BatchFileProgress());

}
