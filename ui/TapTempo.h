// Tap tempo: the user clicks in time and the target tempo follows the
// average of the recent steady intervals. A tap that breaks the rhythm (a
// pause, a double click) sets nothing, so a stray click never throws the
// tempo far off.
#pragma once

#include <QtGlobal>

namespace Vantor {

class TapTempo
{
public:
    // The process-wide history shared by every window.
    static TapTempo &shared();

    // A tap at nowMs (a monotonic clock, milliseconds). Returns the tempo
    // to set in bpm, or 0 when this tap sets nothing.
    double tap(qint64 nowMs);
    double tap(); // the same with a monotonic clock (QElapsedTimer)

    void reset(); // forget the history and the clock (tests)

private:
    static constexpr int historySize = 4;
    static constexpr qint64 shortestMs = 100;  // 600 bpm
    static constexpr qint64 longestMs = 6000;  // 10 bpm

    qint64 m_intervals[historySize] = {}; // oldest first
    bool m_started = false;
    qint64 m_lastTapMs = 0;
};

}
