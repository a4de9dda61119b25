// The source tempos offered in the tempo menu, and the estimated source
// tempo among them. The estimator's own candidates, the estimate and its
// musically related tempos all go through add(), which keeps the table free
// of near-duplicates and decides which of them becomes the estimate.
#pragma once

#include <QString>
#include <QStringList>

#include <set>

namespace Vantor {

class TempoCandidates
{
public:
    const std::set<float> &table() const { return m_table; }
    std::set<float> &table() { return m_table; } // the Processor fills it during estimation

    bool isEmpty() const { return m_table.empty(); }
    void clear() { m_table.clear(); } // empties the table (the estimate stays)

    float estimated() const { return m_estimated; } // 0 = none yet
    void setEstimated(float bpm) { m_estimated = bpm; }

    // Tempos outside 10 ... 260 bpm are ignored. A tempo within 1 bpm of
    // an entry is dropped, unless it comes from the estimate: then it
    // replaces that entry (and may become the estimated tempo).
    void add(float tempo, bool preferred, bool fromEstimate);

    // Adds 8x, 2x, 4x and x from an estimate x, preferring the one nearest
    // 128 bpm (faster ones counted as further away).
    void addEstimate(float estimate);

    // Inserts without the 1-bpm merging rule.
    void insertExact(float tempo) { m_table.insert(tempo); }

private:
    std::set<float> m_table;
    float m_estimated = 0.f;
};

// One label per table entry in ascending order, the tempo with one decimal
// and a note on how it relates to `reference` (the current source tempo)
// or to `estimated`: "(current)", "(half)", "(double)", "(two-thirds)",
// "(three/two)", "(my estimate)". No notes when reference is 0.
QStringList tempoMenuLabels(const std::set<float> &table, float reference, float estimated);

// The number at the start of a menu label (everything from the first blank
// removed); ok = false when it is not a number.
double tempoFromMenuLabel(const QString &label, bool *ok);

}
