#pragma once

#include "BinClassifier.h"

#include <cstdint>
#include <vector>

namespace Tessaly {

// The mode filter of BinSegmenter, as a plain loop and as its AVX2 twin
// (the plain loop where the processor lacks AVX2), both callable so that
// they can be compared. out[j] is the commonest of 0, 1 and 2 among
// in[j + length / 2 - length + 1 .. j + length / 2], clipped to the
// array, anything not 0 or 1 counting as 2 and ties going to the smaller
// value. out may be in. counts holds n + 1 values; length is below 65536.
namespace segmenterpaths {
void modeFilterPlain(const int *in, int *out, int n, int length, std::uint32_t *counts);
void modeFilterAvx2(const int *in, int *out, int n, int length, std::uint32_t *counts);
}

// Reduces one hop's per-bin classes to three boundary frequencies.
class BinSegmenter
{
public:
    struct Parameters {
        int fftSize;
        int binCount;
        double sampleRate;
        int classFilterLength; // below 65536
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

    // Mode filter over values 0, 1 and 2 (anything else counting as 2),
    // centred on each element; ties go to the smaller value. out may be
    // in. n is at most binCount. Exposed for testing.
    void modeFilter(const int *in, int *out, int n);

private:
    Parameters m_parameters;
    std::vector<int> m_numeric;
    // Running counts of zeros and ones, both in one word, binCount + 1.
    std::vector<std::uint32_t> m_counts;
};

}
