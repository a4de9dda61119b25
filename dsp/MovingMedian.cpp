// Built with -fno-trapping-math (see CMakeLists.txt): without it the
// selects of the row update are not vectorised.
#include "MovingMedian.h"

#include "VectorOps.h"

#include <algorithm>
#include <cstddef>
#include <iostream>

#include <immintrin.h>

namespace brindlewick {

void warnMovingMedianNaN() noexcept
{
    std::cerr << "WARNING: MovingMedian: NaN encountered\n";
}

namespace {

// Inserting x into a sorted run s gives u[j] = max(s[j-1], min(x, s[j]));
// removing the first value equal to old from u keeps u[j] while u[j] is
// below old and takes u[j+1] from there on. Row j of the result needs
// only u[j] and u[j+1], so one pass down the rows does both, and every
// step is a min, a max or a select.
inline __attribute__((always_inline))
void replaceInRowsLoop(double *rows, int count, int length,
                       const double *old, const double *x)
{
    constexpr int block = 64;
    for (int b = 0; b < count; b += block) {
        const int m = std::min(block, count - b);
        const double *__restrict o = old + b;
        const double *__restrict v = x + b;
        double carry[block]; // u[j] of each run
        {
            const double *__restrict r = rows + b;
            for (int k = 0; k < m; ++k) carry[k] = v[k] < r[k] ? v[k] : r[k];
        }
        for (int j = 0; j + 1 < length; ++j) {
            double *__restrict r = rows + std::size_t(j) * std::size_t(count) + b;
            const double *__restrict next = r + count;
            for (int k = 0; k < m; ++k) {
                const double lower = v[k] < next[k] ? v[k] : next[k];
                const double up = r[k] > lower ? r[k] : lower;
                r[k] = carry[k] < o[k] ? carry[k] : up;
                carry[k] = up;
            }
        }
        double *__restrict r = rows + std::size_t(length - 1) * std::size_t(count) + b;
        for (int k = 0; k < m; ++k) {
            const double up = r[k] > v[k] ? r[k] : v[k];
            r[k] = carry[k] < o[k] ? carry[k] : up;
        }
    }
}

// The same steps four runs at a time, down all the rows of those runs
// before moving on: the value carried from row to row and the row just
// read stay in registers, so each row costs one load and one store
// instead of the loop's five loads and two stores. min, max and blend
// pick exactly what the loop's selects pick.
__attribute__((target("avx2")))
void replaceInRowsAvx2Twin(double *rows, int count, int length, const double *old, const double *x)
{
    const std::size_t stride = std::size_t(count);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d v = _mm256_loadu_pd(x + k);
        const __m256d o = _mm256_loadu_pd(old + k);
        double *r = rows + k;
        __m256d current = _mm256_loadu_pd(r);
        __m256d carry = _mm256_min_pd(v, current);
        for (int j = 0; j + 1 < length; ++j, r += stride) {
            const __m256d next = _mm256_loadu_pd(r + stride);
            const __m256d up = _mm256_max_pd(current, _mm256_min_pd(v, next));
            _mm256_storeu_pd(r, _mm256_blendv_pd(up, carry, _mm256_cmp_pd(carry, o, _CMP_LT_OQ)));
            carry = up;
            current = next;
        }
        const __m256d up = _mm256_max_pd(current, v);
        _mm256_storeu_pd(r, _mm256_blendv_pd(up, carry, _mm256_cmp_pd(carry, o, _CMP_LT_OQ)));
    }
    for (; k < count; ++k) {
        // The last few runs one at a time, the same steps as scalars.
        const double v = x[k], o = old[k];
        double *r = rows + k;
        double current = *r;
        double carry = v < current ? v : current;
        for (int j = 0; j + 1 < length; ++j, r += stride) {
            const double next = r[stride];
            const double lower = v < next ? v : next;
            const double up = current > lower ? current : lower;
            *r = carry < o ? carry : up;
            carry = up;
            current = next;
        }
        const double up = current > v ? current : v;
        *r = carry < o ? carry : up;
    }
}

}

namespace medianpaths {

void replaceInRowsPlain(double *rows, int count, int length, const double *old, const double *x)
{
    replaceInRowsLoop(rows, count, length, old, x);
}

void replaceInRowsAvx2(double *rows, int count, int length, const double *old, const double *x)
{
    if (vectorpaths::haveAvx2()) replaceInRowsAvx2Twin(rows, count, length, old, x);
    else replaceInRowsLoop(rows, count, length, old, x);
}

void replaceInRows(double *rows, int count, int length, const double *old, const double *x)
{
    replaceInRowsAvx2(rows, count, length, old, x);
}

}

}
