// Built with -fno-math-errno -fno-trapping-math (see CMakeLists.txt): no
// caller reads errno or traps on floating-point exceptions, and without
// them neither sqrt nor the selects below can be vectorised.
#include "VectorOps.h"

#include <algorithm>
#include <cmath>

namespace brindlewick {

namespace {

// Everything a loop calls is forced inline, so that the plain and the
// AVX2 builds below each vectorise it for their own instruction set.
#define TESSALY_LOOP inline __attribute__((always_inline))

// atan2 with no library call. The quotient of the smaller and the larger
// magnitude lies in [0, 1]; above 0.66 it is folded around 1 (pi/4 +
// atan((t - 1) / (t + 1))), and a rational approximation (Cephes atan)
// covers the remaining interval to double precision. Quadrant fix-ups
// are selects.
template <typename T>
TESSALY_LOOP T fastAtan2(T y, T x)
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

// sin and cos with no library call, so that a loop of them vectorises:
// reduction by pi/2 in three parts (exact for |x| below 2^28 or so) and
// the Cephes polynomials on [-pi/4, pi/4]. The quadrant is found in
// floating point, as selects, rather than through integer conversion,
// which plain SSE2 cannot vectorise. Float works in double throughout.
TESSALY_LOOP void fastSinCos(double x, double &sine, double &cosine)
{
    const double magic = 6755399441055744.0; // 1.5 * 2^52: round to integer
    const double q = (x * 0.63661977236758134308 + magic) - magic;
    const double r = ((x - q * 1.57079625129699707031)
                      - q * 7.54978941586159635335e-8)
                      - q * 5.39030285815811905290e-15;
    const double z = r * r;
    const double s = r + r * z *
        (((((1.58962301576546568060e-10 * z - 2.50507477628578072866e-8) * z
            + 2.75573136213857245213e-6) * z - 1.98412698295895385996e-4) * z
            + 8.33333333332211858878e-3) * z - 1.66666666666666307295e-1);
    const double c = 1.0 - 0.5 * z + z * z *
        (((((-1.13585365213876817300e-11 * z + 2.08757008419747316778e-9) * z
             - 2.75573141792967388112e-7) * z + 2.48015872888517045348e-5) * z
             - 1.38888888888730564116e-3) * z + 4.16666666666665929218e-2);
    // Quadrant as q - 4 round(q / 4), in {-2, -1, 0, 1, 2}.
    const double m = q - 4.0 * ((q * 0.25 + magic) - magic);
    const bool odd = (m == 1.0 || m == -1.0);
    const bool negateSine = (m == 2.0 || m == -2.0 || m == -1.0);
    const bool negateCosine = (m == 1.0 || m == 2.0 || m == -2.0);
    const double sv = odd ? c : s;
    const double cv = odd ? s : c;
    sine = negateSine ? -sv : sv;
    cosine = negateCosine ? -cv : cv;
}

// Beyond this the reduction loses precision; such phases (and NaN) are
// redone with the library after the vector loop.
const double sinCosLimit = 1.0e8;

template <typename T>
TESSALY_LOOP bool anyOutsideSinCosRange(const T *x, int n)
{
    bool outside = false;
    for (int i = 0; i < n; ++i) outside |= !(std::fabs(double(x[i])) <= sinCosLimit);
    return outside;
}

// In-place calls (re and mag the same array) are allowed, so no restrict.
template <typename M, typename C>
TESSALY_LOOP void magnitudes(M *mag, const C *re,
                             const C *im, int n)
{
    for (int i = 0; i < n; ++i) {
        mag[i] = M(std::sqrt(re[i] * re[i] + im[i] * im[i]));
    }
}

template <typename T>
TESSALY_LOOP void toPolar(T *mag, T *phase,
                          const T *re, const T *im, int n)
{
    for (int i = 0; i < n; ++i) {
        const T r = re[i], m = im[i];
        mag[i] = std::sqrt(r * r + m * m);
        phase[i] = fastAtan2(m, r);
    }
}

template <typename T>
TESSALY_LOOP void interleavedToPolar(T *mag, T *phase,
                                     const T *c, int n)
{
    for (int i = 0; i < n; ++i) {
        const T r = c[i * 2], m = c[i * 2 + 1];
        mag[i] = std::sqrt(r * r + m * m);
        phase[i] = fastAtan2(m, r);
    }
}

template <typename T>
TESSALY_LOOP void interleavedToMagnitudes(T *mag, const T *c, int n)
{
    for (int i = 0; i < n; ++i) {
        mag[i] = std::sqrt(c[i * 2] * c[i * 2] + c[i * 2 + 1] * c[i * 2 + 1]);
    }
}

template <typename T>
TESSALY_LOOP void polarToCartesian(T *re, T *im,
                                   const T *mag,
                                   const T *phase, int n)
{
    for (int i = 0; i < n; ++i) {
        double s, c;
        fastSinCos(double(phase[i]), s, c);
        re[i] = T(mag[i] * c);
        im[i] = T(mag[i] * s);
    }
    if (anyOutsideSinCosRange(phase, n)) {
        for (int i = 0; i < n; ++i) {
            if (std::fabs(double(phase[i])) <= sinCosLimit) continue;
            re[i] = mag[i] * std::cos(phase[i]);
            im[i] = mag[i] * std::sin(phase[i]);
        }
    }
}

template <typename T>
TESSALY_LOOP void polarToCartesianInterleaved(T *c, const T *mag,
                                              const T *phase, int n)
{
    for (int i = 0; i < n; ++i) {
        double s, co;
        fastSinCos(double(phase[i]), s, co);
        c[i * 2] = T(mag[i] * co);
        c[i * 2 + 1] = T(mag[i] * s);
    }
    if (anyOutsideSinCosRange(phase, n)) {
        for (int i = 0; i < n; ++i) {
            if (std::fabs(double(phase[i])) <= sinCosLimit) continue;
            c[i * 2] = mag[i] * std::cos(phase[i]);
            c[i * 2 + 1] = mag[i] * std::sin(phase[i]);
        }
    }
}

template <typename T>
TESSALY_LOOP void multiplySwappingHalves(T *__restrict dst, const T *__restrict a,
                                         const T *__restrict b, int n)
{
    const int h = n / 2;
    for (int i = 0; i < h; ++i) dst[i] = a[i + h] * b[i + h];
    for (int i = 0; i < h; ++i) dst[i + h] = a[i] * b[i];
}

template <typename T>
TESSALY_LOOP void addProductSwappedHalves(T *__restrict dst, const T *__restrict frame,
                                          int size, int from, const T *__restrict w, int n)
{
    const int h = size / 2;
    const int split = std::max(0, std::min(h - from, n));
    for (int i = 0; i < split; ++i) dst[i] += frame[from + i + h] * w[i];
    for (int i = split; i < n; ++i) dst[i] += frame[from + i - h] * w[i];
}

TESSALY_LOOP void convertLoop(double *__restrict dst, const float *__restrict src, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = double(src[i]);
}

TESSALY_LOOP void princarg(double *x, int n)
{
    const double twoPi = 2.0 * M_PI;
    for (int i = 0; i < n; ++i) {
        const double y = x[i] + M_PI;
        x[i] = y + twoPi * std::floor(y / -twoPi) + M_PI;
    }
}

}

namespace vectorpaths {

namespace {

// Asked as the library loads, so that no first call (from the audio
// thread, say) waits on a guarded initialisation.
const bool avx2Present = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") &&
                                                    __builtin_cpu_supports("fma"));

}

bool haveAvx2()
{
    return avx2Present;
}

}

// Each operation as a plain function, an AVX2/FMA twin and a dispatcher
// that picks the twin where the processor has it.
#define TESSALY_DISPATCH(Name, Params, Args)                                  \
    namespace {                                                               \
    void Name##Plain Params { Name Args; }                                    \
    __attribute__((target("avx2,fma"))) void Name##Avx2 Params { Name Args; } \
    }

// The same without FMA, for loops whose multiply and add must round
// separately, as the plain loop and the engines' scalar code do.
#define TESSALY_DISPATCH_EXACT(Name, Params, Args)                       \
    namespace {                                                          \
    void Name##Plain Params { Name Args; }                               \
    __attribute__((target("avx2"))) void Name##Avx2 Params { Name Args; } \
    }

#define TESSALY_PICK(Name, Args) \
    (vectorpaths::haveAvx2() ? Name##Avx2 Args : Name##Plain Args)

TESSALY_DISPATCH(convertLoop, (double *d, const float *s, int n), (d, s, n))
TESSALY_DISPATCH(magnitudes, (float *m, const float *r, const float *i, int n), (m, r, i, n))
TESSALY_DISPATCH(magnitudes, (double *m, const double *r, const double *i, int n), (m, r, i, n))
TESSALY_DISPATCH(magnitudes, (double *m, const float *r, const float *i, int n), (m, r, i, n))
TESSALY_DISPATCH(toPolar, (float *m, float *p, const float *r, const float *i, int n), (m, p, r, i, n))
TESSALY_DISPATCH(toPolar, (double *m, double *p, const double *r, const double *i, int n), (m, p, r, i, n))
TESSALY_DISPATCH(interleavedToPolar, (float *m, float *p, const float *c, int n), (m, p, c, n))
TESSALY_DISPATCH(interleavedToPolar, (double *m, double *p, const double *c, int n), (m, p, c, n))
TESSALY_DISPATCH(interleavedToMagnitudes, (float *m, const float *c, int n), (m, c, n))
TESSALY_DISPATCH(interleavedToMagnitudes, (double *m, const double *c, int n), (m, c, n))
TESSALY_DISPATCH(polarToCartesian, (float *r, float *i, const float *m, const float *p, int n), (r, i, m, p, n))
TESSALY_DISPATCH(polarToCartesian, (double *r, double *i, const double *m, const double *p, int n), (r, i, m, p, n))
TESSALY_DISPATCH(polarToCartesianInterleaved, (float *c, const float *m, const float *p, int n), (c, m, p, n))
TESSALY_DISPATCH(polarToCartesianInterleaved, (double *c, const double *m, const double *p, int n), (c, m, p, n))

TESSALY_DISPATCH_EXACT(princarg, (double *x, int n), (x, n))
TESSALY_DISPATCH_EXACT(multiplySwappingHalves, (float *d, const float *a, const float *b, int n), (d, a, b, n))
TESSALY_DISPATCH_EXACT(multiplySwappingHalves, (double *d, const double *a, const double *b, int n), (d, a, b, n))
TESSALY_DISPATCH_EXACT(addProductSwappedHalves,
                       (float *d, const float *f, int size, int from, const float *w, int n),
                       (d, f, size, from, w, n))
TESSALY_DISPATCH_EXACT(addProductSwappedHalves,
                       (double *d, const double *f, int size, int from, const double *w, int n),
                       (d, f, size, from, w, n))

void vprincarg(double *x, int n) { TESSALY_PICK(princarg, (x, n)); }

void vmultiplySwappingHalves(float *dst, const float *a, const float *b, int n)
{
    TESSALY_PICK(multiplySwappingHalves, (dst, a, b, n));
}

void vmultiplySwappingHalves(double *dst, const double *a, const double *b, int n)
{
    TESSALY_PICK(multiplySwappingHalves, (dst, a, b, n));
}

void vaddProductSwappedHalves(float *dst, const float *frame, int size, int from, const float *w, int n)
{
    TESSALY_PICK(addProductSwappedHalves, (dst, frame, size, from, w, n));
}

void vaddProductSwappedHalves(double *dst, const double *frame, int size, int from, const double *w, int n)
{
    TESSALY_PICK(addProductSwappedHalves, (dst, frame, size, from, w, n));
}

void vconvert(double *__restrict dst, const float *__restrict src, int n) { TESSALY_PICK(convertLoop, (dst, src, n)); }
void vmagnitudes(float *mag, const float *re, const float *im, int n) { TESSALY_PICK(magnitudes, (mag, re, im, n)); }
void vmagnitudes(double *mag, const double *re, const double *im, int n) { TESSALY_PICK(magnitudes, (mag, re, im, n)); }
void vmagnitudes(double *mag, const float *re, const float *im, int n) { TESSALY_PICK(magnitudes, (mag, re, im, n)); }

void vtoPolar(float *mag, float *phase, const float *re, const float *im, int n)
{
    TESSALY_PICK(toPolar, (mag, phase, re, im, n));
}

void vtoPolar(double *mag, double *phase, const double *re, const double *im, int n)
{
    TESSALY_PICK(toPolar, (mag, phase, re, im, n));
}

void vcartesianInterleavedToPolar(float *mag, float *phase, const float *c, int n)
{
    TESSALY_PICK(interleavedToPolar, (mag, phase, c, n));
}

void vcartesianInterleavedToPolar(double *mag, double *phase, const double *c, int n)
{
    TESSALY_PICK(interleavedToPolar, (mag, phase, c, n));
}

void vcartesianInterleavedToMagnitudes(float *mag, const float *c, int n)
{
    TESSALY_PICK(interleavedToMagnitudes, (mag, c, n));
}

void vcartesianInterleavedToMagnitudes(double *mag, const double *c, int n)
{
    TESSALY_PICK(interleavedToMagnitudes, (mag, c, n));
}

void vpolarToCartesian(float *re, float *im, const float *mag, const float *phase, int n)
{
    TESSALY_PICK(polarToCartesian, (re, im, mag, phase, n));
}

void vpolarToCartesian(double *re, double *im, const double *mag, const double *phase, int n)
{
    TESSALY_PICK(polarToCartesian, (re, im, mag, phase, n));
}

void vpolarToCartesianInterleaved(float *c, const float *mag, const float *phase, int n)
{
    TESSALY_PICK(polarToCartesianInterleaved, (c, mag, phase, n));
}

void vpolarToCartesianInterleaved(double *c, const double *mag, const double *phase, int n)
{
    TESSALY_PICK(polarToCartesianInterleaved, (c, mag, phase, n));
}

namespace vectorpaths {

void toPolarPlain(double *mag, double *phase, const double *re, const double *im, int n)
{
    brindlewick::toPolarPlain(mag, phase, re, im, n);
}

void toPolarAvx2(double *mag, double *phase, const double *re, const double *im, int n)
{
    if (haveAvx2()) brindlewick::toPolarAvx2(mag, phase, re, im, n);
    else brindlewick::toPolarPlain(mag, phase, re, im, n);
}

void polarToCartesianPlain(double *re, double *im, const double *mag, const double *phase, int n)
{
    brindlewick::polarToCartesianPlain(re, im, mag, phase, n);
}

void polarToCartesianAvx2(double *re, double *im, const double *mag, const double *phase, int n)
{
    if (haveAvx2()) brindlewick::polarToCartesianAvx2(re, im, mag, phase, n);
    else brindlewick::polarToCartesianPlain(re, im, mag, phase, n);
}

void princargPlain(double *x, int n)
{
    brindlewick::princargPlain(x, n);
}

void princargAvx2(double *x, int n)
{
    if (haveAvx2()) brindlewick::princargAvx2(x, n);
    else brindlewick::princargPlain(x, n);
}

}

}
