// Rendering a section of a recording through an offline (or emulated
// real-time) stretcher into a file: saving, drag export, batch and the
// command-line tool all come through here.
#pragma once

#include "tessaly/TessalyStretcher.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Vantor {

class AudioDocument;

struct RenderJob
{
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    double formantScale = 0.0; // finer engine only; 0 leaves the default
    int options = 0;           // the stretcher's option word
    std::shared_ptr<Tessaly::TessalyStretcher::Logger> logger; // null: standard error
    bool setDebugLevel = false;
    int debugLevel = 0;
};

class RenderCancelled : public std::runtime_error
{
public:
    RenderCancelled() : std::runtime_error("Processing was cancelled") {}
};

// A failure to read the input file, as against writing the output.
class RenderReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Called with the fraction done (0 ... 1); returning false cancels.
using RenderProgress = std::function<bool(double)>;

// Stretches frames [startFrame, endFrame) of the document and writes the
// result to outputPath, the format chosen by its extension ("opus": Ogg
// Opus; anything else: 24-bit WAV), at the document's rate and channel
// count. Jobs produce exactly frames x ratio frames, rounded to the
// nearest with ties to even, offline and real-time alike.
//
// The file is written under a temporary name in the same folder, checked
// complete on disk and renamed, so a failed or cancelled render leaves no
// partial file and never damages an existing file of that name. Input that
// gives no output at all is a failure, not an empty file. Throws the
// stream library's exceptions, std::runtime_error or RenderCancelled.
// Returns the frames written.
int64_t renderSection(const AudioDocument &document, int64_t startFrame, int64_t endFrame,
                      const RenderJob &job, const QString &outputPath,
                      const RenderProgress &progress = RenderProgress());

struct RenderedFile
{
    int sampleRate = 0;
    int channels = 0;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
};

// The same for a whole file, decoded block by block in each pass (study,
// then process) rather than held, so memory does not grow with its length;
// the output is the same as from a document. Read failures throw
// RenderReadError.
RenderedFile renderFile(const QString &inputPath, const RenderJob &job, const QString &outputPath,
                        const RenderProgress &progress = RenderProgress());

// The frames and rate of a file, decoding it to count. Throws
// RenderReadError.
int64_t countFrames(const QString &path, int &sampleRate);

// Decodes a whole file into an empty document, on the calling thread.
// Throws the stream library's exceptions, also for a decoding failure part
// of the way through.
void loadDocument(const QString &path, AudioDocument &document);

}
