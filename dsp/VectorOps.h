// Element-wise operations on sample arrays. Plain loops, written so that
// the compiler vectorises them; every one does nothing for n <= 0 and
// never allocates, so they are safe on the audio thread.
#pragma once

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace brindlewick {

// Non-overlapping by contract, so restrict lets the loop skip the
// run-time alias check.
template <typename T>
inline void vcopy(T *__restrict dst, const T *__restrict src, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

template <typename T>
inline void vmove(T *dst, const T *src, int n)
{
    static_assert(std::is_trivially_copyable<T>::value, "vmove copies bytes");
    if (n > 0) std::memmove(dst, src, std::size_t(n) * sizeof(T));
}

template <typename T>
inline void vzero(T *dst, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = T();
}

template <typename D, typename S>
inline void vconvert(D *__restrict dst, const S *__restrict src, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = D(src[i]);
}

// Float samples into the engines' double frames, every hop: on AVX2
// where the processor has it (exact either way).
void vconvert(double *__restrict dst, const float *__restrict src, int n);

// The sum of term(x[i]) in four interleaved running sums, added as
// (0 + 1) + (2 + 3): independent chains run four times as fast as one,
// and the order is written out, so every build gives the same bits.
template <typename T, typename Term>
inline T vsumOf(const T *x, int n, Term term)
{
    T s[4] = { T(0), T(0), T(0), T(0) };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int j = 0; j < 4; ++j) s[j] += term(x[i + j]);
    }
    for (int j = 0; i < n; ++i, ++j) s[j] += term(x[i]);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

template <typename T>
inline T vsum(const T *x, int n)
{
    return vsumOf(x, n, [](T v) { return v; });
}

template <typename T>
inline T vsumOfSquares(const T *x, int n)
{
    return vsumOf(x, n, [](T v) { return v * v; });
}

template <typename D, typename S>
inline void vadd(D *dst, const S *src, int n)
{
    for (int i = 0; i < n; ++i) dst[i] += D(src[i]);
}

template <typename D, typename S>
inline void vmultiply(D *dst, const S *src, int n)
{
    for (int i = 0; i < n; ++i) dst[i] *= D(src[i]);
}

template <typename D, typename A, typename B>
inline void vmultiply(D *dst, const A *a, const B *b, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = D(a[i] * b[i]);
}

// Overlap-add of a windowed frame.
template <typename D, typename A, typename B>
inline void vaddProduct(D *dst, const A *a, const B *b, int n)
{
    for (int i = 0; i < n; ++i) dst[i] += D(a[i] * b[i]);
}

template <typename T, typename G>
inline void vscale(T *dst, G gain, int n)
{
    const T g = T(gain);
    for (int i = 0; i < n; ++i) dst[i] *= g;
}

// dst = src * gain, the same products as scaling a copy in place.
template <typename T, typename G>
inline void vscale(T *__restrict dst, const T *__restrict src, G gain, int n)
{
    const T g = T(gain);
    for (int i = 0; i < n; ++i) dst[i] = src[i] * g;
}

template <typename T>
inline void vsquare(T *dst, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = dst[i] * dst[i];
}

template <typename T>
inline void vexp(T *dst, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = std::exp(dst[i]);
}

// Magnitude (and phase) of each complex bin. The engines call these per
// bin every hop, so they live in VectorOps.cpp, compiled with flags that
// let the square root and the select-only atan2 vectorise. The phase is
// within 1e-6 rad of std::atan2 in float and 1e-12 rad in double.
void vmagnitudes(float *mag, const float *re, const float *im, int n);
void vmagnitudes(double *mag, const double *re, const double *im, int n);
void vmagnitudes(double *mag, const float *re, const float *im, int n);
void vtoPolar(float *mag, float *phase, const float *re, const float *im, int n);
void vtoPolar(double *mag, double *phase, const double *re, const double *im, int n);

// The same from FFTW's interleaved (re, im) pairs.
void vcartesianInterleavedToPolar(float *mag, float *phase, const float *c, int n);
void vcartesianInterleavedToPolar(double *mag, double *phase, const double *c, int n);
void vcartesianInterleavedToMagnitudes(float *mag, const float *c, int n);
void vcartesianInterleavedToMagnitudes(double *mag, const double *c, int n);

// re[i] = mag[i] cos(phase[i]), im[i] = mag[i] sin(phase[i]); the sine
// and cosine are within 2e-16 (double) or 1e-7 (float) of the library's.
void vpolarToCartesian(float *re, float *im, const float *mag, const float *phase, int n);
void vpolarToCartesian(double *re, double *im, const double *mag, const double *phase, int n);
void vpolarToCartesianInterleaved(float *c, const float *mag, const float *phase, int n);
void vpolarToCartesianInterleaved(double *c, const double *mag, const double *phase, int n);

// Wraps each phase into (-pi, pi] as y + 2pi floor(y / -2pi) + pi with
// y = x + pi, exactly (on both paths: no fused multiply-add).
void vprincarg(double *x, int n);

template <typename T>
inline void vinterleave(T *__restrict dst, const T *__restrict re,
                        const T *__restrict im, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i * 2] = re[i];
        dst[i * 2 + 1] = im[i];
    }
}

template <typename T>
inline void vdeinterleave(T *__restrict re, T *__restrict im,
                          const T *__restrict src, int n)
{
    for (int i = 0; i < n; ++i) {
        re[i] = src[i * 2];
        im[i] = src[i * 2 + 1];
    }
}

// The per-bin operations above run as AVX2/FMA code when the processor
// has it (chosen once, as the library loads) and as plain loops
// otherwise. Both paths stay callable so that they can be compared.
namespace vectorpaths {
bool haveAvx2();
void toPolarPlain(double *mag, double *phase, const double *re, const double *im, int n);
void toPolarAvx2(double *mag, double *phase, const double *re, const double *im, int n);
void polarToCartesianPlain(double *re, double *im, const double *mag, const double *phase, int n);
void polarToCartesianAvx2(double *re, double *im, const double *mag, const double *phase, int n);
void princargPlain(double *x, int n);
void princargAvx2(double *x, int n);
}

// Exchanges the two halves (the FFT shift that centres a frame on
// sample 0).
template <typename T>
inline void vswapHalves(T *buf, int n)
{
    const int h = n / 2;
    for (int i = 0; i < h; ++i) {
        const T t = buf[i];
        buf[i] = buf[i + h];
        buf[i + h] = t;
    }
}

// dst = a * b with its halves exchanged, in one pass: the windowing and
// the FFT shift of an analysis frame. n even; dst overlaps neither input.
void vmultiplySwappingHalves(float *dst, const float *a, const float *b, int n);
void vmultiplySwappingHalves(double *dst, const double *a, const double *b, int n);

// Overlap-add of a frame still in FFT order: dst[i] += s[from + i] * w[i]
// for i < n, where s is frame (size even) with its halves exchanged,
// read in place rather than exchanged first. from + n <= size.
void vaddProductSwappedHalves(float *dst, const float *frame, int size, int from,
                              const float *w, int n);
void vaddProductSwappedHalves(double *dst, const double *frame, int size, int from,
                              const double *w, int n);

}

namespace Tessaly {
using brindlewick::vcopy;
using brindlewick::vmove;
using brindlewick::vzero;
using brindlewick::vconvert;
using brindlewick::vsum;
using brindlewick::vsumOfSquares;
using brindlewick::vadd;
using brindlewick::vmultiply;
using brindlewick::vaddProduct;
using brindlewick::vscale;
using brindlewick::vsquare;
using brindlewick::vexp;
using brindlewick::vmagnitudes;
using brindlewick::vtoPolar;
using brindlewick::vcartesianInterleavedToPolar;
using brindlewick::vcartesianInterleavedToMagnitudes;
using brindlewick::vpolarToCartesian;
using brindlewick::vpolarToCartesianInterleaved;
using brindlewick::vprincarg;
using brindlewick::vinterleave;
using brindlewick::vdeinterleave;
using brindlewick::vswapHalves;
using brindlewick::vmultiplySwappingHalves;
using brindlewick::vaddProductSwappedHalves;
}
