/*
 * Scans magnitudes from bin 0 upwards and returns 0 at the first above 1e-6, or 1 if there is
 * none; nothing carries over between frames, so reset() has nothing to clear.
 */
#include "SilentAudioCurve.h"

namespace Tessaly {

SilentAudioCurve::SilentAudioCurve(Parameters parameters) :
    AudioCurveCalculator(parameters)
{
}

SilentAudioCurve::~SilentAudioCurve()
{
}

void
SilentAudioCurve::reset()
{
}

float
SilentAudioCurve::processFloat(const float *mag, int)
{
    const float threshold = 1.0e-6f;
    // The last perceived bin is itself tested, so mag must hold at least m_lastPerceivedBin + 1
    // values.
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        if (mag[n] > threshold) return 0.f;
    }
    return 1.f;
}

double
SilentAudioCurve::processDouble(const double *mag, int)
{
    const double threshold = 1.0e-6;
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        if (mag[n] > threshold) return 0.0;
    }
    return 1.0;
}

}
