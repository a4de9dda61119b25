#pragma once

#include "dsp/MovingMedian.h"
#include "dsp/RingBuffer.h"

#include <memory>
#include <vector>

namespace Tessaly {

// The per-bin decision of BinClassifier::classify, as a plain loop and as
// its AVX2 twin (the plain loop where the processor lacks AVX2), both
// callable so that they can be compared.
namespace classifierpaths {
void decidePlain(int *classes, const double *horizontal, const double *vertical, int n,
                 double harmonicThreshold, double percussiveThreshold);
void decideAvx2(int *classes, const double *horizontal, const double *vertical, int n,
                double harmonicThreshold, double percussiveThreshold);
}

// Labels each bin harmonic, percussive or residual by comparing a median
// over time (per bin) with a median across frequency.
class BinClassifier
{
public:
    enum Classification {
        Harmonic = 0,
        Percussive = 1,
        Residual = 2
    };

    struct Parameters {
        int binCount;
        int horizontalFilterLength;
        int horizontalFilterLag;
        int verticalFilterLength;
        double harmonicThreshold;
        double percussiveThreshold;
        Parameters(int binCount_, int horizontalFilterLength_,
                   int horizontalFilterLag_, int verticalFilterLength_,
                   double harmonicThreshold_, double percussiveThreshold_)
            : binCount(binCount_),
              horizontalFilterLength(horizontalFilterLength_),
              horizontalFilterLag(horizontalFilterLag_),
              verticalFilterLength(verticalFilterLength_),
              harmonicThreshold(harmonicThreshold_),
              percussiveThreshold(percussiveThreshold_) {}
    };

    explicit BinClassifier(const Parameters &parameters);
    ~BinClassifier();

    BinClassifier(const BinClassifier &) = delete;
    BinClassifier &operator=(const BinClassifier &) = delete;

    // mag and classes hold binCount values. Allocates nothing.
    void classify(const double *mag, int *classes);

    // Forgets all history; keeps every buffer.
    void reset();

private:
    Parameters m_parameters;
    // One running median over time per bin.
    MovingMedianStack m_horizontalFilters;
    MovingMedian<double> m_verticalFilter;
    double *m_horizontalOut;
    double *m_verticalOut;
    // Vertical results of earlier hops; the arrays circulate between the
    // queue and m_verticalOut, so none is allocated after construction.
    RingBuffer<double *> m_lagQueue;
};

}
