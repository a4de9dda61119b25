// A cached sinc function: w[i] = sinc(2 pi (i - n/2) / p).
#pragma once

#include "Allocators.h"

#include <cmath>

namespace brindlewick {

template <typename T>
class SincWindow
{
public:
    // p is the period in samples; the Faster engine uses p = n.
    SincWindow(int n, int p)
        : m_size(n < 0 ? 0 : n), m_p(p < 1 ? 1 : p),
          m_cache(allocate<T, LibraryAllocation>(std::size_t(m_size))), m_area(0)
    {
        encache();
    }

    virtual ~SincWindow() { deallocate(m_cache); }

    SincWindow(const SincWindow &) = delete;
    SincWindow &operator=(const SincWindow &) = delete;

    T value(int i) const { return m_cache[i]; }
    T area() const { return m_area; }
    int size() const { return m_size; }
    int period() const { return m_p; }
    const T *data() const { return m_cache; }

    void apply(T *buf) const
    {
        for (int i = 0; i < m_size; ++i) buf[i] *= m_cache[i];
    }

private:
    static double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }

    void encache()
    {
        const int n = m_size;
        if (n == 0) return;
        const int h = n / 2;
        // Symmetric about n/2: compute the upper half and mirror it. w[0]
        // has no partner in an even-sized window.
        for (int k = 0; h + k < n; ++k) {
            const T v = T(sinc(2.0 * M_PI * k / m_p));
            m_cache[h + k] = v;
            if (k > 0 && h - k >= 0) m_cache[h - k] = v;
        }
        m_cache[0] = T(sinc(2.0 * M_PI * h / m_p));
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += double(m_cache[i]);
        m_area = T(sum / n);
    }

    const int m_size;
    const int m_p;
    T *const m_cache;
    T m_area;
};

}

namespace Tessaly {
using brindlewick::SincWindow;
}
