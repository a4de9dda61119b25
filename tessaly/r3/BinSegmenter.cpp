#include "BinSegmenter.h"

#include <algorithm>

namespace Tessaly {

BinSegmenter::BinSegmenter(const Parameters &parameters) :
    m_parameters(parameters),
    m_numeric(parameters.binCount > 0 ? parameters.binCount : 0, 0),
    m_zeros(m_numeric.size() + 1, 0),
    m_ones(m_numeric.size() + 1, 0)
{
}

BinSegmenter::Segmentation
BinSegmenter::segment(const int *classes)
{
    const int n = int(m_numeric.size());
    const double rate = m_parameters.sampleRate;
    const double binHz = rate / m_parameters.fftSize;
    const double nyquist = rate / 2.0;

    int *numeric = m_numeric.data();
    for (int i = 0; i < n; ++i) {
        const int c = classes[i];
        const int other = c == BinClassifier::Percussive ? 1 : 2;
        numeric[i] = c == BinClassifier::Harmonic ? 0 : other;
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
    n = std::min(n, int(m_numeric.size()));

    // Counts of zeros and ones up to each element: any window's counts are
    // then two differences, with no branch on the classes (they change
    // often from bin to bin and would mispredict) and no running state.
    int *zeros = m_zeros.data();
    int *ones = m_ones.data();
    zeros[0] = ones[0] = 0;
    for (int i = 0; i < n; ++i) {
        const int x = v[i];
        zeros[i + 1] = zeros[i] + int(x == 0);
        ones[i + 1] = ones[i] + int(x == 1);
    }

    // Output j sees inputs j + half - length + 1 to j + half, clipped to
    // the array; anything not 0 or 1 counts as 2. Ties go to the smaller
    // value.
    auto decide = [&](int j, int from, int to) {
        const int count0 = zeros[to] - zeros[from];
        const int count1 = ones[to] - ones[from];
        const int count2 = (to - from) - count0 - count1;
        const int best01 = count1 > count0 ? 1 : 0;
        const int count01 = count1 > count0 ? count1 : count0;
        v[j] = count2 > count01 ? 2 : best01;
    };
    auto clipped = [&](int j) {
        decide(j, std::max(j + half - length + 1, 0), std::min(j + half + 1, n));
    };
    // Windows wholly inside the array have fixed offsets and vectorise.
    const int innerFrom = std::min(std::max(length - 1 - half, 0), n);
    const int innerTo = std::max(n - half, innerFrom);
    for (int j = 0; j < innerFrom; ++j) clipped(j);
    for (int j = innerFrom; j < innerTo; ++j) decide(j, j + half - length + 1, j + half + 1);
    for (int j = innerTo; j < n; ++j) clipped(j);
}

}
