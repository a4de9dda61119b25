/*
 * Feeds about ten seconds of a recording through a chain of plugin adapters and collects the tempi
 * that come out. The channel adapter takes the document's interleaved blocks, the buffering
 * adapter regroups them into the size the inner plugin prefers, and the domain adapter transforms
 * them for the estimator. Output 1 holds candidates, which pass through addTempoCandidates; output
 * 0 holds the single tempo that is reported.
 */
#include "TempoEstimation.h"

#include "AudioDocument.h"
#include "FixedTempoEstimator.h"
#include "VampPluginInputDomainAdapter.h"

#include <vamp-hostsdk/PluginBufferingAdapter.h>
#include <vamp-hostsdk/PluginChannelAdapter.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vantor {

void addTempoCandidates(const std::vector<float> &values, std::set<float> &candidates,
                        const std::function<void(const QString &)> &logFn)
{
    auto log = [&](const QString &s) { if (logFn) logFn(s); };
    // Values are taken in order, so an earlier one keeps out its later neighbours: 120, 122, 200,
    // 90 leaves 90 and 120, as 122 is only 2 away from 120 and 200 is out of range.
    for (size_t i = 0; i < values.size(); ++i) {
        const float x = values[i];
        log(QString("Processor::estimateTempo: Estimate %1 of %2: %3").arg(i).arg(values.size()).arg(x));
        if (candidates.size() >= 4) {
            log("Processor::estimateTempo: Have enough estimates already, ignoring");
        } else if (x < 60.f || x > 180.f) {
            log(QString("Processor::estimateTempo: Estimate out of auto range %1 - %2, ignoring").arg(60).arg(180));
        } else if (std::any_of(candidates.begin(), candidates.end(),
                               [&](float c) { return std::fabs(c - x) < 3.f; })) {
            log("Processor::estimateTempo: Estimate is close to an existing higher-confidence estimate, ignoring");
        } else {
            log("Processor::estimateTempo: Noting this tempo");
            candidates.insert(x);
        }
    }
}

bool estimateDocumentTempo(const AudioDocument &doc, bool loadComplete,
                           float &tempo, float &wholeLengthTempo, std::set<float> &candidates,
                           const std::function<void(const QString &)> &logFn)
{
    auto log = [&](const QString &s) { if (logFn) logFn(s); };
    const int rate = doc.getSampleRate();
    const int channels = doc.getChannelCount();
    const int bs = doc.getBlockSize();

    candidates.clear();
    tempo = 0.f;
    wholeLengthTempo = 0.f;
    if (rate <= 0 || channels <= 0) return false;

    // Each adapter owns the one it wraps.
    auto chain = std::make_unique<Vamp::HostExt::PluginChannelAdapter>(
        new Vamp::HostExt::PluginBufferingAdapter(
            new Korrin::VampPluginInputDomainAdapter(
                new Korrin::FixedTempoEstimator(float(rate)))));

    const int64_t total = doc.getTotalFrames();
    if (loadComplete && total > 0) {
        // Frames over rate is the length in seconds, taken as one beat: 22050 frames at 44100 Hz
        // last 0.5 s, which gives 120 bpm.
        wholeLengthTempo = float(60.0 / (double(total) / rate));
    }

    if (!chain->initialise(size_t(channels), size_t(bs), size_t(bs))) {
        log("ERROR: Processor::estimateTempo: tempo estimator initialise failed");
        return true;
    }

    const int64_t z = int64_t(10) * rate;
    int64_t start;
    if (loadComplete) {
        start = std::max<int64_t>(0, total / 2 - z / 2);
    } else {
        const int64_t loaded = int64_t(doc.getBlockCount()) * bs;
        // While loading, under 40 s of audio means its last ten seconds (25 s loaded starts at 15
        // s), or the beginning if there is less than ten. From 40 s on the start stays at 30 s.
        start = loaded < int64_t(40) * rate ? std::max<int64_t>(0, loaded - z) : int64_t(30) * rate;
    }

    Vamp::Plugin::FeatureSet features;
    bool haveCandidates = false;
    const int first = int(start / bs), last = int((start + z) / bs);
    for (int b = first; b <= last; ++b) {
        const float *block = doc.getBlock(b);
        // A missing block ends the feeding early; what was fed before it still counts through
        // getRemainingFeatures below.
        if (!block) break;
        features = chain->processInterleaved(
            block, Vamp::RealTime::frame2RealTime(long(int64_t(b) * bs), (unsigned int)rate));
        // Candidates may arrive before the ten seconds are used up, and the loop stops there
        // because the next call would overwrite features.
        if (!features[1].empty()) {
            haveCandidates = true;
            break;
        }
    }
    if (!haveCandidates) features = chain->getRemainingFeatures();

    if (!features[1].empty()) addTempoCandidates(features[1][0].values, candidates, logFn);
    if (!features[0].empty() && !features[0][0].values.empty()) {
        tempo = features[0][0].values[0];
        log(QString("Processor::estimateTempo: Tempo estimator also returns %1 as actual; using that").arg(tempo));
        // This value goes in without the range, distance or count checks, so the set can hold a
        // fifth entry or one outside 60 to 180.
        candidates.insert(tempo);
    }
    return true;
}

}
