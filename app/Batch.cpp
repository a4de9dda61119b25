#include "Batch.h"

#include "AudioDocument.h"
#include "SilentLogger.h"

#include "zmaudiostream/AudioReadStreamFactory.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace Vantor {

QStringList batchInputs(const QString &folder)
{
    std::set<QString> supported;
    for (const auto &e : brindlewick::AudioReadStreamFactory::getSupportedFileExtensions()) {
        supported.insert(QString::fromStdString(e));
    }
    QStringList inputs;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (supported.count(info.suffix().toLower())) inputs << info.absoluteFilePath();
    }
    return inputs;
}

std::vector<BatchResult> runBatch(const QString &folder, const QString &outputFolder,
                                  const BatchAdjustment &adjustment,
                                  const SourceTempoFunction &sourceTempo,
                                  const BatchReport &report,
                                  std::atomic<bool> *cancel, int workers)
{
    const QStringList inputs = batchInputs(folder);
    std::vector<BatchResult> results(size_t(inputs.size()));
    if (inputs.isEmpty()) return results;
    QDir().mkpath(outputFolder);

    if (workers <= 0) workers = int(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, int(inputs.size()));

    std::atomic<int> next{0};
    std::mutex reportMutex;
    int finished = 0;
    auto cancelled = [&] { return cancel && cancel->load(); };

    auto processOne = [&](int index) {
        BatchResult &r = results[size_t(index)];
        r.input = inputs[index];
        const QFileInfo info(r.input);
        const QString output = QDir(outputFolder).filePath(
            info.completeBaseName() + "." + adjustment.outputExtension);
        try {
            if (QFileInfo(output).absoluteFilePath() == info.absoluteFilePath()) {
                throw std::runtime_error("output would replace the input file");
            }
            AudioDocument doc;
            loadDocument(r.input, doc);
            RenderJob job;
            job.timeRatio = adjustment.timeRatio;
            if (adjustment.targetTempo) {
                const std::optional<double> tempo = sourceTempo ? sourceTempo(r.input, doc) : std::nullopt;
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
            renderSection(doc, 0, doc.getTotalFrames(), job, output,
                          [&](double) { return !cancelled(); });
            r.output = output;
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
        }
    }
    return results;
}

}
