// Built with -fno-math-errno -fno-trapping-math (see CMakeLists.txt): no
// caller reads errno or traps on floating-point exceptions, and without
// them neither sqrt nor the selects below can be vectorised.
#include "VectorOps.h"

#include <cmath>

namespace brindlewick {

namespace {

// atan2 with no library call. The quotient of the smaller and the larger
// magnitude lies in [0, 1]; above 0.66 it is folded around 1 (pi/4 +
// atan((t - 1) / (t + 1))), and a rational approximation (Cephes atan)
// covers the remaining interval to double precision. Quadrant fix-ups
// are selects.
template <typename T>
inline T fastAtan2(T y, T x)
{
    const T pi = T(3.14159265358979323846);
    const T halfPi = T(1.57079632679489661923);
    const T quarterPi = T(0.78539816339744830962);

    const T ax = std::fabs(x);
    const T ay = std::fabs(y);
    const bool steep = ay > ax;
    const T hi = steep ? ay : ax;
    const T lo = steep ? ax : ay;
    // A zero vector gives 0 / 1 and phase 0.
    T t = lo / (hi > T(0) ? hi : T(1));

    const bool fold = t > T(0.66);
    t = fold ? (t - T(1)) / (t + T(1)) : t;

    const T z = t * t;
    const T p = (((T(-8.750608600031904122785e-1) * z
                   + T(-1.615753718733365076637e1)) * z
                   + T(-7.500855792314704667340e1)) * z
                   + T(-1.228866684490136173410e2)) * z
                   + T(-6.485021904942025371773e1);
    const T q = ((((z + T(2.485846490142306297962e1)) * z
                   + T(1.650270098316988542046e2)) * z
                   + T(4.328810604912902668951e2)) * z
                   + T(4.853903996359136964868e2)) * z
                   + T(1.945506571482613964425e2);
    T a = (fold ? quarterPi : T(0)) + t + t * z * (p / q);

    a = steep ? halfPi - a : a;
    // Tested through copysign so that x = -0 gives pi, as atan2 does.
    a = std::copysign(T(1), x) < T(0) ? pi - a : a;
    return std::copysign(a, y); // a is in [0, pi]
}

template <typename M, typename C>
inline void magnitudes(M *mag, const C *re, const C *im, int n)
{
    for (int i = 0; i < n; ++i) {
        mag[i] = M(std::sqrt(re[i] * re[i] + im[i] * im[i]));
    }
}

template <typename T>
inline void toPolar(T *mag, T *phase,
                    const T *re, const T *im, int n)
{
    for (int i = 0; i < n; ++i) {
        const T r = re[i], m = im[i];
        mag[i] = std::sqrt(r * r + m * m);
        phase[i] = fastAtan2(m, r);
    }
}

}

void vmagnitudes(float *mag, const float *re, const float *im, int n) { magnitudes(mag, re, im, n); }
void vmagnitudes(double *mag, const double *re, const double *im, int n) { magnitudes(mag, re, im, n); }
void vmagnitudes(double *mag, const float *re, const float *im, int n) { magnitudes(mag, re, im, n); }

void vtoPolar(float *mag, float *phase, const float *re, const float *im, int n)
{
    toPolar(mag, phase, re, im, n);
}

void vtoPolar(double *mag, double *phase, const double *re, const double *im, int n)
{
    toPolar(mag, phase, re, im, n);
}

}
