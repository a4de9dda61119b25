// Estimating the tempo of a recording in memory from about ten seconds of
// it, and filtering the estimator's candidates into a few plausible tempi.
#pragma once

#include <QString>

#include <functional>
#include <set>
#include <vector>

namespace Vantor {

class AudioDocument;

// loadComplete: the whole recording is in the document (the middle ten
// seconds are analysed); otherwise the most recent audio is. tempo gets the
// best estimate and wholeLengthTempo the tempo at which the complete
// recording lasts one beat (0 unless loaded). candidates is cleared, then
// filled. Returns false only if the analysis could not be set up.
// Adds the plausible ones of an estimator's candidates (best first) to the
// set: at most four, within 60-180 bpm, none within 3 bpm of one already
// taken.
void addTempoCandidates(const std::vector<float> &values, std::set<float> &candidates,
                        const std::function<void(const QString &)> &log = {});

bool estimateDocumentTempo(const AudioDocument &document, bool loadComplete,
                           float &tempo, float &wholeLengthTempo, std::set<float> &candidates,
                           const std::function<void(const QString &)> &log = {});

}
