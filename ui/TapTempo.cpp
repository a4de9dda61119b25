/*
 * Turns taps into a tempo by averaging the newest run of steady intervals. Each tap shifts its
 * interval into a short history, which is then read from newest to oldest until the rhythm breaks.
 */
#include "TapTempo.h"

#include <QElapsedTimer>

namespace Vantor {

TapTempo &TapTempo::shared()
{
    static TapTempo instance;
    return instance;
}

double TapTempo::tap()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return tap(clock.elapsed());
}

void TapTempo::reset()
{
    for (qint64 &i : m_intervals) i = 0;
    m_started = false;
    m_lastTapMs = 0;
}

double TapTempo::tap(qint64 nowMs)
{
    // The first tap has no predecessor, so it only sets the reference time.
    if (!m_started) {
        m_started = true;
        m_lastTapMs = nowMs;
        return 0.0;
    }

    for (int i = 0; i + 1 < historySize; ++i) m_intervals[i] = m_intervals[i + 1];
    m_intervals[historySize - 1] = nowMs - m_lastTapMs;
    m_lastTapMs = nowMs;

    qint64 sum = 0;
    int count = 0;
    for (int i = historySize - 1; i >= 0; --i) {
        const qint64 interval = m_intervals[i];
        // Unfilled slots are 0 and end the run here too.
        if (interval < shortestMs || interval > longestMs) break;
        if (i < historySize - 1) {
            // Where the rhythm jumps, the interval just after the jump is
            // as suspect as the one before it: drop it and stop.
            const qint64 newer = m_intervals[i + 1];
            const double r = double(interval) / double(newer);
            // After a pause, intervals 2000, 500, 500 drop the older 500 and average to 120 bpm.
            if (r < 0.5 || r > 1.7) {
                sum -= newer;
                --count;
                break;
            }
        }
        sum += interval;
        ++count;
    }

    if (count <= 0) return 0.0;
    return 60000.0 / (double(sum) / double(count));
}

}
