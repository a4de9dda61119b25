// Running percentile of the last N values, kept as a sorted array so that
// each step costs a binary search and at most N moves, and never allocates.
#pragma once

#include "Allocators.h"
#include "RingBuffer.h"
#include "SampleFilter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace brindlewick {

void warnMovingMedianNaN() noexcept;

namespace medianpaths {

// Which build of the many-runs loops to use. Avx2 falls back to the
// plain loops where the processor lacks AVX2; tests run both.
enum class Build { Plain, Avx2 };

// The body of MovingMedian<double>::filterArray from in to out: out[i]
// is the order statistic of the values from max(0, i + h - length + 1)
// to min(n - 1, i + h), h = length / 2, NaN read as 0. n must be at
// least length, so that no window is cut at both ends. scratch holds
// centredScratchSize(length) values, 32-byte aligned. Returns how many
// NaNs in held, or -1, having written nothing, for a percentile it
// cannot take (one whose index jumps by more than one between
// neighbouring window sizes).
int filterCentred(const double *in, double *out, int n, int length, float percentile,
                  double *scratch, Build build);
constexpr int centredScratchSize(int length) { return 32 * length + length / 2; }

}

// Position of the percentile in a sorted run of fill values.
inline int percentileIndex(int fill, float percentile)
{
    if (fill <= 1) return 0;
    if (percentile == 50.f) return (fill - 1) / 2;
    int i = int(std::floor(float(fill - 1) * percentile / 100.f));
    if (i > fill - 1) i = fill - 1;
    if (i < 0) i = 0;
    return i;
}

// Replaces old (which s[0..fill) holds) by x, keeping s sorted. Positions
// are counted and elements moved with selects rather than searched for
// with branches: the runs are short (about ten values) and a binary
// search over noisy spectra mispredicts at nearly every step.
template <typename T>
inline void replaceSorted(T *s, int fill, T old, T x)
{
    int i = 0, p = 0;
    for (int j = 0; j < fill; ++j) {
        i += (s[j] < old);
        p += (s[j] < x);
    }
    if (i >= fill) i = fill - 1; // old not held (cannot happen): replace the largest
    if (old < x) {
        // s[i+1..p) move down one place and x lands at p - 1.
        for (int j = i; j < fill - 1; ++j) {
            const T next = s[j + 1];
            s[j] = (j < p - 1) ? next : (j == p - 1 ? x : s[j]);
        }
        if (p >= fill) s[fill - 1] = x;
    } else if (x < old) {
        // s[p..i) move up one place and x lands at p.
        for (int j = i; j > 0; --j) {
            const T prev = s[j - 1];
            s[j] = (j > p) ? prev : (j == p ? x : s[j]);
        }
        if (p == 0) s[0] = x;
    }
}

template <typename T>
class MovingMedian : public SampleFilter<T>
{
public:
    // A length below 1 would leave nothing to read; it is taken as 1.
    explicit MovingMedian(int length, float percentile = 50.f)
        : m_history(length < 1 ? 1 : length),
          m_sorted(std::size_t(length < 1 ? 1 : length), T()),
          m_fill(0),
          m_percentile(percentile),
          m_scratch(std::is_same<T, double>::value
                    ? std::size_t(medianpaths::centredScratchSize(length < 1 ? 1 : length)) : 0)
    {
    }

    int length() const override { return m_history.capacity(); }

    void push(T value) override
    {
        if (std::isnan(value)) {
            warnMovingMedianNaN();
            value = T(0);
        }
        if (m_fill == length()) {
            const T old = m_history.readSpace() > 0 ? m_history.readOne() : T(0);
            replace(old, value);
        } else {
            T *end = m_sorted.data() + m_fill;
            T *at = std::lower_bound(m_sorted.data(), end, value);
            std::move_backward(at, end, end + 1);
            *at = value;
            ++m_fill;
        }
        m_history.writeOne(value);
    }

    T get() const override
    {
        return m_sorted[index()];
    }

    void reset() override
    {
        m_history.reset();
        std::fill(m_sorted.begin(), m_sorted.end(), T());
        m_fill = 0;
    }

    float getPercentile() const { return m_percentile; }

    // Removes the oldest value without adding one.
    void dropOldest()
    {
        if (m_fill < 1) return;
        const T old = m_history.readSpace() > 0 ? m_history.readOne() : T(0);
        T *end = m_sorted.data() + m_fill;
        T *at = std::lower_bound(m_sorted.data(), end, old);
        if (at == end) at = end - 1; // not held: drop the largest
        std::move(at + 1, end, at);
        --m_fill;
    }

    // Replaces v[0..n) by its running order statistic over a window
    // centred on each point, in place.
    static void filterArray(MovingMedian<T> &filter, T *v, int n)
    {
        filter.reset();
        const int len = filter.length();
        const int h = len / 2;
        for (int i = -h; i < n; ++i) {
            const int j = i + h;
            if (j < n) {
                filter.push(v[j]); // v[j] is overwritten only after this
            } else if (j >= len) {
                filter.dropOldest();
            }
            if (i >= 0) v[i] = filter.get();
        }
    }

    // The same filter from in to out, which must not overlap. Either
    // form leaves filter empty, as after reset(). For doubles the array
    // is cut into 16 strips filtered side by side, so that every step
    // updates 16 sorted runs at once; below two values a strip, the
    // steps that fill the strips would cost more than they save.
    static void filterArray(MovingMedian<T> &filter, const T *in, T *out, int n,
                            medianpaths::Build build = medianpaths::Build::Avx2)
    {
        if constexpr (std::is_same<T, double>::value) {
            const int len = filter.length();
            if (n >= len && n >= 2 * 16) {
                int nans = medianpaths::filterCentred(in, out, n, len, filter.m_percentile,
                                                      filter.m_scratch.data(), build);
                if (nans >= 0) {
                    for (; nans > 0; --nans) warnMovingMedianNaN();
                    filter.reset();
                    return;
                }
            }
        }
        std::copy(in, in + n, out);
        filterArray(filter, out, n);
        filter.reset();
    }

private:
    int index() const { return percentileIndex(m_fill, m_percentile); }

    void replace(T old, T x) { replaceSorted(m_sorted.data(), m_fill, old, x); }

    SingleThreadRingBuffer<T> m_history;
    std::vector<T> m_sorted;
    int m_fill;
    float m_percentile;
    std::vector<T, StlAllocator<T>> m_scratch; // for the out-of-place filterArray
};

// count running percentiles of the same length that all take a value
// at once, as the classifier's one-per-bin filters over time do. Gives
// what count separate MovingMedian<double> objects would, at a fraction
// of the cost: the runs are kept four to a block, each block holding
// its four sorted runs as rows and then their history, so that one pass
// over memory updates every run with vector selects.
class MovingMedianStack
{
public:
    MovingMedianStack(int count, int length, float percentile = 50.f);

    int count() const { return m_count; }
    int length() const { return m_length; }

    // Filter i takes values[i] and writes its new output to out[i]
    // (out and values must not overlap). Allocates nothing.
    void push(const double *values, double *out,
              medianpaths::Build build = medianpaths::Build::Avx2);

    void reset();

private:
    int m_count;
    int m_length;
    std::vector<double, StlAllocator<double>> m_blocks;
    int m_slot; // the history row the next values go to
    int m_fill;
    float m_percentile;
};

}

namespace Tessaly {
using brindlewick::MovingMedian;
using brindlewick::MovingMedianStack;
}
