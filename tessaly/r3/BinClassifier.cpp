#include "BinClassifier.h"

#include "dsp/Allocators.h"
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace Tessaly {

namespace {

// Both ratios are computed for every bin and the class picked by
// selects: harmonic and percussive bins interleave unpredictably, and
// without branches the loop vectorises.
constexpr double decisionEpsilon = 1.0e-7;

inline __attribute__((always_inline))
void decideLoop(int *classes, const double *horizontal, const double *vertical, int n,
                double harmonicThreshold, double percussiveThreshold)
{
    const double eps = decisionEpsilon;
    for (int i = 0; i < n; ++i) {
        const double h = horizontal[i];
        const double v = vertical[i];
        const bool harmonic = h / (v + eps) > harmonicThreshold;
        const bool percussive = v / (h + eps) > percussiveThreshold;
        const int other = percussive ? BinClassifier::Percussive : BinClassifier::Residual;
        classes[i] = harmonic ? BinClassifier::Harmonic : other;
    }
}

// The ratio test h / d > t without dividing, four bins at a time. For
// d > 0 the sign of h - t d, which one fused multiply-add gives exactly,
// says whether h / d exceeds t; the rounded quotient may still come out
// as t itself when it lies within half a unit in the last place above t.
// So a remainder at or below 0 means no, one above two units of t times d
// means yes, and anything else (d tiny, negative or NaN, h NaN, or h / d
// within a hair of t) leaves the lane unsure. Sound for thresholds from 1
// to 2^50 and d from 2^-960: products and remainders then neither lose
// bits to underflow nor round a positive remainder to 0.
bool ratioTestHolds(double threshold)
{
    return threshold >= 1.0 && threshold <= 0x1p50;
}

// Two units in the last place of threshold.
double ratioMargin(double threshold)
{
    return 2.0 * (std::nextafter(threshold, 2.0 * threshold) - threshold);
}

__attribute__((target("avx2,fma"), always_inline)) inline
__m256d exceeds(__m256d h, __m256d d, __m256d threshold, __m256d margin, __m256d &sure)
{
    const __m256d positive = _mm256_cmp_pd(d, _mm256_set1_pd(0x1p-960), _CMP_GE_OQ);
    const __m256d rest = _mm256_fnmadd_pd(threshold, d, h);
    const __m256d yes = _mm256_and_pd(positive, _mm256_cmp_pd(rest, _mm256_mul_pd(margin, d), _CMP_GT_OQ));
    const __m256d no = _mm256_and_pd(positive, _mm256_cmp_pd(rest, _mm256_setzero_pd(), _CMP_LE_OQ));
    sure = _mm256_and_pd(sure, _mm256_or_pd(yes, no));
    return yes;
}

// The plain loop's classes from the two masks of four lanes, as ints.
__attribute__((target("avx2"), always_inline)) inline
void storeClasses(int *classes, __m256d harmonic, __m256d percussive)
{
    // Residual (2), less one where percussive, and 0 where harmonic.
    const __m256i other = _mm256_add_epi64(_mm256_set1_epi64x(BinClassifier::Residual),
                                           _mm256_castpd_si256(percussive));
    const __m256i c = _mm256_andnot_si256(_mm256_castpd_si256(harmonic), other);
    const __m256i packed = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(classes), _mm256_castsi256_si128(packed));
}

// Divides only for a group of four with an unsure lane, which real
// magnitudes almost never give: the divisions dominated this loop.
__attribute__((target("avx2,fma")))
void decideAvx2Twin(int *classes, const double *horizontal, const double *vertical, int n,
                    double harmonicThreshold, double percussiveThreshold)
{
    if (!ratioTestHolds(harmonicThreshold) || !ratioTestHolds(percussiveThreshold)) {
        decideLoop(classes, horizontal, vertical, n, harmonicThreshold, percussiveThreshold);
        return;
    }
    static_assert(BinClassifier::Harmonic == 0 && BinClassifier::Percussive == 1 &&
                  BinClassifier::Residual == 2, "classes as storeClasses makes them");
    const __m256d harmonicAbove = _mm256_set1_pd(harmonicThreshold);
    const __m256d harmonicMargin = _mm256_set1_pd(ratioMargin(harmonicThreshold));
    const __m256d percussiveAbove = _mm256_set1_pd(percussiveThreshold);
    const __m256d percussiveMargin = _mm256_set1_pd(ratioMargin(percussiveThreshold));
    const __m256d eps = _mm256_set1_pd(decisionEpsilon);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d h = _mm256_loadu_pd(horizontal + i);
        const __m256d v = _mm256_loadu_pd(vertical + i);
        const __m256d dv = _mm256_add_pd(v, eps);
        const __m256d dh = _mm256_add_pd(h, eps);
        __m256d sure = all;
        __m256d harmonic = exceeds(h, dv, harmonicAbove, harmonicMargin, sure);
        __m256d percussive = exceeds(v, dh, percussiveAbove, percussiveMargin, sure);
        if (_mm256_movemask_pd(sure) != 0xf) {
            harmonic = _mm256_cmp_pd(_mm256_div_pd(h, dv), harmonicAbove, _CMP_GT_OQ);
            percussive = _mm256_cmp_pd(_mm256_div_pd(v, dh), percussiveAbove, _CMP_GT_OQ);
        }
        storeClasses(classes + i, harmonic, percussive);
    }
    decideLoop(classes + i, horizontal + i, vertical + i, n - i,
               harmonicThreshold, percussiveThreshold);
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
    if (m_parameters.binCount < 0) m_parameters.binCount = 0;
    if (m_parameters.horizontalFilterLag < 0) m_parameters.horizontalFilterLag = 0;
    const int bins = m_parameters.binCount;

    m_horizontalOut = allocateZeroed<double>(bins);
    m_verticalOut = allocateZeroed<double>(bins);

    for (int i = 0; i < m_parameters.horizontalFilterLag; ++i) {
        double *lagged = allocateZeroed<double>(bins);
        m_lagQueue.write(&lagged, 1);
    }
}

BinClassifier::~BinClassifier()
{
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
        m_lagQueue.write(&m_verticalOut, 1);
        m_verticalOut = lagged;
    }

    classifierpaths::decideAvx2(classes, m_horizontalOut, m_verticalOut, bins,
                                m_parameters.harmonicThreshold,
                                m_parameters.percussiveThreshold);
}

}
