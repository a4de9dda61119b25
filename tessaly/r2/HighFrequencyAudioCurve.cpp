/*
 * Sums each magnitude times its bin index, up to and including the last perceived bin, and keeps
 * nothing between frames, so reset() has nothing to clear.
 */
#include "HighFrequencyAudioCurve.h"

namespace Tessaly {

HighFrequencyAudioCurve::HighFrequencyAudioCurve(Parameters parameters) :
    AudioCurveCalculator(parameters)
{
}

HighFrequencyAudioCurve::~HighFrequencyAudioCurve()
{
}

void
HighFrequencyAudioCurve::reset()
{
}

float
HighFrequencyAudioCurve::processFloat(const float *mag, int)
{
    float result = 0.f;
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        // Magnitudes 5, 2, 3 in bins 0 to 2 give 0 + 2 + 6 = 8.
        result += mag[n] * float(n);
    }
    return result;
}

double
HighFrequencyAudioCurve::processDouble(const double *mag, int)
{
    double result = 0.0;
    for (int n = 0; n <= m_lastPerceivedBin; ++n) {
        result += mag[n] * double(n);
    }
    return result;
}

}
