#pragma once

#include "BinClassifier.h"

#include <vector>

namespace Tessaly {

// Reduces one hop's per-bin classes to three boundary frequencies.
class BinSegmenter
{
public:
    struct Parameters {
        int fftSize;
        int binCount;
        double sampleRate;
        int classFilterLength;
        Parameters(int fftSize_, int binCount_, double sampleRate_,
                   int classFilterLength_ = 18)
            : fftSize(fftSize_), binCount(binCount_), sampleRate(sampleRate_),
              classFilterLength(classFilterLength_) {}
    };

    // Frequencies in Hz.
    struct Segmentation {
        double lowPercussiveTop = 0.0;
        double highPercussiveStart = 0.0;
        double residualStart = 0.0;
    };

    explicit BinSegmenter(const Parameters &parameters);

    BinSegmenter(const BinSegmenter &) = delete;
    BinSegmenter &operator=(const BinSegmenter &) = delete;

    // classes holds binCount values. Allocates nothing.
    Segmentation segment(const int *classes);

    // Mode filter over values 0, 1 and 2, in place, centred on each
    // element; ties go to the smaller value. n is at most binCount.
    // Exposed for testing.
    void modeFilter(int *v, int n);

private:
    Parameters m_parameters;
    std::vector<int> m_numeric;
    // Running counts of zeros and ones, binCount + 1 each.
    std::vector<int> m_zeros;
    std::vector<int> m_ones;
};

}
