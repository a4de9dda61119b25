#include "Batch.h"

#include "AudioDocument.h"
#include "SilentLogger.h"
#include "TempoEstimation.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/ProtectedFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace Vantor {

namespace {

std::set<QString> toSet(const std::vector<std::string> &extensions)
{
    std::set<QString> s;
    for (const auto &e : extensions) s.insert(QString::fromStdString(e));
    return s;
}

// One spelling per file, whatever links or ".." lead to it, so that an
// output can be compared with the inputs before it exists.
QString pathKey(const QString &path)
{
    const QFileInfo info(path);
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    return dir.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                         : dir + "/" + info.fileName();
}

}

std::optional<double> estimateSourceTempo(const AudioDocument &document)
{
    float tempo = 0.f, whole = 0.f;
    std::set<float> candidates;
    estimateDocumentTempo(document, true, tempo, whole, candidates);
    if (tempo <= 0.f) return std::nullopt;
    return double(tempo);
}

QStringList batchInputs(const QString &folder)
{
    const std::set<QString> supported = toSet(brindlewick::AudioReadStreamFactory::getSupportedFileExtensions());
    QStringList inputs;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (supported.count(info.suffix().toLower())) inputs << info.absoluteFilePath();
    }
    return inputs;
}

BatchFolder scanBatchFolder(const QString &folder)
{
    const std::set<QString> supported = toSet(brindlewick::AudioReadStreamFactory::getSupportedFileExtensions());
    const std::set<QString> protectedOnly = toSet(brindlewick::getProtectedOnlyFileExtensions());
    BatchFolder result;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString suffix = info.suffix().toLower();
        const bool readable = supported.count(suffix) > 0;
        if (!readable && !protectedOnly.count(suffix)) continue;
        const QString path = info.absoluteFilePath();
        if (brindlewick::isProtectedAudioFile(QFile::encodeName(path).toStdString())) {
            result.protectedFiles << path;
        } else if (readable) {
            result.inputs << path;
        }
    }
    return result;
}

QStringList batchOutputs(const QStringList &inputs, const QString &outputFolder,
                         const QString &extension)
{
    std::map<QString, int> uses;
    for (const QString &input : inputs) ++uses[QFileInfo(input).completeBaseName().toLower()];
    QStringList outputs;
    const QDir dir(outputFolder);
    for (const QString &input : inputs) {
        const QFileInfo info(input);
        QString name = info.completeBaseName();
        if (uses[name.toLower()] > 1) name += " (" + info.suffix() + ")";
        outputs << dir.absoluteFilePath(name + "." + extension);
    }
    return outputs;
}

std::vector<BatchResult> runBatch(const QString &folder, const QString &outputFolder,
                                  const BatchAdjustment &adjustment,
                                  const SourceTempoFunction &sourceTempo,
                                  const BatchReport &report,
                                  std::atomic<bool> *cancel, int workers)
{
    return runBatch(batchInputs(folder), outputFolder, adjustment, sourceTempo, report,
                    cancel, workers);
}

std::vector<BatchResult> runBatch(const QStringList &inputs, const QString &outputFolder,
                                  const BatchAdjustment &adjustment,
                                  const SourceTempoFunction &sourceTempo,
                                  const BatchReport &report,
                                  std::atomic<bool> *cancel, int workers,
                                  const BatchFileProgress &progress)
{
    std::vector<BatchResult> results(size_t(inputs.size()));
    if (inputs.isEmpty()) return results;
    QDir().mkpath(outputFolder);
    const QStringList outputs = batchOutputs(inputs, outputFolder, adjustment.outputExtension);
    std::set<QString> inputKeys;
    for (const QString &input : inputs) inputKeys.insert(pathKey(input));

    if (workers <= 0) workers = int(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, int(inputs.size()));

    std::atomic<int> next{0};
    std::mutex reportMutex;
    int finished = 0;
    auto cancelled = [&] { return cancel && cancel->load(); };

    auto processOne = [&](int index) {
        BatchResult &r = results[size_t(index)];
        r.input = inputs[index];
        const QString &output = outputs[index];
        try {
            if (inputKeys.count(pathKey(output))) {
                throw std::runtime_error("output would replace an input file");
            }
            std::unique_ptr<AudioDocument> doc;
            const DocumentLoader document = [&]() -> const AudioDocument & {
                if (!doc) {
                    doc = std::make_unique<AudioDocument>();
                    loadDocument(r.input, *doc);
                }
                return *doc;
            };
            RenderJob job;
            job.timeRatio = adjustment.timeRatio;
            if (adjustment.targetTempo) {
                const std::optional<double> tempo = sourceTempo ? sourceTempo(r.input, document) : std::nullopt;
                if (!tempo || *tempo <= 0.0) throw std::runtime_error("no source tempo known or found");
                r.sourceTempo = *tempo;
                job.timeRatio = *tempo / *adjustment.targetTempo;
            }
            job.pitchScale = adjustment.pitchScale;
            job.options = stretcherOptions(adjustment.settings, false);
            job.logger = std::make_shared<SilentLogger>();
            // Batch workers are the parallelism: each stretcher stays on
            // its own worker's thread.
            job.options |= Tessaly::TessalyStretcher::OptionThreadingNever;
            const RenderProgress fileProgress = [&](double fraction) {
                if (progress) progress(index, fraction);
                return !cancelled();
            };
            // A file already in memory for its tempo is rendered from there.
            if (doc) {
                renderSection(*doc, 0, doc->getTotalFrames(), job, output, fileProgress);
            } else {
                renderFile(r.input, job, output, fileProgress);
            }
            r.output = output;
        } catch (const RenderCancelled &e) {
            r.error = QString::fromUtf8(e.what());
            r.cancelled = true;
        } catch (const std::exception &e) {
            r.error = QString::fromUtf8(e.what());
        }
        std::lock_guard<std::mutex> guard(reportMutex);
        ++finished;
        if (report) report(r, finished, int(inputs.size()));
    };

    auto worker = [&] {
        for (int i; !cancelled() && (i = next.fetch_add(1)) < inputs.size();) processOne(i);
    };
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w) threads.emplace_back(worker);
    worker();
    for (auto &t : threads) t.join();

    // Files never started because of a cancel.
    for (int i = 0; i < inputs.size(); ++i) {
        BatchResult &r = results[size_t(i)];
        if (r.input.isEmpty()) {
            r.input = inputs[i];
            r.error = "cancelled";
            r.cancelled = true;
        }
    }
    return results;
}

}
