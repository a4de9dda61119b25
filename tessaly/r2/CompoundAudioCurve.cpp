#include "CompoundAudioCurve.h"

#include <cmath>

namespace Tessaly {

namespace {
constexpr double minimumChange = 1.0e-3;
}

CompoundAudioCurve::CompoundAudioCurve(Parameters parameters) :
    AudioCurveCalculator(parameters),
    m_percussive(parameters),
    m_hf(parameters),
    m_hfFilter(19, 85.f),
    m_hfDerivFilter(19, 90.f),
    m_type(CompoundDetector),
    m_lastHf(0.0),
    m_lastResult(0.0),
    m_risingCount(0)
{
}

CompoundAudioCurve::~CompoundAudioCurve()
{
}

void
CompoundAudioCurve::setType(int type)
{
    m_type = type;
}

void
CompoundAudioCurve::reset()
{
    m_percussive.reset();
    m_hf.reset();
    m_hfFilter.reset();
    m_hfDerivFilter.reset();
    m_lastHf = 0.0;
    m_lastResult = 0.0;
    // The rising count is deliberately kept.
}

void
CompoundAudioCurve::setFftSize(int fftSize)
{
    m_percussive.setFftSize(fftSize);
    m_hf.setFftSize(fftSize);
    AudioCurveCalculator::setFftSize(fftSize);
    m_lastHf = 0.0;
    m_lastResult = 0.0;
}

namespace {
// The inner curves in the caller's precision.
float curveValue(AudioCurveCalculator &c, const float *mag, int increment)
{
    return c.processFloat(mag, increment);
}
double curveValue(AudioCurveCalculator &c, const double *mag, int increment)
{
    return c.processDouble(mag, increment);
}
}

template <typename T>
T CompoundAudioCurve::processTyped(const T *mag, int increment)
{
    T percussive = 0;
    T hf = 0;
    switch (m_type) {
    case PercussiveDetector:
        percussive = curveValue(m_percussive, mag, increment);
        break;
    case CompoundDetector:
        percussive = curveValue(m_percussive, mag, increment);
        hf = curveValue(m_hf, mag, increment);
        break;
    case SoftDetector:
        hf = curveValue(m_hf, mag, increment);
        break;
    default:
        break;
    }

    if (m_type == PercussiveDetector) return percussive;

    return T(processFiltering(percussive, hf));
}

float
CompoundAudioCurve::processFloat(const float *mag, int increment)
{
    return processTyped(mag, increment);
}

double
CompoundAudioCurve::processDouble(const double *mag, int increment)
{
    return processTyped(mag, increment);
}

double
CompoundAudioCurve::processFiltering(double percussive, double hf)
{
    const double prevHf = m_lastHf;

    m_hfFilter.push(hf);
    m_hfDerivFilter.push(hf - prevHf);

    const double hfFiltered = m_hfFilter.get();
    const double hfDerivFiltered = m_hfDerivFilter.get();

    m_lastHf = hf;

    // The rise of the high-frequency energy above what is usual for this
    // stretch of audio.
    double result = 0.0;
    if (hf - hfFiltered > 0.0) {
        result = (hf - prevHf) - hfDerivFiltered;
    }
    // A change below a thousandth of the frame's own high-frequency
    // content is not a rise: on a steady tone the sum wobbles at that
    // level as the tone's phase turns, and four such wobbles in a row
    // would otherwise be reported as an onset.
    if (std::fabs(result) <= hf * minimumChange) result = 0.0;

    // Report the top of a run of at least four rises, not every rise.
    double output = 0.0;
    if (result < m_lastResult) {
        if (m_risingCount > 3 && m_lastResult > 0.0) {
            output = 0.5;
        }
        m_risingCount = 0;
    } else {
        ++m_risingCount;
    }

    m_lastResult = result;

    if (m_type == CompoundDetector && percussive > 0.35 && percussive > output) {
        return percussive;
    }
    return output;
}

}
