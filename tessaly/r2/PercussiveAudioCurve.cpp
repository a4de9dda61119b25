#include "PercussiveAudioCurve.h"

#include "dsp/Allocators.h"
#include "PerBinLoops.h"

#include "dsp/VectorOps.h"

#include <algorithm>

namespace Tessaly {

namespace {
// 10^0.15: a rise of 3 dB in amplitude.
constexpr double risingThreshold = 1.4125375446227544;
// 10^-8: below this a bin counts as silent.
constexpr double silenceThreshold = 1.0e-8;
// 10^-5 (-100 dB) of the frame's loudest bin. Below it a bin holds only
// rounding noise or the far side lobes of a tone, which flicker from frame
// to frame as the tone's phase turns; counted, they make a pure tone read
// as a string of onsets whose phase resets put it out of tune. Nothing
// that far below the loudest bin of the same frame is audible.
constexpr double relativeFloor = 1.0e-5;

// The loudest bin found in eight interleaved lanes, so that the maxima
// do not wait on each other; the order does not change a maximum.
template <typename T>
T floorOf(const T *mag, int from, int to, T silence)
{
    constexpr int lanes = 8;
    T peak[lanes] = {};
    int n = from;
    for (; n + lanes - 1 <= to; n += lanes) {
        for (int k = 0; k < lanes; ++k) {
            peak[k] = (peak[k] < mag[n + k]) ? mag[n + k] : peak[k];
        }
    }
    for (; n <= to; ++n) peak[0] = std::max(peak[0], mag[n]);
    T loudest = peak[0];
    for (int k = 1; k < lanes; ++k) loudest = std::max(loudest, peak[k]);
    return std::max(silence, loudest * T(relativeFloor));
}

// Counts bins 1..hs that rose by the threshold ratio or more (or became
// audible), and the audible ones. Without branches, so that it vectorises:
// whether a bin rose is a coin toss to the branch predictor. The quotient
// of a bin silent before is computed and then not used.
TESSALY_PER_BIN
void risingBins(const float *__restrict mag, const double *__restrict prevMag,
                int hs, float zeroThreshold, float threshold,
                int &rising, int &audible)
{
    int r = 0;
    int a = 0;
    for (int n = 1; n <= hs; ++n) {
        const float prev = float(prevMag[n]);
        const int audibleBefore = prev > zeroThreshold;
        const int audibleNow = mag[n] > zeroThreshold;
        const int rose = mag[n] / prev >= threshold;
        // audibleBefore ? rose : audibleNow, as bits.
        r += audibleNow ^ (audibleBefore & (rose ^ audibleNow));
        a += audibleNow;
    }
    rising = r;
    audible = a;
}
}

PercussiveAudioCurve::PercussiveAudioCurve(Parameters parameters) :
    AudioCurveCalculator(parameters),
    m_prevMag(allocateZeroed<double>(std::max(0, m_fftSize / 2) + 1)),
    m_capacity(std::max(0, m_fftSize / 2) + 1)
{
}

PercussiveAudioCurve::~PercussiveAudioCurve()
{
    deallocate(m_prevMag);
}

void
PercussiveAudioCurve::reset()
{
    vzero(m_prevMag, std::max(0, m_fftSize / 2) + 1);
}

void
PercussiveAudioCurve::setFftSize(int fftSize)
{
    // Grows only: a real-time stretcher changes its FFT size on the audio
    // thread, where nothing may be allocated once it has been primed.
    const int newBins = std::max(0, fftSize / 2) + 1;
    if (newBins > m_capacity) {
        deallocate(m_prevMag);
        m_prevMag = allocateZeroed<double>(newBins);
        m_capacity = newBins;
    }
    AudioCurveCalculator::setFftSize(fftSize);
    reset();
}

float
PercussiveAudioCurve::processFloat(const float *mag, int)
{
    const float threshold = float(risingThreshold);
    const float zeroThreshold = floorOf(mag, 1, m_lastPerceivedBin,
                                        float(silenceThreshold));

    const int hs = m_lastPerceivedBin;
    int count = 0;
    int nonZeroCount = 0;
    risingBins(mag, m_prevMag, hs, zeroThreshold, threshold, count, nonZeroCount);

    vconvert(m_prevMag, mag, hs + 1);

    if (nonZeroCount == 0) return 0.f;
    return float(count) / float(nonZeroCount);
}

double
PercussiveAudioCurve::processDouble(const double *mag, int)
{
    const double threshold = risingThreshold;
    const double zeroThreshold = floorOf(mag, 1, m_lastPerceivedBin,
                                         silenceThreshold);

    const int hs = m_lastPerceivedBin;
    int count = 0;
    int nonZeroCount = 0;

    for (int n = 1; n <= hs; ++n) {
        double ratio = 0.0;
        if (m_prevMag[n] > zeroThreshold) {
            ratio = mag[n] / m_prevMag[n];
        } else if (mag[n] > zeroThreshold) {
            ratio = threshold;
        }
        if (ratio >= threshold) ++count;
        if (mag[n] > zeroThreshold) ++nonZeroCount;
    }

    vcopy(m_prevMag, mag, hs + 1);

    if (nonZeroCount == 0) return 0.0;
    return double(count) / double(nonZeroCount);
}

}
