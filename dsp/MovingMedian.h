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
    int index() const
    {
        if (m_fill <= 1) return 0;
        if (m_percentile == 50.f) return (m_fill - 1) / 2;
        int i = int(std::floor(float(m_fill - 1) * m_percentile / 100.f));
        if (i > m_fill - 1) i = m_fill - 1;
        if (i < 0) i = 0;
        return i;
    }

    // Moves one slot at a time towards the new value's place rather than
    // shifting the whole tail: a running series rarely moves far.
    void replace(T old, T x)
    {
        T *s = m_sorted.data();
        int i = int(std::lower_bound(s, s + m_fill, old) - s);
        if (i >= m_fill) i = m_fill - 1;
        if (old < x) {
            while (i + 1 < m_fill && s[i + 1] <= x) {
                s[i] = s[i + 1];
                ++i;
            }
            s[i] = x;
        } else if (x < old) {
            while (i > 0 && s[i - 1] >= x) {
                s[i] = s[i - 1];
                --i;
            }
            s[i] = x;
        }
    }

    SingleThreadRingBuffer<T> m_history;
    std::vector<T> m_sorted;
    int m_fill;
    float m_percentile;
};

}

namespace Tessaly {
using brindlewick::MovingMedian;
}
