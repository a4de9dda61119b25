/*
 * Sorts the bins of each hop into three classes. classify() feeds the magnitudes to the per-bin
 * time medians and to the frequency median, swaps the fresh vertical result for an older one when
 * there is a lag, then passes both medians to the decision loop. The constructor fills the lag
 * queue and the other methods keep its length constant between calls. Hops must arrive in order,
 * since the filters and the queue carry history from one call to the next.
 */
#include "BinClassifier.h"

#include "dsp/Allocators.h"
#include "dsp/VectorOps.h"

#include <algorithm>

namespace Tessaly {

namespace {

// Both ratios are computed for every bin and the class picked by
// selects: harmonic and percussive bins interleave unpredictably, and
// without branches the loop vectorises.
inline __attribute__((always_inline))
void decideLoop(int *classes, const double *horizontal, const double *vertical, int n,
                double harmonicThreshold, double percussiveThreshold)
{
    // Keeps the divisions finite when a median is zero. If both are zero, both ratios are 0 and
    // the bin is residual for any non-negative thresholds.
    const double eps = 1.0e-7;
    for (int i = 0; i < n; ++i) {
        const double h = horizontal[i];
        const double v = vertical[i];
        const bool harmonic = h / (v + eps) > harmonicThreshold;
        const bool percussive = v / (h + eps) > percussiveThreshold;
        const int other = percussive ? BinClassifier::Percussive : BinClassifier::Residual;
        // Harmonic wins when both tests pass, which takes low thresholds: h = v = 1 with both at
        // 0.5 gives two ratios near 1, and the bin is harmonic.
        classes[i] = harmonic ? BinClassifier::Harmonic : other;
    }
}

// No FMA: there is nothing to fuse, and the twin must match the plain loop.
__attribute__((target("avx2")))
void decideAvx2Twin(int *classes, const double *horizontal, const double *vertical, int n,
                    double harmonicThreshold, double percussiveThreshold)
{
    decideLoop(classes, horizontal, vertical, n, harmonicThreshold, percussiveThreshold);
}

}

namespace classifierpaths {

void decidePlain(int *classes, const double *horizontal, const double *vertical, int n,
                 double harmonicThreshold, double percussiveThreshold)
{
    decideLoop(classes, horizontal, vertical, n, harmonicThreshold, percussiveThreshold);
}

void decideAvx2(int *classes, const double *horizontal, const double *vertical, int n,
                double harmonicThreshold, double percussiveThreshold)
{
    if (brindlewick::vectorpaths::haveAvx2()) {
        decideAvx2Twin(classes, horizontal, vertical, n, harmonicThreshold, percussiveThreshold);
    } else {
        decideLoop(classes, horizontal, vertical, n, harmonicThreshold, percussiveThreshold);
    }
}

}

BinClassifier::BinClassifier(const Parameters &parameters) :
    m_parameters(parameters),
    m_horizontalFilters(std::max(parameters.binCount, 0), parameters.horizontalFilterLength, 50.f),
    m_verticalFilter(parameters.verticalFilterLength, 50.f),
    m_horizontalOut(nullptr),
    m_verticalOut(nullptr),
    m_lagQueue(parameters.horizontalFilterLag > 0 ? parameters.horizontalFilterLag : 0)
{
    // The initialisers above clamp the raw arguments for themselves; the stored copy is clamped
    // too because the later loops and array sizes read it.
    if (m_parameters.binCount < 0) m_parameters.binCount = 0;
    if (m_parameters.horizontalFilterLag < 0) m_parameters.horizontalFilterLag = 0;
    const int bins = m_parameters.binCount;

    m_horizontalOut = allocateZeroed<double>(bins);
    m_verticalOut = allocateZeroed<double>(bins);

    // Primes the delay: with a lag of 2, the first two hops get these zeros and the third gets the
    // first hop's vertical medians.
    for (int i = 0; i < m_parameters.horizontalFilterLag; ++i) {
        double *lagged = allocateZeroed<double>(bins);
        m_lagQueue.write(&lagged, 1);
    }
}

BinClassifier::~BinClassifier()
{
    // The queue and m_verticalOut never share an array, so each one is freed once.
    while (m_lagQueue.readSpace() > 0) {
        deallocate(m_lagQueue.readOne());
    }
    deallocate(m_horizontalOut);
    deallocate(m_verticalOut);
}

void
BinClassifier::reset()
{
    const int bins = m_parameters.binCount;
    // Taken once, before the loop: each array read is written back, so the read space would never
    // reach zero.
    const int lag = m_lagQueue.readSpace();
    for (int i = 0; i < lag; ++i) {
        double *lagged = m_lagQueue.readOne();
        vzero(lagged, bins);
        m_lagQueue.write(&lagged, 1);
    }
    m_horizontalFilters.reset();
    m_verticalFilter.reset();
    vzero(m_horizontalOut, bins);
    vzero(m_verticalOut, bins);
}

void
BinClassifier::classify(const double *mag, int *classes)
{
    const int bins = m_parameters.binCount;

    m_horizontalFilters.push(mag, m_horizontalOut);

    MovingMedian<double>::filterArray(m_verticalFilter, mag, m_verticalOut, bins);

    if (m_parameters.horizontalFilterLag > 0) {
        // The horizontal median is centred lag hops in the past, so compare
        // it with the vertical median of that hop.
        double *lagged = m_lagQueue.readOne();
        // Reading first makes room in the full queue. The array just filled goes in, and the one
        // taken out is overwritten on the next hop.
        m_lagQueue.write(&m_verticalOut, 1);
        m_verticalOut = lagged;
    }

    classifierpaths::decideAvx2(classes, m_horizontalOut, m_verticalOut, bins,
                                m_parameters.harmonicThreshold,
                                m_parameters.percussiveThreshold);
}

}
