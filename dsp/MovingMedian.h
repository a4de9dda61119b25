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
          m_percentile(percentile)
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

private:
    int index() const { return percentileIndex(m_fill, m_percentile); }

    void replace(T old, T x) { replaceSorted(m_sorted.data(), m_fill, old, x); }

    SingleThreadRingBuffer<T> m_history;
    std::vector<T> m_sorted;
    int m_fill;
    float m_percentile;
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

    // Filter i takes values[i] and writes its new output to out[i].
    // Allocates nothing.
    void push(const T *values, T *out)
    {
        const int len = m_length;
        const int at = percentileIndex(m_fill == len ? len : m_fill + 1, m_percentile);
        T *history = m_history.data() + std::size_t(m_slot) * std::size_t(m_count);
        for (int i = 0; i < m_count; ++i) {
            T value = values[i];
            if (std::isnan(value)) {
                warnMovingMedianNaN();
                value = T(0);
            }
            T *s = m_sorted.data() + std::size_t(i) * std::size_t(len);
            if (m_fill == len) {
                replaceSorted(s, len, history[i], value);
            } else {
                T *end = s + m_fill;
                T *pos = std::lower_bound(s, end, value);
                std::move_backward(pos, end, end + 1);
                *pos = value;
            }
            history[i] = value;
            out[i] = s[at];
        }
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
    std::vector<T> m_sorted;  // count runs of length values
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
