#include "MovingMedian.h"

#include "VectorOps.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <limits>

#include <immintrin.h>

namespace brindlewick {

void warnMovingMedianNaN() noexcept
{
    std::cerr << "WARNING: MovingMedian: NaN encountered\n";
}

namespace {

// Sorted runs are kept four to a block, the width of an AVX2 register of
// doubles: a block is length rows of four values, row j holding the j-th
// smallest value of each run, then length rows of the four runs'
// history. Updating a block reads and writes one contiguous stretch of
// memory.
constexpr int lanes = 4;

inline std::size_t blockSize(int length)
{
    return std::size_t(2 * lanes) * std::size_t(length);
}

inline std::size_t historyRow(int length, int slot)
{
    return std::size_t(lanes) * std::size_t(length + slot);
}

inline double takenValue(double v)
{
    return std::isnan(v) ? 0.0 : v;
}

inline __attribute__((always_inline))
int countNaNs(const double *v, int n)
{
    int nans = 0;
    for (int i = 0; i < n; ++i) nans += int(v[i] != v[i]);
    return nans;
}

// Replacing old (which the run holds) by x: inserting x into the sorted
// run s gives u[j] = max(s[j-1], min(x, s[j])); removing the first value
// equal to old from u keeps u[j] while u[j] is below old and takes u[j+1]
// from there on. Row j of the result needs only u[j] and u[j+1], so one
// pass down the rows does both, and every step is a min, a max or a
// select. These are the four runs of a block, old[k] and x[k] for run k.
inline void replaceInBlockPlain(double *__restrict rows, int length,
                                const double *__restrict old, const double *__restrict x)
{
    double carry[lanes]; // u[j] of each run
    for (int k = 0; k < lanes; ++k) carry[k] = x[k] < rows[k] ? x[k] : rows[k];
    double *__restrict r = rows;
    for (int j = 0; j + 1 < length; ++j, r += lanes) {
        for (int k = 0; k < lanes; ++k) {
            const double next = r[lanes + k];
            const double lower = x[k] < next ? x[k] : next;
            const double up = r[k] > lower ? r[k] : lower;
            r[k] = carry[k] < old[k] ? carry[k] : up;
            carry[k] = up;
        }
    }
    for (int k = 0; k < lanes; ++k) {
        const double up = r[k] > x[k] ? r[k] : x[k];
        r[k] = carry[k] < old[k] ? carry[k] : up;
    }
}

// One row of replaceInBlockAvx2; returns the new carry.
__attribute__((target("avx2"), always_inline)) inline
__m256d replaceInRowAvx2(__m256d *rows, int j, __m256d old, __m256d x, __m256d carry)
{
    const __m256d up = _mm256_max_pd(rows[j], _mm256_min_pd(x, rows[j + 1]));
    rows[j] = _mm256_blendv_pd(up, carry, _mm256_cmp_pd(carry, old, _CMP_LT_OQ));
    return up;
}

// The same steps in vector registers, rows[j] holding row j. min, max
// and blend pick exactly what replaceInBlockPlain's selects pick. With Fixed rows the loop unrolls, and rows in a local array can
// stay in registers.
template <int Fixed>
__attribute__((target("avx2"), always_inline)) inline
void replaceInBlockAvx2(__m256d *rows, int anyLength, __m256d old, __m256d x)
{
    const int length = Fixed ? Fixed : anyLength;
    __m256d carry = _mm256_min_pd(x, rows[0]);
    if (Fixed) {
#pragma GCC unroll 16
        for (int j = 0; j + 1 < length; ++j) carry = replaceInRowAvx2(rows, j, old, x, carry);
    } else {
        for (int j = 0; j + 1 < length; ++j) carry = replaceInRowAvx2(rows, j, old, x, carry);
    }
    const __m256d up = _mm256_max_pd(rows[length - 1], x);
    rows[length - 1] = _mm256_blendv_pd(up, carry, _mm256_cmp_pd(carry, old, _CMP_LT_OQ));
}

// The four runs of block take x (no NaN) in place of what history row
// slot held.
inline void stepBlockPlain(double *block, int length, int slot, const double *x)
{
    double *held = block + historyRow(length, slot);
    double old[lanes];
    for (int k = 0; k < lanes; ++k) {
        old[k] = held[k];
        held[k] = x[k];
    }
    replaceInBlockPlain(block, length, old, x);
}

// The AVX2 form of stepBlockPlain, returning row at. Blocks are 32-byte
// aligned (see blockSize).
__attribute__((target("avx2"), always_inline)) inline
__m256d stepBlockAvx2(double *block, int length, int slot, int at, __m256d x)
{
    double *held = block + historyRow(length, slot);
    const __m256d old = _mm256_load_pd(held);
    _mm256_store_pd(held, x);
    __m256d *rows = reinterpret_cast<__m256d *>(block);
    replaceInBlockAvx2<0>(rows, length, old, x);
    return rows[at];
}

// NaN as 0, noting in seen where there was one.
__attribute__((target("avx2"), always_inline)) inline
__m256d withoutNaN(__m256d x, __m256d &seen)
{
    const __m256d nan = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
    seen = _mm256_or_pd(seen, nan);
    return _mm256_andnot_pd(nan, x);
}

int pushPlain(double *blocks, int count, int length, int slot, int at,
              const double *values, double *out)
{
    const std::size_t size = blockSize(length);
    for (int i = 0; i < count; i += lanes, blocks += size) {
        // The spare lanes of a part-full last block take 0 and go nowhere.
        const int live = std::min(lanes, count - i);
        double x[lanes] = {};
        for (int k = 0; k < live; ++k) x[k] = takenValue(values[i + k]);
        stepBlockPlain(blocks, length, slot, x);
        for (int k = 0; k < live; ++k) out[i + k] = blocks[std::size_t(lanes) * std::size_t(at) + std::size_t(k)];
    }
    return countNaNs(values, count);
}

__attribute__((target("avx2")))
int pushAvx2(double *blocks, int count, int length, int slot, int at,
             const double *values, double *out)
{
    const std::size_t size = blockSize(length);
    __m256d nanSeen = _mm256_setzero_pd();
    int i = 0;
    for (; i + lanes <= count; i += lanes, blocks += size) {
        const __m256d x = withoutNaN(_mm256_loadu_pd(values + i), nanSeen);
        _mm256_storeu_pd(out + i, stepBlockAvx2(blocks, length, slot, at, x));
    }
    if (i < count) {
        // A part-full last block: its spare lanes take 0 and go nowhere.
        const __m256i live = _mm256_cmpgt_epi64(_mm256_set1_epi64x(count - i),
                                                _mm256_setr_epi64x(0, 1, 2, 3));
        const __m256d x = withoutNaN(_mm256_maskload_pd(values + i, live), nanSeen);
        _mm256_maskstore_pd(out + i, live, stepBlockAvx2(blocks, length, slot, at, x));
    }
    return _mm256_movemask_pd(nanSeen) ? countNaNs(values, count) : 0;
}

// The centred filter runs 16 strips of the array side by side, each
// strip a lane of four blocks.
constexpr int strips = 16;
constexpr int stripBlocks = strips / lanes;

struct Strips {
    int length;
    int at;
    int left;          // values a window reaches below its own bin
    int steps;         // values each strip reads
    int start[strips]; // each strip's first bin
};

// What a strip reads at position q: outside the array, the pad for that
// distance beyond the end.
inline double fetch(const double *in, int n, const double *pads, int q)
{
    if (q < 0) return pads[-q - 1];
    if (q >= n) return pads[q - n];
    return takenValue(in[q]);
}

void centredPlain(const double *in, double *out, int n, const double *pads,
                  double *blocks, const Strips &s)
{
    const std::size_t size = blockSize(s.length);
    // Every run starts full of +inf, and its history too: each of the
    // first length values then replaces one of them.
    std::fill(blocks, blocks + stripBlocks * size, std::numeric_limits<double>::infinity());
    int slot = 0;
    for (int t = 0; t < s.steps; ++t) {
        const int from = t - s.left;        // read by a strip starting at 0
        const int to = t - (s.length - 1);  // written by a strip starting at 0
        double *block = blocks;
        for (int b = 0; b < stripBlocks; ++b, block += size) {
            const int *start = s.start + lanes * b;
            double x[lanes];
            for (int k = 0; k < lanes; ++k) x[k] = fetch(in, n, pads, start[k] + from);
            stepBlockPlain(block, s.length, slot, x);
            if (to < 0) continue;
            for (int k = 0; k < lanes; ++k) {
                out[start[k] + to] = block[std::size_t(lanes) * std::size_t(s.at) + std::size_t(k)];
            }
        }
        if (++slot == s.length) slot = 0;
    }
}

// Each block of four strips in turn, through all its steps, its rows in
// registers: as many as the classifier's medians need, and no loads or
// stores down the rows at every step. history holds length rows of four.
// Returns how many NaNs in held: away from the edges the strips between
// them read every value.
template <int Length, int At>
__attribute__((target("avx2")))
int centredAvx2(const double *in, double *out, int n, const double *pads,
                double *history, const Strips &s)
{
    __m256d nanSeen = _mm256_setzero_pd();
    const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    // Only the first and last few steps read beyond an end.
    const int edgeFrom = s.steps - Length + s.left + 1;
    for (int b = 0; b < stripBlocks; ++b) {
        const int *start = s.start + lanes * b;
        const double *strip[lanes];
        double *outStrip[lanes];
        for (int k = 0; k < lanes; ++k) {
            strip[k] = in + start[k];
            outStrip[k] = out + start[k];
        }
        __m256d rows[Length];
        for (int j = 0; j < Length; ++j) {
            rows[j] = inf;
            _mm256_store_pd(history + lanes * j, inf);
        }
        int slot = 0;
        for (int t = 0; t < s.steps; ++t) {
            const int from = t - s.left;
            __m256d x;
            if (t < s.left || t >= edgeFrom) {
                x = _mm256_setr_pd(fetch(in, n, pads, start[0] + from),
                                   fetch(in, n, pads, start[1] + from),
                                   fetch(in, n, pads, start[2] + from),
                                   fetch(in, n, pads, start[3] + from));
            } else {
                x = withoutNaN(_mm256_setr_pd(strip[0][from], strip[1][from],
                                              strip[2][from], strip[3][from]), nanSeen);
            }
            double *held = history + lanes * slot;
            const __m256d old = _mm256_load_pd(held);
            _mm256_store_pd(held, x);
            replaceInBlockAvx2<Length>(rows, Length, old, x);
            if (++slot == Length) slot = 0;
            const int to = t - (Length - 1);
            if (to >= 0) {
                const __m128d low = _mm256_castpd256_pd128(rows[At]);
                const __m128d high = _mm256_extractf128_pd(rows[At], 1);
                _mm_storel_pd(outStrip[0] + to, low);
                _mm_storeh_pd(outStrip[1] + to, low);
                _mm_storel_pd(outStrip[2] + to, high);
                _mm_storeh_pd(outStrip[3] + to, high);
            }
        }
    }
    // Counted only once one is seen: there almost never is.
    return _mm256_movemask_pd(nanSeen) ? countNaNs(in, n) : 0;
}

bool useAvx2(medianpaths::Build build)
{
    return build == medianpaths::Build::Avx2 && vectorpaths::haveAvx2();
}

// The AVX2 build covers the classifier's shapes, the centred median of
// length 10 and those of the horizontal lengths, 9 and 7; any other
// falls to the plain loops. Returns how many NaNs in held, or -1 for a
// shape it does not cover.
int centredAvx2ByShape(const double *in, double *out, int n, const double *pads,
                       double *history, const Strips &s)
{
    if (s.length == 10 && s.at == 4) return centredAvx2<10, 4>(in, out, n, pads, history, s);
    if (s.length == 9 && s.at == 4) return centredAvx2<9, 4>(in, out, n, pads, history, s);
    if (s.length == 7 && s.at == 3) return centredAvx2<7, 3>(in, out, n, pads, history, s);
    return -1;
}

}

namespace medianpaths {

int filterCentred(const double *in, double *out, int n, int length, float percentile,
                  double *scratch, Build build)
{
    Strips s;
    s.length = length;
    s.at = percentileIndex(length, percentile);
    const int h = length / 2;
    s.left = length - 1 - h;
    const int stripLength = (n + strips - 1) / strips;
    s.steps = stripLength + length - 1;
    // The last strips may overlap the one before: they then write the
    // same values twice rather than reading past the end.
    for (int l = 0; l < strips; ++l) s.start[l] = std::min(l * stripLength, n - stripLength);

    // A window cut short by c values at an end must give the percentile
    // of the values it holds. So it does if the missing slots are filled
    // by k(c) = at(length) - at(length - c) minus infinities and the rest
    // plus infinities. k grows by 0 or 1 with each c, so the slot c places
    // beyond an end can take the same pad in every window that misses it.
    const double inf = std::numeric_limits<double>::infinity();
    double *blocks = scratch;
    double *pads = scratch + stripBlocks * blockSize(length);
    for (int c = 1; c <= h; ++c) {
        const int step = percentileIndex(length - c + 1, percentile) -
            percentileIndex(length - c, percentile);
        if (step < 0 || step > 1) return -1;
        pads[c - 1] = step ? -inf : inf;
    }

    if (useAvx2(build)) {
        const int nans = centredAvx2ByShape(in, out, n, pads, blocks, s);
        if (nans >= 0) return nans;
    }
    centredPlain(in, out, n, pads, blocks, s);
    return countNaNs(in, n);
}

}

MovingMedianStack::MovingMedianStack(int count, int length, float percentile) :
    m_count(count < 0 ? 0 : count),
    m_length(length < 1 ? 1 : length),
    m_blocks(std::size_t((m_count + lanes - 1) / lanes) * blockSize(m_length)),
    m_slot(0),
    m_fill(0),
    m_percentile(percentile)
{
    reset();
}

void
MovingMedianStack::push(const double *values, double *out, medianpaths::Build build)
{
    const int fill = std::min(m_fill + 1, m_length);
    // Until the runs are full, their tops are still the +inf of reset().
    const int at = percentileIndex(fill, m_percentile);
    int nans;
    if (useAvx2(build)) {
        nans = pushAvx2(m_blocks.data(), m_count, m_length, m_slot, at, values, out);
    } else {
        nans = pushPlain(m_blocks.data(), m_count, m_length, m_slot, at, values, out);
    }
    for (; nans > 0; --nans) warnMovingMedianNaN();
    m_fill = fill;
    if (++m_slot == m_length) m_slot = 0;
}

void
MovingMedianStack::reset()
{
    std::fill(m_blocks.begin(), m_blocks.end(), std::numeric_limits<double>::infinity());
    m_slot = 0;
    m_fill = 0;
}

}
