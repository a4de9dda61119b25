#include "BinSegmenter.h"

namespace Tessaly {

BinSegmenter::BinSegmenter(const Parameters &parameters) :
    m_parameters(parameters),
    m_numeric(parameters.binCount > 0 ? parameters.binCount : 0, 0),
    m_history(parameters.classFilterLength),
    m_counts{0, 0, 0},
    m_cachedMode(-1)
{
}

BinSegmenter::Segmentation
BinSegmenter::segment(const int *classes)
{
    const int n = int(m_numeric.size());
    const double rate = m_parameters.sampleRate;
    const double binHz = rate / m_parameters.fftSize;
    const double nyquist = rate / 2.0;

    for (int i = 0; i < n; ++i) {
        switch (classes[i]) {
        case BinClassifier::Harmonic: m_numeric[i] = 0; break;
        case BinClassifier::Percussive: m_numeric[i] = 1; break;
        default: m_numeric[i] = 2; break;
        }
    }

    modeFilter(m_numeric.data(), n);

    Segmentation s;

    // A percussive region that starts at the bottom of the spectrum.
    s.lowPercussiveTop = 0.0;
    for (int i = 1; i < n; ++i) {
        if (m_numeric[i] == 1) continue;
        if (i > 1) {
            s.lowPercussiveTop = i * binHz;
        } else if (m_numeric[0] == 1) {
            s.lowPercussiveTop = binHz;
        }
        break;
    }

    // From the top: the residual region, then what lies just below it.
    s.highPercussiveStart = nyquist;
    s.residualStart = nyquist;
    int i = n - 1;
    while (i >= 1 && m_numeric[i] == 2) --i;
    if (i >= 1) {
        s.residualStart = i * binHz;
        if (m_numeric[i] == 0) {
            s.highPercussiveStart = s.residualStart;
        } else {
            while (i >= 1 && m_numeric[i] == 1) --i;
            if (i >= 1) {
                s.highPercussiveStart = i * binHz;
            }
        }
    }

    if (s.highPercussiveStart == nyquist && s.residualStart < nyquist) {
        s.highPercussiveStart = 0.0;
    }

    return s;
}

void
BinSegmenter::modeFilter(int *v, int n)
{
    const int length = m_parameters.classFilterLength;
    const int half = length / 2;

    filterReset();

    // The write position trails the read position by half, so every input
    // is read before it is overwritten.
    for (int i = 0; i < n + half; ++i) {
        if (i < n) {
            filterPush(v[i]);
        } else if (i >= length) {
            filterDropOldest();
        }
        if (i >= half) {
            v[i - half] = filterMode();
        }
    }
}

void
BinSegmenter::filterReset()
{
    m_history.reset();
    m_counts[0] = m_counts[1] = m_counts[2] = 0;
    m_cachedMode = -1;
}

void
BinSegmenter::filterPush(int value)
{
    if (value < 0 || value > 2) value = 2;
    if (m_history.writeSpace() == 0) {
        filterDropOldest();
    }
    m_history.writeOne(value);
    ++m_counts[value];
    if (m_cachedMode >= 0) {
        if (m_counts[value] > m_counts[m_cachedMode] ||
            (m_counts[value] == m_counts[m_cachedMode] && value < m_cachedMode)) {
            m_cachedMode = value;
        }
    }
}

void
BinSegmenter::filterDropOldest()
{
    if (m_history.readSpace() == 0) return;
    int old = m_history.readOne();
    --m_counts[old];
    if (old == m_cachedMode) {
        m_cachedMode = -1;
    }
}

int
BinSegmenter::filterMode()
{
    if (m_cachedMode < 0) {
        int mode = 0;
        for (int k = 1; k < 3; ++k) {
            if (m_counts[k] > m_counts[mode]) mode = k;
        }
        m_cachedMode = mode;
    }
    return m_cachedMode;
}

}
