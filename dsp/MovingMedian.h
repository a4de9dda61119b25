// Running percentile of the last N values, kept as a sorted array so that
// each step costs a binary search and at most N moves, and never allocates.
#pragma once

#include "RingBuffer.h"
#include "SampleFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brindlewick {

void warnMovingMedianNaN() noexcept;

namespace medianpaths {

// count sorted runs of length values, stored as length rows of count
// values (the first row holds every run's smallest value). Run i gives
// up old[i], which it must hold, and takes x[i]. Branch-free across the
// runs, so that it vectorises; the values it keeps are the same as
// replaceSorted's. The dispatching form uses AVX2 where the processor
// has it; both are exposed so that tests can compare them.
void replaceInRows(double *rows, int count, int length, const double *old, const double *x);
void replaceInRowsPlain(double *rows, int count, int length, const double *old, const double *x);
void replaceInRowsAvx2(double *rows, int count, int length, const double *old, const double *x);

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
          m_laneRows(std::size_t(length < 1 ? 1 : length) * lanes, T())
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

    // The same filter from in to out, which must not overlap. The bins
    // whose window lies wholly inside the array are filtered as lanes
    // contiguous runs side by side, one sorted run per lane, so that
    // every step updates all lanes at once.
    static void filterArray(MovingMedian<T> &filter, const T *in, T *out, int n)
    {
        const int len = filter.length();
        const int h = len / 2;
        const int first = len - 1 - h;  // first bin with a whole window
        const int whole = n - len + 1;  // bins with a whole window
        const int steps = whole > 0 ? whole / lanes : 0;
        if (steps < 2) {
            filterRange(filter, in, out, n, 0, n);
            return;
        }
        filterRange(filter, in, out, n, 0, first);

        T *rows = filter.m_laneRows.data();
        const int at = percentileIndex(len, filter.m_percentile);
        for (int l = 0; l < lanes; ++l) {
            // Lane l starts with the sorted window of its first bin.
            const int start = first + l * steps;
            const T *w = in + start + h - len + 1;
            for (int j = 0; j < len; ++j) {
                T x = w[j];
                if (std::isnan(x)) {
                    warnMovingMedianNaN();
                    x = T(0);
                }
                int k = j;
                for (; k > 0 && rows[(k - 1) * lanes + l] > x; --k) {
                    rows[k * lanes + l] = rows[(k - 1) * lanes + l];
                }
                rows[k * lanes + l] = x;
            }
            out[start] = rows[at * lanes + l];
        }
        T old[lanes], x[lanes];
        for (int t = 1; t < steps; ++t) {
            for (int l = 0; l < lanes; ++l) {
                const int i = first + l * steps + t;
                old[l] = in[i + h - len];
                x[l] = in[i + h];
                if (std::isnan(old[l])) old[l] = T(0); // warned when it came in
                if (std::isnan(x[l])) {
                    warnMovingMedianNaN();
                    x[l] = T(0);
                }
            }
            medianpaths::replaceInRows(rows, lanes, len, old, x);
            for (int l = 0; l < lanes; ++l) {
                out[first + l * steps + t] = rows[at * lanes + l];
            }
        }

        filterRange(filter, in, out, n, first + lanes * steps, n);
    }

private:
    static constexpr int lanes = 16;

    // out[from..to) of the out-of-place filterArray, one push at a time.
    static void filterRange(MovingMedian<T> &filter, const T *in, T *out,
                            int n, int from, int to)
    {
        if (from >= to) return;
        filter.reset();
        const int len = filter.length();
        const int h = len / 2;
        // What the window of bin from - 1 holds.
        for (int j = std::max(0, from + h - len); j < std::min(n, from + h); ++j) {
            filter.push(in[j]);
        }
        for (int i = from; i < to; ++i) {
            const int j = i + h;
            if (j < n) {
                filter.push(in[j]);
            } else if (j >= len) {
                filter.dropOldest();
            }
            out[i] = filter.get();
        }
    }

    int index() const { return percentileIndex(m_fill, m_percentile); }

    void replace(T old, T x) { replaceSorted(m_sorted.data(), m_fill, old, x); }

    SingleThreadRingBuffer<T> m_history;
    std::vector<T> m_sorted;
    int m_fill;
    float m_percentile;
    std::vector<T> m_laneRows; // for the out-of-place filterArray
};

// count running percentiles of the same length that all take a value
// at once, as the classifier's one-per-bin filters over time do. Gives
// what count separate MovingMedian objects would, at a fraction of the
// cost: one flat block of sorted runs and one of history, and a single
// shared history position.
template <typename T>
class MovingMedianStack
{
public:
    MovingMedianStack(int count, int length, float percentile = 50.f)
        : m_count(count < 0 ? 0 : count),
          m_length(length < 1 ? 1 : length),
          m_sorted(std::size_t(m_count) * std::size_t(m_length), T()),
          m_history(std::size_t(m_count) * std::size_t(m_length), T()),
          m_slot(0),
          m_fill(0),
          m_percentile(percentile)
    {
    }

    int count() const { return m_count; }
    int length() const { return m_length; }

    // Filter i takes values[i] and writes its new output to out[i]
    // (out and values must not overlap). Allocates nothing.
    void push(const T *values, T *out)
    {
        const int len = m_length;
        const int n = m_count;
        const int at = percentileIndex(m_fill == len ? len : m_fill + 1, m_percentile);
        T *history = m_history.data() + std::size_t(m_slot) * std::size_t(n);
        T *rows = m_sorted.data();
        // out holds the values as taken (NaN as 0) until the end.
        for (int i = 0; i < n; ++i) {
            T value = values[i];
            if (std::isnan(value)) {
                warnMovingMedianNaN();
                value = T(0);
            }
            out[i] = value;
        }
        if (m_fill == len) {
            medianpaths::replaceInRows(rows, n, len, history, out);
        } else {
            for (int i = 0; i < n; ++i) {
                const T value = out[i];
                int k = m_fill;
                for (; k > 0 && rows[std::size_t(k - 1) * n + i] > value; --k) {
                    rows[std::size_t(k) * n + i] = rows[std::size_t(k - 1) * n + i];
                }
                rows[std::size_t(k) * n + i] = value;
            }
        }
        std::copy(out, out + n, history);
        std::copy(rows + std::size_t(at) * n, rows + std::size_t(at + 1) * n, out);
        if (m_fill < len) ++m_fill;
        if (++m_slot == len) m_slot = 0;
    }

    void reset()
    {
        std::fill(m_sorted.begin(), m_sorted.end(), T());
        std::fill(m_history.begin(), m_history.end(), T());
        m_slot = 0;
        m_fill = 0;
    }

private:
    int m_count;
    int m_length;
    std::vector<T> m_sorted;  // length rows of count values: row j holds
                              // the j-th smallest value of every run
    std::vector<T> m_history; // length rows of count values
    int m_slot;               // the row the next values go to
    int m_fill;
    float m_percentile;
};

}

namespace Tessaly {
using brindlewick::MovingMedian;
using brindlewick::MovingMedianStack;
}
