/*
 * Collects possible tempos for a piece and turns them into menu labels and back. addEstimate
 * expands one estimate into multiples and passes each to add(), which merges near-equal tempos and
 * tracks the estimated one. The label functions work only on their arguments.
 */
#include "TempoCandidates.h"

#include <cmath>
#include <vector>

namespace Vantor {

void TempoCandidates::add(float tempo, bool preferred, bool fromEstimate)
{
    if (tempo < 10.f || tempo > 260.f) return;

    for (auto it = m_table.begin(); it != m_table.end(); ++it) {
        const float entry = *it;
        // Tempos less than 1 bpm apart count as the same: a plain addition is then dropped, while
        // an estimate replaces the entry.
        if (std::fabs(entry - tempo) >= 1.f) continue;
        if (!fromEstimate) return;
        if (m_estimated == entry || m_estimated == 0.f) m_estimated = tempo;
        // A whole-number tempo the estimator prefers is more likely what
        // the music was written at than whatever was there before.
        if (preferred && std::fabs(std::floor(tempo + 0.1f) - tempo) < 0.05f) {
            m_estimated = tempo;
        }
        // Set elements cannot be changed in place. The erase invalidates the iterator, so the loop
        // must be left here.
        m_table.erase(it);
        m_table.insert(tempo);
        return;
    }

    m_table.insert(tempo);
    if (m_estimated == 0.f && preferred) m_estimated = tempo;
}

void TempoCandidates::addEstimate(float estimate)
{
    // The estimator often locks onto a fraction of the beat; its multiples
    // are offered too, and the one nearest a typical tempo is preferred.
    const std::vector<float> candidates{estimate * 8.f, estimate * 2.f, estimate * 4.f, estimate};
    size_t preferred = 0;
    float best = 0.f;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const float t = candidates[i];
        float distance = std::fabs(128.f - t);
        // Fast tempos weigh more: for 85, the double 170 is 42 away but counts as 63, so 85 itself
        // wins with 43.
        if (t > 128.f) distance *= 1.5f;
        if (i == 0 || distance < best) {
            best = distance;
            preferred = i;
        }
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        add(candidates[i], i == preferred, true);
    }
}

QStringList tempoMenuLabels(const std::set<float> &table, float reference, float estimated)
{
    QStringList labels;
    const double x = reference;
    for (const float entry : table) {
        const double t = entry;
        const QString text = QString("%1").arg(t, 0, 'f', 1);
        QString pattern = QStringLiteral("%1");
        // The first match wins, so the order matters. With a reference of 120, 60 is half, 80
        // two-thirds and 180 three/two. Without a reference no entry is marked, not even the
        // estimate.
        if (x > 0.0) {
            if (std::fabs(t - x) < 0.1) {
                pattern = QStringLiteral("%1 (current)");
            } else if (std::fabs(t * 2.0 - x) < 0.15) {
                pattern = QStringLiteral("%1 (half)");
            } else if (std::fabs(t / 2.0 - x) < 0.15) {
                pattern = QStringLiteral("%1 (double)");
            } else if (std::fabs(t * 3.0 / 2.0 - x) < 0.15) {
                pattern = QStringLiteral("%1 (two-thirds)");
            } else if (std::fabs(t * 2.0 / 3.0 - x) < 0.15) {
                pattern = QStringLiteral("%1 (three/two)");
            } else if (std::fabs(t - double(estimated)) < 0.1) {
                pattern = QStringLiteral("%1 (my estimate)");
            }
        }
        labels << pattern.arg(text);
    }
    return labels;
}

double tempoFromMenuLabel(const QString &label, bool *ok)
{
    QString number = label;
    // Some platform themes put keyboard accelerators into action texts.
    number.remove(QLatin1Char('&'));
    // Everything after the first blank is the remark: "60.0 (half)" gives 60.
    const int blank = number.indexOf(QLatin1Char(' '));
    if (blank >= 0) number.truncate(blank);
    return number.toDouble(ok);
}

}
