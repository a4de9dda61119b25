#include "BinSegmenter.h"

namespace Tessaly {

BinSegmenter::BinSegmenter(const Parameters &parameters) :
    m_parameters(parameters),
    m_numeric(parameters.binCount > 0 ? parameters.binCount : 0, 0),
    m_history(parameters.classFilterLength)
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

    // Counts kept by arithmetic and the mode picked by selects: the
    // classes change often from bin to bin, and branches on them
    // mispredict. The history holds the inputs the window still needs
    // after they have been overwritten.
    m_history.reset();
    int count0 = 0, count1 = 0, count2 = 0;
    auto take = [&](int x, int sign) {
        count0 += sign * int(x == 0);
        count1 += sign * int(x == 1);
        count2 += sign * int(x == 2);
    };

    // The write position trails the read position by half, so every input
    // is read before it is overwritten.
    for (int i = 0; i < n + half; ++i) {
        if (i >= length) take(m_history.readOne(), -1);
        if (i < n) {
            const int x = (v[i] < 0 || v[i] > 2) ? 2 : v[i];
            m_history.writeOne(x);
            take(x, 1);
        }
        if (i >= half) {
            // Ties go to the smaller value.
            const int best01 = count1 > count0 ? 1 : 0;
            const int count01 = count1 > count0 ? count1 : count0;
            v[i - half] = count2 > count01 ? 2 : best01;
        }
    }
}

}
