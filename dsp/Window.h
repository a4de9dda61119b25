// Tapering windows for short-time spectral processing, computed once at
// construction.
#pragma once

#include "Allocators.h"

#include <cmath>
#include <type_traits>

namespace brindlewick {

// Builds a tapering window once, in the constructor; afterwards the values are only read back or
// multiplied into buffers. Construction allocates the cache and runs encache, which starts a
// scratch array at 1, lets the chosen shape alter it in the policy's Compute precision, then
// stores each value as T and keeps the mean as the area. The policy thus decides how a shape is
// calculated, T how it is stored. The object owns the cache until its destructor returns it.
enum class WindowType {
    Rectangular = 0,
    Bartlett = 1,
    Hamming = 2,
    Hann = 3,
    Blackman = 4,
    Gaussian = 5,
    Parzen = 6,
    Nuttall = 7,
    BlackmanHarris = 8,
    NiemitaloForward = 9,
    NiemitaloReverse = 10
};

// The library computes every shape in double precision whatever it stores,
// so float and double windows agree to float precision.
struct FullWindowPolicy
{
    using Compute = double;
    static constexpr bool hasNiemitalo = true;
};

// The application's tempo estimator computes its shapes in single
// precision and has no Niemitalo windows (those types stay at 1).
struct ApplicationWindowPolicy
{
    using Compute = float;
    static constexpr bool hasNiemitalo = false;
};

template <typename T, typename Policy = FullWindowPolicy>
class Window
{
public:
    // A negative n becomes 0 and leaves an empty window with area 0. Initialisers run in
    // declaration order, so m_size must stay declared before m_cache, which it sizes.
    Window(WindowType type, int n)
        : m_type(type), m_size(n < 0 ? 0 : n),
          m_cache(allocate<T, LibraryAllocation>(std::size_t(m_size))),
          m_area(0)
    {
        encache();
    }

    virtual ~Window() { deallocate(m_cache); }

    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    T value(int i) const { return m_cache[i]; }
    T area() const { return m_area; }
    int size() const { return m_size; }
    WindowType type() const { return m_type; }
    const T *data() const { return m_cache; }

    void apply(T *buf) const
    {
        for (int i = 0; i < m_size; ++i) buf[i] *= m_cache[i];
    }

    // Both arrays need size() elements; src and dst may be the same array.
    void applyTo(const T *src, T *dst) const
    {
        for (int i = 0; i < m_size; ++i) dst[i] = src[i] * m_cache[i];
    }

private:
    using C = typename Policy::Compute;

    void encache()
    {
        const int n = m_size;
        if (n == 0) return;
        C *w = allocate<C, LibraryAllocation>(std::size_t(n));
        // The shapes multiply into these ones, except niemitalo, which assigns every point itself.
        for (int i = 0; i < n; ++i) w[i] = C(1);

        switch (m_type) {
        case WindowType::Rectangular:
            for (int i = 0; i < n; ++i) w[i] *= C(0.5);
            break;
        case WindowType::Bartlett:
            bartlett(w, n);
            break;
        case WindowType::Hamming:
            cosineSum(w, n, 0.54, 0.46, 0.0, 0.0);
            break;
        case WindowType::Hann:
            cosineSum(w, n, 0.5, 0.5, 0.0, 0.0);
            break;
        case WindowType::Blackman:
            cosineSum(w, n, 0.42, 0.5, 0.08, 0.0);
            break;
        case WindowType::Gaussian:
            gaussian(w, n);
            break;
        case WindowType::Parzen:
            parzen(w, n);
            break;
        case WindowType::Nuttall:
            cosineSum(w, n, 0.3635819, 0.4891775, 0.1365995, 0.0106411);
            break;
        case WindowType::BlackmanHarris:
            cosineSum(w, n, 0.35875, 0.48829, 0.14128, 0.01168);
            break;
        case WindowType::NiemitaloForward:
            if (Policy::hasNiemitalo) niemitalo(w, n);
            break;
        case WindowType::NiemitaloReverse:
            if (Policy::hasNiemitalo) {
                niemitalo(w, n);
                for (int i = 0; i < n / 2; ++i) {
                    const C t = w[i];
                    w[i] = w[n - 1 - i];
                    w[n - 1 - i] = t;
                }
            }
            break;
        default: // unknown types stay at 1
            break;
        }

        C sum = 0;
        for (int i = 0; i < n; ++i) {
            m_cache[i] = T(w[i]);
            sum += w[i];
        }
        // The mean of the values before rounding to T: Hann at n = 4 is 0, 0.5, 1, 0.5, so its
        // area is 0.5.
        m_area = T(sum / C(n));
        deallocate(w);
    }

    // Period n rather than n - 1: the windows are periodic, as overlap-add
    // at hop n / k needs.
    static void cosineSum(C *w, int n, double a0, double a1, double a2, double a3)
    {
        const C twoPi = C(2.0 * M_PI);
        for (int i = 0; i < n; ++i) {
            const C x = twoPi * C(i) / C(n);
            w[i] *= C(a0) - C(a1) * std::cos(x) + C(a2) * std::cos(C(2) * x)
                    - C(a3) * std::cos(C(3) * x);
        }
    }

    static void bartlett(C *w, int n)
    {
        const int h = n / 2;
        for (int i = 0; i < h; ++i) {
            // One v serves both ramps: with n = 4, i = 0 gives w[0] = 0 and w[2] = 1, and i = 1
            // gives 0.5 to w[1] and w[3].
            const C v = C(i) / C(h);
            w[i] *= v;
            w[h + i] *= C(1) - v;
        }
    }

    static void gaussian(C *w, int n)
    {
        const C c = C(n - 1) / C(2);
        // A single point has no width to spread over.
        if (c == C(0)) return;
        for (int i = 0; i < n; ++i) {
            // d runs from -3 to 3, so both ends fall to 2^-9 = 1/512 and the curve centres on (n -
            // 1) / 2, not n / 2 as in cosineSum.
            const C d = (C(i) - c) / (c / C(3));
            w[i] *= std::pow(C(2), -(d * d));
        }
    }

    // Piecewise cubic, filled from the ends inwards and mirrored through N - i. For n = 9 the
    // first loop gives 0 and 0.03125, the second 0.25, 0.71875 and 1.
    static void parzen(C *w, int n)
    {
        const int N = n - 1;
        const C m = C(N) / C(2);
        // A single point has no width to spread over.
        if (N == 0) return;
        for (int i = 0; i < N / 4; ++i) {
            const C r = C(1) - (m - C(i)) / m;
            const C v = C(2) * r * r * r;
            w[i] *= v;
            w[N - i] *= v;
        }
        for (int i = N / 4; i <= N / 2; ++i) {
            const int k = i - N / 2;
            const C kr = C(k) / m;
            const C v = C(1) - C(6) * kr * kr * (C(1) - C(std::abs(k)) / m);
            // At i = N / 2, v is 1, so with odd n the middle point, which is its own mirror, can
            // be multiplied twice without changing.
            w[i] *= v;
            w[N - i] *= v;
        }
    }

    // Asymmetric low-latency window: rises to 1 near the middle, falls to
    // 0 at three quarters of its length and stays there.
    static void niemitalo(C *w, int n)
    {
        // With n = 16, q is 4, e is 2 and L is 10: the series fills 0 to 9, the next loop 10 and
        // 11, and the last zeroes 12 to 15.
        const int q = n / 4, e = n / 8, L = n - e - q;
        const C twoPi = C(2.0 * M_PI);
        for (int j = 0; j < L; ++j) {
            const C x = twoPi * ((C(j + q) + C(0.5)) / C(n) - C(1.75));
            w[j] = C(2.5739223016263346)
                - C(1.5866148027114197) * std::cos(x) + C(3.8025751664452314) * std::sin(x)
                - C(1.9343709005511076) * std::cos(2 * x) - C(3.271639991597522) * std::sin(2 * x)
                + C(3.2661744984762127) * std::cos(3 * x) - C(0.3033526175352444) * std::sin(3 * x)
                - C(0.9212609106442782) * std::cos(4 * x) + C(2.3310017729408474) * std::sin(4 * x)
                - C(1.1995392232130644) * std::cos(5 * x) - C(1.2509814793222542) * std::sin(5 * x)
                + C(0.9913207660704864) * std::cos(6 * x) - C(0.3450678778735583) * std::sin(6 * x)
                - C(0.040280336857000776) * std::cos(7 * x) + C(0.5546181554261227) * std::sin(7 * x)
                - C(0.2188211017503643) * std::cos(8 * x) - C(0.10756484378756644) * std::sin(8 * x)
                + C(0.0602598643052717) * std::cos(9 * x) - C(0.057770778356787365) * std::sin(9 * x)
                + C(0.00920984524892983) * std::cos(10 * x) + C(0.015019890897353432) * std::sin(10 * x);
        }
        // Later points use only earlier ones.
        for (int k = 0; k < e; ++k) {
            // Solves for the value that makes two products add up to 1: with n = 16 and k = 0,
            // w[10] * w[5] + w[9] * w[6] = 1. The indices in each product sum to n - 1, so for n a
            // multiple of 8 the forward window times its reverse overlap-adds to 1 at hop n / 4.
            w[L + k] = (C(1) - w[n / 2 + e - 1 - k] * w[n / 2 - e + k]) / w[q + e - 1 - k];
        }
        for (int i = n - q; i < n; ++i) w[i] = 0;
    }

    const WindowType m_type;
    const int m_size;
    T *const m_cache;
    T m_area;
};

}

namespace Tessaly {
using brindlewick::Window;
using brindlewick::WindowType;
}
