#include "GuidedPhaseAdvance.h"

#include "dsp/Allocators.h"
#include "dsp/FFT.h"
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <immintrin.h>

namespace Tessaly {

namespace peaksearchpaths {

namespace {

// Width (when not 0) fixes the half-width at compile time, so that the
// tests unroll. Noisy magnitudes defeat branch prediction, so every bin
// is tested without branching and listed or not by how far the list's
// end moves.
template <int Width>
int appendPeaksPlainOf(int *peaks, int count, const double *mag, int from, int to, int halfWidth)
{
    const int w = Width > 0 ? Width : halfWidth;
    for (int s = from; s <= to; ++s) {
        const double m = mag[s];
        int peak = 1;
        for (int t = 1; t <= w; ++t) peak &= int(m > mag[s - t]) & int(m >= mag[s + t]);
        peaks[count] = s;
        count += peak;
    }
    return count;
}

// Bins to list for each 4-bit mask of peaks among four: their offsets
// packed to the front, and how many there are.
struct PackTable {
    alignas(16) int offsets[16][4];
    int counts[16];
    PackTable() : offsets(), counts()
    {
        for (int mask = 0; mask < 16; ++mask) {
            for (int lane = 0; lane < 4; ++lane) {
                if (mask & (1 << lane)) offsets[mask][counts[mask]++] = lane;
            }
        }
    }
};

const PackTable packTable;

// Four bins at a time: the tests as compares, their mask picks the
// packed offsets, and all four slots are written (the list only ever
// trails the bins, so the spare ones land where later bins go).
template <int Width>
__attribute__((target("avx2")))
int appendPeaksAvx2Of(int *peaks, int count, const double *mag, int from, int to, int halfWidth)
{
    const int w = Width > 0 ? Width : halfWidth;
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int s = from;
    for (; s + 3 <= to; s += 4) {
        const __m256d m = _mm256_loadu_pd(mag + s);
        __m256d peak = all;
        for (int t = 1; t <= w; ++t) {
            const __m256d above = _mm256_cmp_pd(m, _mm256_loadu_pd(mag + s - t), _CMP_GT_OQ);
            const __m256d atLeast = _mm256_cmp_pd(m, _mm256_loadu_pd(mag + s + t), _CMP_GE_OQ);
            peak = _mm256_and_pd(peak, _mm256_and_pd(above, atLeast));
        }
        const int mask = _mm256_movemask_pd(peak);
        const __m128i offsets = _mm_load_si128(reinterpret_cast<const __m128i *>(packTable.offsets[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(peaks + count),
                         _mm_add_epi32(offsets, _mm_set1_epi32(s)));
        count += packTable.counts[mask];
    }
    return appendPeaksPlainOf<Width>(peaks, count, mag, s, to, halfWidth);
}

using Append = int (*)(int *, int, const double *, int, int, int);

// The widths the guide asks for have their own builds.
const int unrolledWidths = 5;

int buildFor(int halfWidth)
{
    return halfWidth >= 1 && halfWidth <= unrolledWidths ? halfWidth : 0;
}

const Append plainBuilds[unrolledWidths + 1] = {
    appendPeaksPlainOf<0>, appendPeaksPlainOf<1>, appendPeaksPlainOf<2>,
    appendPeaksPlainOf<3>, appendPeaksPlainOf<4>, appendPeaksPlainOf<5>,
};

const Append avx2Builds[unrolledWidths + 1] = {
    appendPeaksAvx2Of<0>, appendPeaksAvx2Of<1>, appendPeaksAvx2Of<2>,
    appendPeaksAvx2Of<3>, appendPeaksAvx2Of<4>, appendPeaksAvx2Of<5>,
};

}

int appendPeaksPlain(int *peaks, int count, const double *mag, int from, int to, int halfWidth)
{
    return plainBuilds[buildFor(halfWidth)](peaks, count, mag, from, to, halfWidth);
}

int appendPeaksAvx2(int *peaks, int count, const double *mag, int from, int to, int halfWidth)
{
    const Append *builds = brindlewick::vectorpaths::haveAvx2() ? avx2Builds : plainBuilds;
    return builds[buildFor(halfWidth)](peaks, count, mag, from, to, halfWidth);
}

}

namespace {

// Wraps into (-pi, pi]; both -pi and pi give pi.
inline double princarg(double a)
{
    const double twoPi = 2.0 * M_PI;
    const double y = a + M_PI;
    return y + twoPi * std::floor(y / -twoPi) + M_PI;
}

// The phase each bin would get if it advanced freely at its measured
// frequency. Built twice, picked at run time: with AVX2 the floor in
// princarg is one instruction and the loop vectorises; the plain build
// keeps the scalar loop. Picked by the AVX2 feature, not by processor
// model (virtual machines report models the picker does not know), and
// without FMA, so that both builds round alike. Not under
// ThreadSanitizer: the picker runs while the program is relocated,
// before its runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void freeAdvance(double *__restrict out, const double *__restrict prevSynthesis,
                 const double *__restrict prevAnalysis, const double *__restrict phase,
                 const double *__restrict omega, int lo, int hi, double hopRatio)
{
    for (int k = lo; k <= hi; ++k) {
        const double expected = prevAnalysis[k] + omega[k];
        const double deviation = princarg(phase[k] - expected);
        out[k] = prevSynthesis[k] + hopRatio * (omega[k] + deviation);
    }
}

// Whether a bin at frequency f passes a test against x: f > x when
// strictly, f >= x otherwise (as Range::contains tests its start, and
// its end negated).
inline bool reaches(double f, double x, bool strictly)
{
    return strictly ? f > x : f >= x;
}

// The bins [from, to] of a phase-lock band at one FFT size.
struct BinSpan {
    int from;
    int to;
    int halfWidth;
};

// The first bin in [from, end) whose frequency b * binHz reaches x, or
// end. The products are the ones the per-bin tests make, so that a run
// ends exactly where a test changes; the estimate from x / binHz is only
// a starting point.
int firstBinReaching(int from, int end, double binHz, double x, bool strictly)
{
    const double estimate = std::ceil(x / binHz);
    if (std::isnan(estimate)) return end; // no bin reaches NaN
    int b = estimate <= from ? from : estimate >= end ? end : int(estimate);
    while (b > from && reaches((b - 1) * binHz, x, strictly)) --b;
    while (b < end && !reaches(b * binHz, x, strictly)) ++b;
    return b;
}

// The window's spectrum is sampled this finely between bins, so that a
// tone anywhere between two bins is allowed for.
const int leakageSteps = 16;
const int leakageMaxSpan = 64;
// How far above the leakage a maximum must stand to be a peak: leakage
// sits on other sound, which may lift it as far as this.
const double leakageMargin = 2.0;
// Leakage below this, relative to its peak, is not looked for: beyond,
// what follows the wrong peak is too quiet to matter.
const double leakageFloor = 1.78e-4; // -75 dB

}

namespace phaseadvancepaths {

namespace {

// A bin's phase offset from its peak, as an angle in (-pi, pi]. Both
// phases are principal values, so their difference may be off by a turn;
// scaled by beta, a turn would become a different angle.
inline double offsetFromPeak(double phase, double peakPhase)
{
    const double d = phase - peakPhase;
    if (d > M_PI) return d - 2.0 * M_PI;
    if (d <= -M_PI) return d + 2.0 * M_PI;
    return d;
}

}

// Locked to the peak p that governs each bin and to that peak's peak q
// in the previous frame, each bin keeps its phase offset from p (scaled
// by beta) and moves on as p did.
void lockedAdvancePlain(double *out, const double *phase, const double *peakAdvance,
                        const double *prevSynthesis, const int *peakOfBin,
                        const int *prevPeakOfBin, double beta, int from, int to)
{
    for (int j = from; j < to; ++j) {
        const int p = peakOfBin[j];
        const int q = prevPeakOfBin[p];
        out[j] = beta * offsetFromPeak(phase[j], phase[p]) + peakAdvance[p] + prevSynthesis[q];
    }
}

namespace {

// base[i0], base[i1], base[i2], base[i3], read one by one: on the
// processors measured four scalar reads beat a gather by far.
__attribute__((target("avx2"), always_inline))
inline __m256d loadFour(const double *base, int i0, int i1, int i2, int i3)
{
    const __m128d low = _mm_loadh_pd(_mm_load_sd(base + i0), base + i1);
    const __m128d high = _mm_loadh_pd(_mm_load_sd(base + i2), base + i3);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

// The same four bins at a time, the arithmetic in vectors. No FMA: each
// product and sum is rounded as in the plain loop.
__attribute__((target("avx2")))
void lockedAdvanceAvx2Twin(double *out, const double *phase, const double *peakAdvances,
                           const double *prevSynthesis, const int *peakOfBin,
                           const int *prevPeakOfBin, double beta, int from, int to)
{
    const __m256d b = _mm256_set1_pd(beta);
    const __m256d pi = _mm256_set1_pd(M_PI);
    const __m256d minusPi = _mm256_set1_pd(-M_PI);
    const __m256d twoPi = _mm256_set1_pd(2.0 * M_PI);
    int j = from;
    for (; j + 4 <= to; j += 4) {
        const int p0 = peakOfBin[j];
        const int p1 = peakOfBin[j + 1];
        const int p2 = peakOfBin[j + 2];
        const int p3 = peakOfBin[j + 3];
        const __m256d peakPhase = loadFour(phase, p0, p1, p2, p3);
        __m256d offset = _mm256_sub_pd(_mm256_loadu_pd(phase + j), peakPhase);
        // As offsetFromPeak: a turn off where the difference left (-pi, pi].
        const __m256d above = _mm256_cmp_pd(offset, pi, _CMP_GT_OQ);
        const __m256d below = _mm256_cmp_pd(offset, minusPi, _CMP_LE_OQ);
        offset = _mm256_sub_pd(offset, _mm256_and_pd(above, twoPi));
        offset = _mm256_add_pd(offset, _mm256_and_pd(below, twoPi));
        const __m256d peakAdvance = loadFour(peakAdvances, p0, p1, p2, p3);
        const __m256d prevPeak = loadFour(prevSynthesis, prevPeakOfBin[p0], prevPeakOfBin[p1],
                                          prevPeakOfBin[p2], prevPeakOfBin[p3]);
        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b, offset), peakAdvance), prevPeak);
        _mm256_storeu_pd(out + j, v);
    }
    lockedAdvancePlain(out, phase, peakAdvances, prevSynthesis, peakOfBin, prevPeakOfBin, beta, j, to);
}

}

void lockedAdvanceAvx2(double *out, const double *phase, const double *peakAdvance,
                       const double *prevSynthesis, const int *peakOfBin,
                       const int *prevPeakOfBin, double beta, int from, int to)
{
    if (brindlewick::vectorpaths::haveAvx2()) {
        lockedAdvanceAvx2Twin(out, phase, peakAdvance, prevSynthesis, peakOfBin, prevPeakOfBin, beta, from, to);
    } else {
        lockedAdvancePlain(out, phase, peakAdvance, prevSynthesis, peakOfBin, prevPeakOfBin, beta, from, to);
    }
}

}

void mapToNearestPeaks(const int *peaks, int count, int lo, int hi, int *peakOfBin,
                       const int *follow)
{
    if (count == 0) {
        for (int k = lo; k <= hi; ++k) peakOfBin[k] = k;
        return;
    }
    // Each peak owns the bins from lo or halfway from the peak below (the
    // first bin k with 2k >= below + peak) up to just before halfway to
    // the peak above, or hi. The gaps are short and of unpredictable
    // length, so each is filled in whole blocks, the last running on into
    // the next peak's bins, which are filled after and so overwrite it;
    // past hi, the bins are put back as they were.
    if (!follow) follow = peaks;
    const int block = nearestPeakSlack + 1;
    int beyond[nearestPeakSlack];
    std::copy(peakOfBin + hi + 1, peakOfBin + hi + 1 + nearestPeakSlack, beyond);
    int from = lo;
    for (int j = 0; j < count; ++j) {
        const int peak = peaks[j];
        const int end = j + 1 < count ? (peak + peaks[j + 1] + 1) >> 1 : hi + 1;
        const int value = follow[j];
        int *to = peakOfBin + from;
        do {
            for (int i = 0; i < block; ++i) to[i] = value;
            to += block;
        } while (to < peakOfBin + end);
        from = end;
    }
    std::copy(beyond, beyond + nearestPeakSlack, peakOfBin + hi + 1);
}

GuidedPhaseAdvance::GuidedPhaseAdvance(const Parameters &parameters,
                                       const StretcherLog &log) :
    m_parameters(parameters),
    m_log(log),
    m_binCount(parameters.fftSize / 2 + 1),
    m_peakOfBin(nullptr),
    m_prevPeakOfBin(nullptr),
    m_loudestChannel(nullptr),
    m_lockFrom(nullptr),
    m_lockEnd(nullptr),
    m_peaks(nullptr),
    m_follow(nullptr),
    m_governor(nullptr),
    m_suspects(nullptr),
    m_leakage(nullptr),
    m_leakageSpan(0),
    m_prevAnalysisPhase(nullptr),
    m_prevSynthesisPhase(nullptr),
    m_freeAdvance(nullptr),
    m_peakAdvance(nullptr),
    m_omega(nullptr),
    m_omegaInhop(0),
    m_logged(false)
{
    const int ch = std::max(m_parameters.channels, 0);
    const int bins = m_binCount;

    m_peakOfBin = allocateChannelArrays<int>(ch, bins + nearestPeakSlack);
    m_prevPeakOfBin = allocateChannelArrays<int>(ch, bins + nearestPeakSlack);
    for (int c = 0; c < ch; ++c) {
        for (int i = 0; i < bins; ++i) m_prevPeakOfBin[c][i] = i;
    }
    m_loudestChannel = allocateZeroed<int>(bins);
    m_lockFrom = allocateZeroed<int>(ch);
    m_lockEnd = allocateZeroed<int>(ch);
    // The lock bands' peaks one after another: up to four bands, each
    // within the bins.
    m_peaks = allocateZeroed<int>(4 * std::size_t(bins));
    m_follow = allocateZeroed<int>(4 * std::size_t(bins));
    m_governor = allocateZeroed<int>(4 * std::size_t(bins));
    m_suspects = allocateZeroed<int>(4 * std::size_t(bins));
    m_leakage = allocateZeroed<double>(leakageMaxSpan + 2);
    m_prevAnalysisPhase = allocateChannelArrays<double>(ch, bins);
    m_prevSynthesisPhase = allocateChannelArrays<double>(ch, bins);
    m_freeAdvance = allocateChannelArrays<double>(ch, bins);
    m_peakAdvance = allocateChannelArrays<double>(ch, bins);
    m_omega = allocateZeroed<double>(bins);
}

GuidedPhaseAdvance::~GuidedPhaseAdvance()
{
    const int ch = std::max(m_parameters.channels, 0);
    deallocateChannelArrays(m_peakOfBin, ch);
    deallocateChannelArrays(m_prevPeakOfBin, ch);
    deallocate(m_loudestChannel);
    deallocate(m_lockFrom);
    deallocate(m_lockEnd);
    deallocate(m_peaks);
    deallocate(m_follow);
    deallocate(m_governor);
    deallocate(m_suspects);
    deallocate(m_leakage);
    deallocateChannelArrays(m_prevAnalysisPhase, ch);
    deallocateChannelArrays(m_prevSynthesisPhase, ch);
    deallocateChannelArrays(m_freeAdvance, ch);
    deallocateChannelArrays(m_peakAdvance, ch);
    deallocate(m_omega);
}

void
GuidedPhaseAdvance::setDebugLevel(int level)
{
    m_log.setDebugLevel(level);
}

void
GuidedPhaseAdvance::setAnalysisWindow(const double *window, int length)
{
    m_leakageSpan = 0;
    const int n = m_parameters.fftSize;
    if (!window || length < 1 || length > n || n < 16) return;

    // The window's magnitude spectrum, index i lying i / leakageSteps
    // bins from the centre (the same on either side, the window being
    // real), as far as the span may reach. Each fraction of a bin is the
    // transform of the window turned by that fraction: a few transforms
    // of this size, which are quick to plan, rather than one of a much
    // longer zero-padded window, which is not.
    const int maxSpan = std::min(leakageMaxSpan, n / 2 - 2);
    const std::size_t size = std::size_t(n);
    const std::size_t len = std::size_t(length);
    const std::size_t bins = size / 2 + 1;
    const std::size_t reach = std::size_t(maxSpan) + 2;
    const std::size_t steps = std::size_t(leakageSteps);
    std::vector<double> spectrum(reach * steps, 0.0);
    std::vector<double> cosine(size, 0.0), sine(size, 0.0);
    std::vector<double> turnRe(len, 1.0), turnIm(len, 0.0), stepRe(len), stepIm(len);
    std::vector<double> cRe(bins), cIm(bins), sRe(bins), sIm(bins);
    for (std::size_t i = 0; i < len; ++i) {
        const double a = 2.0 * M_PI * double(i) / (double(n) * leakageSteps);
        stepRe[i] = std::cos(a);
        stepIm[i] = std::sin(a);
    }
    FFT fft(n);
    for (std::size_t j = 0; j < steps; ++j) {
        // window[i] e^(-i a_j i): its bin k is the window's spectrum at
        // k + j / leakageSteps.
        for (std::size_t i = 0; i < len; ++i) {
            cosine[i] = window[i] * turnRe[i];
            sine[i] = window[i] * turnIm[i];
            const double re = turnRe[i] * stepRe[i] - turnIm[i] * stepIm[i];
            turnIm[i] = turnRe[i] * stepIm[i] + turnIm[i] * stepRe[i];
            turnRe[i] = re;
        }
        fft.forward(cosine.data(), cRe.data(), cIm.data());
        fft.forward(sine.data(), sRe.data(), sIm.data());
        for (std::size_t k = 0; k < reach; ++k) {
            spectrum[k * steps + j] = std::hypot(cRe[k] + sIm[k], cIm[k] - sRe[k]);
        }
    }
    auto at = [&](int i) {
        i = std::abs(i);
        return i < int(spectrum.size()) ? spectrum[std::size_t(i)] : 0.0;
    };

    // A tone e / leakageSteps bins off the bin that peaks for it: its
    // leakage d bins from that bin against the peak bin itself, the
    // most over every such offset.
    const int half = leakageSteps / 2;
    const double floor = leakageFloor;
    bool rises = false;
    int span = 0;
    m_leakage[0] = 0.0;
    for (int d = 1; d <= maxSpan; ++d) {
        double most = 0.0;
        for (int e = -half; e <= half; ++e) {
            const double peak = at(e);
            if (peak <= 0.0) continue;
            const double here = at(d * leakageSteps - e);
            most = std::max(most, here / peak);
            // Leakage that grows again away from the peak makes maxima.
            if (d >= 2 && here > at((d - 1) * leakageSteps - e) && here > floor * peak) {
                rises = true;
            }
        }
        // Never above the peak itself: leakage beyond the suspect's
        // level then comes only from a louder peak.
        m_leakage[d] = std::min(most * leakageMargin, 1.0);
        if (most > floor) span = d;
    }
    for (int d = span + 1; d <= leakageMaxSpan + 1; ++d) m_leakage[d] = 0.0;
    if (rises) m_leakageSpan = span;
}

// For each of the ascending peaks[0..count), the bin whose advance its
// bins are to follow: its own, or, for a maximum that the leakage of a
// louder peak in [from, to] within the span accounts for, that peak's
// (the one whose leakage most exceeds it, and so on, should that one be
// leakage too: each step is to a louder peak, so this ends). Only the
// peaks that bins in [from, to] are nearest to are looked at.
void
GuidedPhaseAdvance::followThroughLeakage(const double *mag, const double *free,
                                         const double *prevSynthesis, const int *peaks,
                                         int count, int from, int to, int inhop, int outhop,
                                         int *follow) const
{
    std::copy(peaks, peaks + count, follow);
    const int allowedFirst = int(std::lower_bound(peaks, peaks + count, from) - peaks);
    const int allowedEnd = int(std::upper_bound(peaks, peaks + count, to) - peaks);
    const int first = std::max(allowedFirst - 1, 0);
    const int end = std::min(allowedEnd + 1, count);
    if (allowedFirst >= allowedEnd) return;

    // A peak's own sinusoid lies within half a bin of it, and its phase
    // says so; leakage carries the louder peak's frequency, further off.
    // Only maxima whose phase disagrees are looked into: in music, a few.
    // The deviation is the one the free advance was made of, and the
    // suspects are listed without branching, as the peaks are.
    const double halfBin = M_PI * inhop / m_parameters.fftSize;
    const double perOuthop = double(inhop) / double(outhop);
    int *suspects = m_suspects;
    int suspectCount = 0;
    for (int i = first; i < end; ++i) {
        const int s = peaks[i];
        const double deviation = (free[s] - prevSynthesis[s]) * perOuthop - m_omega[s];
        suspects[suspectCount] = i;
        suspectCount += int(std::fabs(deviation) > halfBin);
    }
    if (suspectCount == 0) return;

    // Each suspect against every louder peak within the span on either
    // side, without branching on their levels. The suspects ascend, so
    // the window of peaks within the span only moves up.
    const int span = m_leakageSpan;
    const double *leakage = m_leakage;
    int *governor = m_governor;
    for (int i = first; i < end; ++i) governor[i] = i;
    int near = allowedFirst;
    int far = allowedFirst;
    for (int n = 0; n < suspectCount; ++n) {
        const int i = suspects[n];
        const int s = peaks[i];
        const double m = mag[s];
        while (near < allowedEnd && peaks[near] < s - span) ++near;
        while (far < allowedEnd && peaks[far] <= s + span) ++far;
        double most = m;
        int best = i;
        for (int j = near; j < far; ++j) {
            // Past the span (only if the peaks did not ascend) the
            // leakage is 0, as it is for the suspect itself.
            const int d = std::min(std::abs(s - peaks[j]), span + 1);
            const double leaked = mag[peaks[j]] * leakage[d];
            best = leaked > most ? j : best;
            most = std::max(most, leaked);
        }
        governor[i] = best;
    }
    for (int n = 0; n < suspectCount; ++n) {
        const int i = suspects[n];
        int j = governor[i];
        while (governor[j] != j) j = governor[j];
        follow[i] = peaks[j];
    }
}

void
GuidedPhaseAdvance::peakAdvances(int c, const double *phase, int count, int lo, int hi,
                                 double hopRatio)
{
    double *advance = m_peakAdvance[c];
    const double *free = m_freeAdvance[c];
    const double *prevSynthesis = m_prevSynthesisPhase[c];
    for (int k = lo; k <= hi; ++k) advance[k] = free[k] - prevSynthesis[k];

    // A peak that grew out of a peak in another bin is the same partial:
    // its advance is measured from where that partial was, not from what
    // its own bin held before (often another partial's leakage, or
    // noise). Measured from its own bin, the step between the two bins'
    // phases would land in the output as a jump, turning the partial's
    // bins against their neighbours even at ratios near 1.
    const double *prevAnalysis = m_prevAnalysisPhase[c];
    const int *prevPeakOfBin = m_prevPeakOfBin[c];
    for (int i = 0; i < count; ++i) {
        const int p = m_peaks[i];
        const int q = prevPeakOfBin[p];
        if (q == p) continue;
        const double omega = 0.5 * (m_omega[p] + m_omega[q]);
        advance[p] = hopRatio * (omega + princarg(phase[p] - prevAnalysis[q] - omega));
    }
}

void
GuidedPhaseAdvance::reset()
{
    for (int c = 0; c < m_parameters.channels; ++c) {
        vzero(m_prevPeakOfBin[c], m_binCount);
        vzero(m_prevAnalysisPhase[c], m_binCount);
        vzero(m_prevSynthesisPhase[c], m_binCount);
    }
}

// Strictly above everything to the left and at least equal to
// everything to the right, within halfWidth bins and [lo, hi], so a
// plateau yields its leftmost bin. Only the few bins near lo and hi have
// neighbours outside the range; all others are tested alike.
int
GuidedPhaseAdvance::findPeaks(const double *mag, int lo, int hi, int halfWidth,
                              int *peaks) const
{
    if (hi < lo) return 0;
    const int w = std::max(halfWidth, 0);
    const int innerFrom = std::min(lo + w, hi + 1);
    const int innerTo = std::max(hi - w, innerFrom - 1);
    // Without branching, as the interior is tested: a neighbour outside
    // the range passes, and a bin inside is read in its place.
    auto isPeakWithin = [&](int s) {
        const double m = mag[s];
        int peak = 1;
        for (int t = 1; t <= w; ++t) {
            const int left = s - t;
            const int right = s + t;
            peak &= int(left < lo) | int(m > mag[left < lo ? lo : left]);
            peak &= int(right > hi) | int(m >= mag[right > hi ? hi : right]);
        }
        return peak;
    };
    int count = 0;
    for (int s = lo; s < innerFrom; ++s) {
        peaks[count] = s;
        count += isPeakWithin(s);
    }
    count = peaksearchpaths::appendPeaksAvx2(peaks, count, mag, innerFrom, innerTo, w);
    for (int s = std::max(innerTo + 1, innerFrom); s <= hi; ++s) {
        peaks[count] = s;
        count += isPeakWithin(s);
    }
    return count;
}

void
GuidedPhaseAdvance::advance(double *const *outPhase,
                            const double *const *mag,
                            const double *const *phase,
                            const double *const *prevMag,
                            const Guide::Configuration &configuration,
                            const Guide::Guidance *const *guidance,
                            bool usingMidSide,
                            int inhop,
                            int outhop)
{
    const int channels = m_parameters.channels;
    const int fftSize = m_parameters.fftSize;
    const double rate = m_parameters.sampleRate;
    if (channels < 1 || fftSize < 2 || inhop < 1) return;

    // This size's band limits: by its position among the guided bands,
    // as the limits are listed in the same order.
    int bandIndex = -1;
    for (int i = 0; i < guidance[0]->fftBandCount && i < 3; ++i) {
        if (guidance[0]->fftBands[i].fftSize == fftSize) {
            bandIndex = i;
            break;
        }
    }
    if (bandIndex < 0) {
        for (int i = 0; i < configuration.fftBandLimitCount && i < 3; ++i) {
            if (configuration.fftBandLimits[i].fftSize == fftSize) {
                bandIndex = i;
                break;
            }
        }
    }
    if (bandIndex < 0) bandIndex = 0;
    const Guide::BandLimits &limits = configuration.fftBandLimits[bandIndex];
    const int lo = std::max(0, std::min(limits.b0min, m_binCount - 1));
    const int hi = std::max(lo, std::min(limits.b1max, m_binCount - 1));

    if (!m_logged) {
        m_log.log(1, "PhaseAdvance: for fftSize and bins",
                  double(fftSize), double(m_binCount));
        m_log.log(1, "PhaseAdvance: channels", double(channels));
        m_log.log(1, "PhaseAdvance: widest bin range for this size",
                  double(lo), double(hi));
        m_log.log(1, "PhaseAdvance: widest freq range for this size",
                  limits.f0min, limits.f1max);
        m_log.log(1, "PhaseAdvance: initial inhop and outhop",
                  double(inhop), double(outhop));
        m_log.log(1, "PhaseAdvance: initial ratio", double(outhop) / inhop);
        m_logged = true;
    }

    // Each bin's advance over one inhop at its own frequency. The hops
    // seldom change, so this is kept, and the division is not made for
    // every bin of every frame.
    if (inhop != m_omegaInhop) {
        for (int k = 0; k < m_binCount; ++k) m_omega[k] = (2.0 * M_PI * inhop * k) / fftSize;
        m_omegaInhop = inhop;
    }
    const double hopRatio = double(outhop) / double(inhop);
    for (int c = 0; c < channels; ++c) {
        freeAdvance(m_freeAdvance[c], m_prevSynthesisPhase[c], m_prevAnalysisPhase[c],
                    phase[c], m_omega, lo, hi, hopRatio);
    }

    // With equal hops every bin advances freely: no peak is looked at.
    const bool locking = inhop != outhop;
    for (int c = 0; c < channels && locking; ++c) {
        // The previous frame's peaks first: the peak list below is kept
        // for the advances.
        const int previousCount = findPeaks(prevMag[c], lo, hi, 1, m_peaks);
        mapToNearestPeaks(m_peaks, previousCount, lo, hi, m_prevPeakOfBin[c]);

        int *peakOfBin = m_peakOfBin[c];
        const Guide::Guidance &g = *guidance[c];
        BinSpan spans[4];
        int spanCount = 0;
        for (int b = 0; b < g.phaseLockBandCount && b < 4; ++b) {
            const Guide::PhaseLockBand &band = g.phaseLockBands[b];
            int a = int(std::round(fftSize * band.f0 / rate));
            int z = int(std::round(fftSize * band.f1 / rate));
            if (a > hi || z < lo) continue;
            z = std::min(z, hi);
            // Bins below lo are not analysed at this size: their values
            // are left over from earlier frames, so no peak may come
            // from them.
            a = std::max(a, lo);
            if (a > z) continue;
            spans[spanCount++] = {a, z, band.p};
        }
        // Bins in no band are their own peaks. The bands map all the
        // others, so those are not written twice.
        for (int k = lo; k <= hi;) {
            int next = hi + 1;
            int mappedTo = -1;
            for (int i = 0; i < spanCount; ++i) {
                if (spans[i].from <= k && k <= spans[i].to) mappedTo = std::max(mappedTo, spans[i].to);
                if (spans[i].from > k) next = std::min(next, spans[i].from);
            }
            if (mappedTo >= k) {
                k = mappedTo + 1;
                continue;
            }
            for (; k < next; ++k) peakOfBin[k] = k;
        }
        // All bands' peaks first: a maximum near a band's edge may be
        // the leakage of a louder peak across it.
        int first[5];
        int total = 0;
        for (int i = 0; i < spanCount; ++i) {
            const BinSpan &span = spans[i];
            first[i] = total;
            total += findPeaks(mag[c], span.from, span.to, span.halfWidth, m_peaks + total);
        }
        first[spanCount] = total;
        // Only peaks of the band this size synthesises: the leakage of a
        // tone that another size renders is no part of it here, and
        // locked to that tone it would add up over the overlapping
        // frames into a sideband one output hop rate away.
        int ownFrom = 0;
        int ownTo = -1;
        if (bandIndex < std::min(g.fftBandCount, 3) && g.fftBands[bandIndex].fftSize == fftSize) {
            ownFrom = int(std::round(fftSize * g.fftBands[bandIndex].f0 / rate));
            ownTo = int(std::round(fftSize * g.fftBands[bandIndex].f1 / rate));
        }
        const bool leaks = m_leakageSpan > 0 && ownFrom < ownTo;
        if (leaks) {
            followThroughLeakage(mag[c], m_freeAdvance[c], m_prevSynthesisPhase[c], m_peaks,
                                 total, ownFrom, ownTo, inhop, outhop, m_follow);
        }
        for (int i = 0; i < spanCount; ++i) {
            const BinSpan &span = spans[i];
            mapToNearestPeaks(m_peaks + first[i], first[i + 1] - first[i], span.from, span.to,
                              peakOfBin, leaks ? m_follow + first[i] : nullptr);
        }
        peakAdvances(c, phase[c], total, lo, hi, hopRatio);
    }

    // Each channel's lock as bins [from, end): the same tests as the
    // range's, made once. Which channel is loudest matters only there;
    // with one channel it is always 0, as allocated.
    const double binHz = rate / fftSize;
    int loudFrom = hi + 1;
    int loudEnd = lo;
    for (int c = 0; c < channels; ++c) {
        const Guide::Range &lock = guidance[c]->channelLock;
        int &from = m_lockFrom[c];
        int &end = m_lockEnd[c];
        from = end = lo;
        if (!lock.present) continue;
        from = firstBinReaching(lo, hi + 1, binHz, lock.f0, false);
        end = std::max(from, firstBinReaching(from, hi + 1, binHz, lock.f1, false));
        if (channels > 1 && locking && from < end) {
            loudFrom = std::min(loudFrom, from);
            loudEnd = std::max(loudEnd, end);
        }
    }
    if (channels == 2) {
        // The same test as below, as a select that vectorises.
        const double *m0 = mag[0];
        const double *m1 = mag[1];
        for (int k = loudFrom; k < loudEnd; ++k) m_loudestChannel[k] = int(float(m1[k]) > float(m0[k]));
    } else {
        for (int k = loudFrom; k < loudEnd; ++k) {
            int loudest = 0;
            float max = float(mag[0][k]);
            for (int c = 1; c < channels; ++c) {
                const float m = float(mag[c][k]);
                if (m > max) {
                    max = m;
                    loudest = c;
                }
            }
            m_loudestChannel[k] = loudest;
        }
    }

    for (int c = 0; c < channels; ++c) {
        const Guide::Guidance &g = *guidance[c];
        const int lastBand = std::min(g.phaseLockBandCount, 4) - 1;
        const Guide::Range *sideReset =
            (usingMidSide && c == 0 && channels > 1) ? &guidance[1]->phaseReset : nullptr;
        const double *ownPhase = phase[c];
        double *out = outPhase[c];
        int pb = 0;
        // Every test on a bin is of its frequency against a range, so the
        // bins fall into runs that are treated alike: find where the next
        // test changes, then advance the whole run without branching.
        for (int k = lo; k <= hi;) {
            const double f = k * binHz;
            while (pb < lastBand && f > g.phaseLockBands[pb].f1) ++pb;

            int end = hi + 1;
            auto splitAt = [&](double x, bool strictly) {
                if (!reaches(f, x, strictly)) end = firstBinReaching(k + 1, end, binHz, x, strictly);
            };
            auto splitAtRange = [&](const Guide::Range &r) {
                if (!r.present) return;
                splitAt(r.f0, false);
                splitAt(r.f1, false);
            };
            if (pb < lastBand) splitAt(g.phaseLockBands[pb].f1, true);
            splitAtRange(g.phaseReset);
            splitAtRange(g.kick);
            if (sideReset) splitAtRange(*sideReset);
            splitAtRange(g.highUnlocked);
            splitAtRange(g.channelLock);

            const int n = end - k;
            if (g.phaseReset.contains(f) || g.kick.contains(f) ||
                (sideReset && sideReset->contains(f))) {
                // A reset in the side signal must reset the mid too, or
                // left and right would no longer cancel as they did.
                vcopy(out + k, ownPhase + k, n);
            } else if (inhop == outhop || g.highUnlocked.contains(f)) {
                vcopy(out + k, m_freeAdvance[c] + k, n);
            } else {
                const double beta = (lastBand >= 0 ? g.phaseLockBands[pb].beta : 1.0);
                const int *peakOfBin = m_peakOfBin[c];
                const int *prevPeakOfBin = m_prevPeakOfBin[c];
                const double *prevSynthesis = m_prevSynthesisPhase[c];
                if (g.channelLock.contains(f)) {
                    for (int j = k; j < end; ++j) {
                        const int p = peakOfBin[j];
                        const int q = prevPeakOfBin[p];
                        const int loud = m_loudestChannel[j];
                        // The other channel's lock is not among the run's
                        // tests, so it is tested per bin. The loudest
                        // channel changes from bin to bin unpredictably,
                        // so the tests are all made and their outcome
                        // picks the channel by masking (a conditional
                        // would be compiled to a branch).
                        const bool follow = (loud != c) & (j >= m_lockFrom[loud]) &
                            (j < m_lockEnd[loud]) &
                            (m_prevPeakOfBin[loud][m_peakOfBin[loud][j]] == q);
                        const int ref = c ^ ((loud ^ c) & -int(follow));
                        out[j] = beta * phaseadvancepaths::offsetFromPeak(ownPhase[j], phase[ref][p]) +
                            m_peakAdvance[ref][p] + m_prevSynthesisPhase[ref][q];
                    }
                } else {
                    phaseadvancepaths::lockedAdvanceAvx2(out, ownPhase, m_peakAdvance[c], prevSynthesis,
                                                         peakOfBin, prevPeakOfBin, beta, k, end);
                }
            }
            k = end;
        }
        vprincarg(out + lo, hi - lo + 1);
    }

    for (int c = 0; c < channels; ++c) {
        vcopy(m_prevAnalysisPhase[c] + lo, phase[c] + lo, hi - lo + 1);
        vcopy(m_prevSynthesisPhase[c] + lo, outPhase[c] + lo, hi - lo + 1);
    }
}

}
