// Built with -fno-trapping-math (see CMakeLists.txt): without it the
// selects of the row update are not vectorised.
#include "MovingMedian.h"

#include "VectorOps.h"

#include <algorithm>
#include <cstddef>
#include <iostream>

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

__attribute__((target("avx2,fma")))
void replaceInRowsAvx2Twin(double *rows, int count, int length, const double *old, const double *x)
{
    replaceInRowsLoop(rows, count, length, old, x);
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
