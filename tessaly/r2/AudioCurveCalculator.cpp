/*
 * Keeps a cached bin limit in step with the sample rate and FFT size, recomputing it whenever
 * either changes.
 */
#include "AudioCurveCalculator.h"

#include <algorithm>
#include <cstdint>

namespace Tessaly {

AudioCurveCalculator::AudioCurveCalculator(Parameters parameters) :
    m_sampleRate(parameters.sampleRate),
    m_fftSize(parameters.fftSize),
    m_lastPerceivedBin(0)
{
    recalculateLastPerceivedBin();
}

AudioCurveCalculator::~AudioCurveCalculator()
{
}

void
AudioCurveCalculator::setSampleRate(int sampleRate)
{
    m_sampleRate = sampleRate;
    recalculateLastPerceivedBin();
}

void
AudioCurveCalculator::setFftSize(int fftSize)
{
    m_fftSize = fftSize;
    recalculateLastPerceivedBin();
}

void
AudioCurveCalculator::recalculateLastPerceivedBin()
{
    // Avoids dividing by a zero rate.
    if (m_sampleRate == 0 || m_fftSize <= 0) {
        m_lastPerceivedBin = 0;
        return;
    }
    // 64-bit product: large FFT sizes times 16000 overflow an int.
    const int64_t bin = int64_t(m_fftSize) * 16000 / m_sampleRate;
    // Capped at half the FFT size: 2048 at 44100 gives 743, but at 16000 the quotient 2048 is cut
    // to 1024.
    m_lastPerceivedBin = int(std::max<int64_t>(0, std::min<int64_t>(m_fftSize / 2, bin)));
}

}
