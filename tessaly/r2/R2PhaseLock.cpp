#include "R2PhaseLock.h"

#include "PerBinLoops.h"

#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Tessaly {

namespace {

// How deep a bin may inherit: not at all in the lowest band, so that bass
// keeps its own phase, and deeper as the bands rise.
inline int maxDistance(const PhaseLockBands &b, int i)
{
    return i <= b.limit0 ? 0 : i <= b.limit1 ? 1 : i <= b.limit2 ? 3 : 8;
}

inline bool mayInherit(const PhaseLockBands &b, int i)
{
    return b.laminar && i != b.count &&
        !(b.bandlimited && (i == b.bandHigh || i == b.bandLow));
}

constexpr double twoPi = 2.0 * M_PI;

// 2^52 + 2^51: adding and subtracting it rounds a double of magnitude
// below 2^51 to the nearest integer without a library call, so the loops
// that use it vectorise.
constexpr double roundingMagic = 6755399441055744.0;

// Principal argument in [-pi, pi]. Equal to the textbook
// mod(a + pi, -2 pi) + pi except exactly on the boundary.
inline double princarg(double a)
{
    const double turns = (a * (1.0 / twoPi) + roundingMagic) - roundingMagic;
    return a - turns * twoPi;
}

// No dependency between bins: each bin's deviation and free advance, the
// state the next frame compares against, and how far the deviation moved
// since the last frame, which decides whether the bin may inherit.
TESSALY_PER_BIN
void advanceFreely(const double *__restrict phase,
                   double *__restrict prevPhase,
                   double *__restrict prevError,
                   double *__restrict unwrapped,
                   double *__restrict advance,
                   double *__restrict change,
                   double omegaStep, double scale, int count)
{
    for (int i = 0; i <= count; ++i) {
        const double omega = omegaStep * i;
        const double e = princarg(phase[i] - (prevPhase[i] + omega));
        change[i] = e - prevError[i];
        const double a = scale * (omega + e);
        advance[i] = a;
        unwrapped[i] += a;
        prevError[i] = e;
        prevPhase[i] = phase[i];
    }
}

// More unstable than the bin above, moving the same way, and no louder
// than it. The change is positive exactly when the deviation grew, as a
// difference of two doubles is zero only when they are equal.
inline bool isCandidate(const double *change, const double *mag, int i)
{
    const double c = change[i];
    const double above = change[i + 1];
    return std::fabs(c) > std::fabs(above) && (c > 0.0) == (above > 0.0) &&
        mag[i + 1] >= mag[i];
}



inline void clearCandidate(uint64_t *candidates, int i)
{
    candidates[i >> 6] &= ~(uint64_t(1) << (i & 63));
}

inline int highestBit(uint64_t m)
{
#if defined(__GNUC__)
    return 63 - __builtin_clzll(m);
#else
    int b = 63;
    while (!(m >> b)) --b;
    return b;
#endif
}

// Where the chain of inheriting bins may go on: the bin below its lowest,
// and that bin's distance. Bins are never negative, so -2 continues none.
struct Chain
{
    int next = -2;
    int distance = 0;
};

// Bins hi down to lo (inclusive) inherit where they are candidates and the
// chain above them is shorter than depth. Top first, so the bin above is
// settled: free, or done just before. Only the candidates are visited, a
// word of them at a time, highest first; every other bin stays free and
// ends any chain.
void lockBand(const uint64_t *candidates, int hi, int lo, int depth, Chain &chain,
              const double *phase, double *unwrapped, long &distanceSum)
{
    if (hi < lo) return;
    for (int w = hi >> 6; w >= lo >> 6; --w) {
        uint64_t m = candidates[w];
        if (w == hi >> 6) m &= ~uint64_t(0) >> (63 - (hi & 63));
        if (w == lo >> 6) m &= ~uint64_t(0) << (lo & 63);
        while (m != 0) {
            const int b = highestBit(m);
            m ^= uint64_t(1) << b;
            const int i = w * 64 + b;
            const int distance = (i == chain.next) ? chain.distance : 0;
            if (distance < depth) {
                const double inherited = unwrapped[i + 1] - phase[i + 1];
                const double own = unwrapped[i] - phase[i];
                unwrapped[i] = phase[i] + blendedOffset(inherited, own, distance);
                distanceSum += distance;
                chain.next = i - 1;
                chain.distance = distance + 1;
            } else {
                chain.next = -2;
            }
        }
    }
}

}

double blendedOffset(double inherited, double own, int distance)
{
    return inherited + princarg(own - inherited) * distance / 8;
}

void lockCandidatesPortable(uint64_t *candidates, const double *change, const double *mag,
                            int count)
{
    std::fill(candidates, candidates + lockCandidateWords(count), uint64_t(0));
    for (int i = 0; i < count; ++i) {
        candidates[i >> 6] |= uint64_t(isCandidate(change, mag, i)) << (i & 63);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

// Four bins, each against the one above: the comparisons of isCandidate
// as lane masks.
__attribute__((target("avx2")))
inline uint64_t fourCandidates(const double *change, const double *mag)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d here = _mm256_loadu_pd(change);
    const __m256d above = _mm256_loadu_pd(change + 1);
    const __m256d steeper = _mm256_cmp_pd(_mm256_andnot_pd(signBit, here),
                                          _mm256_andnot_pd(signBit, above), _CMP_GT_OQ);
    const __m256d opposed = _mm256_xor_pd(_mm256_cmp_pd(here, zero, _CMP_GT_OQ),
                                          _mm256_cmp_pd(above, zero, _CMP_GT_OQ));
    const __m256d louderAbove = _mm256_cmp_pd(_mm256_loadu_pd(mag + 1), _mm256_loadu_pd(mag),
                                              _CMP_GE_OQ);
    return uint64_t(_mm256_movemask_pd(
        _mm256_and_pd(louderAbove, _mm256_andnot_pd(opposed, steeper))));
}

__attribute__((target("avx2")))
void lockCandidatesAvx2(uint64_t *candidates, const double *change, const double *mag,
                        int count)
{
    // Whole words while their last group's bin above, change[i + 64],
    // is still in; then the rest of the bins below count.
    int i = 0;
    for (; i + 64 <= count; i += 64) {
        uint64_t bits = 0;
        for (int b = 0; b < 64; b += 4) bits |= fourCandidates(change + i + b, mag + i + b) << b;
        candidates[i >> 6] = bits;
    }
    std::fill(candidates + (i >> 6), candidates + lockCandidateWords(count), uint64_t(0));
    for (; i + 4 <= count; i += 4) {
        candidates[i >> 6] |= fourCandidates(change + i, mag + i) << (i & 63);
    }
    for (; i < count; ++i) {
        candidates[i >> 6] |= uint64_t(isCandidate(change, mag, i)) << (i & 63);
    }
}

}

#endif

void lockCandidates(uint64_t *candidates, const double *change, const double *mag, int count)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (brindlewick::vectorpaths::haveAvx2()) {
        lockCandidatesAvx2(candidates, change, mag, count);
        return;
    }
#endif
    lockCandidatesPortable(candidates, change, mag, count);
}

TESSALY_PER_BIN
void phaseDeviations(double *deviation, double *advance, const double *phase,
                     const double *prevPhase, double omegaStep, double scale, int n)
{
    for (int i = 0; i < n; ++i) {
        const double omega = omegaStep * i;
        const double e = princarg(phase[i] - (prevPhase[i] + omega));
        deviation[i] = e;
        advance[i] = scale * (omega + e);
    }
}

double lockPhases(const PhaseLockBands &b, double omegaStep, double scale,
                  const double *mag, const double *phase, double *unwrapped,
                  double *prevPhase, double *prevError,
                  double *advance, double *change, uint64_t *candidates)
{
    const int count = b.count;
    advanceFreely(phase, prevPhase, prevError, unwrapped, advance, change,
                  omegaStep, scale, count);
    if (!b.laminar) return 0.0;

    lockCandidates(candidates, change, mag, count);
    if (b.bandlimited) {
        if (b.bandLow >= 0 && b.bandLow <= count) clearCandidate(candidates, b.bandLow);
        if (b.bandHigh >= 0 && b.bandHigh <= count) clearCandidate(candidates, b.bandHigh);
    }

    // Whether a bin inherits depends on how deep the chain above it
    // already is: band by band from the top.
    auto clamp = [count](int limit) { return std::min(std::max(limit, -1), count); };
    const int l0 = clamp(b.limit0);
    const int l1 = clamp(b.limit1);
    const int l2 = clamp(b.limit2);
    long distanceSum = 0;
    Chain chain;
    lockBand(candidates, count, l2 + 1, 8, chain, phase, unwrapped, distanceSum);
    lockBand(candidates, l2, l1 + 1, 3, chain, phase, unwrapped, distanceSum);
    lockBand(candidates, l1, l0 + 1, 1, chain, phase, unwrapped, distanceSum);

    return double(distanceSum);
}

void lockToPeaks(const double *mag, const double *phase, const double *advance,
                 double *unwrapped, int count)
{
    int start = 0;
    while (start <= count) {
        int peak = start;
        while (peak < count && mag[peak + 1] > mag[peak]) ++peak;
        int end = peak;
        while (end < count && mag[end + 1] <= mag[end]) ++end;
        const double shift = unwrapped[peak] + advance[peak] - phase[peak];
        for (int i = start; i <= end; ++i) unwrapped[i] = phase[i] + shift;
        start = end + 1;
    }
}

double lockPhasesByBin(const PhaseLockBands &b, const double *mag,
                       const double *deviation, const double *advance,
                       double *phase, double *unwrapped,
                       double *prevPhase, double *prevError)
{
    const int count = b.count;
    double prevInstability = 0.0;
    bool prevDirection = false;
    int distance = 0;
    double distacc = 0.0;
    for (int i = count; i >= 0; --i) {
        const double p = phase[i];
        const double perr = deviation[i];
        const double instability = std::fabs(perr - prevError[i]);
        const bool direction = perr > prevError[i];
        const bool inherit = distance < maxDistance(b, i) && mayInherit(b, i) &&
            instability > prevInstability && direction == prevDirection &&
            mag[i + 1] >= mag[i];
        double outphase;
        if (inherit) {
            // The bin above is done: its phase is the output phase now.
            const double inherited = unwrapped[i + 1] - prevPhase[i + 1];
            const double own = unwrapped[i] + advance[i] - p;
            outphase = p + blendedOffset(inherited, own, distance);
            distacc += distance;
            ++distance;
        } else {
            outphase = unwrapped[i] + advance[i];
            distance = 0;
        }
        prevInstability = instability;
        prevDirection = direction;
        prevError[i] = perr;
        prevPhase[i] = p;
        phase[i] = outphase;
        unwrapped[i] = outphase;
    }
    return distacc;
}

}
