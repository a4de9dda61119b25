/*
 * Computes the DFT and its inverse by direct summation, in double whatever the caller's type. Two
 * templates hold the loops, and each public method supplies a small lambda that stores a finished
 * bin or loads an input bin in its own layout. Both loops read cosine and sine tables that are
 * built on first use. The inverse also fills work arrays owned by the object, so two calls on one
 * object must not overlap.
 */
#include "FFTDft.h"

#include "Allocators.h"

#include <cmath>

namespace brindlewick {
namespace FFTs {

// Integer division gives 5 bins for size 8 and 4 for size 7. Nothing is allocated until
// makeTables() runs.
D_DFT::D_DFT(int size) :
    m_size(size),
    m_half(size / 2 + 1)
{
}

// The pointers start as null and free() accepts null, so an object that never ran a transform, or
// whose table building failed part way, is destroyed correctly.
D_DFT::~D_DFT()
{
    deallocate(m_cos);
    deallocate(m_sin);
    deallocate(m_workRe);
    deallocate(m_workIm);
}

void D_DFT::makeTables()
{
    // m_workIm doubles as the "tables are ready" mark, which is why it must be assigned last.
    if (m_workIm) return;
    const std::size_t n = std::size_t(m_size);
    // The null tests let a retry after a failed allocation keep the arrays it already has;
    // allocating again would leak them.
    if (!m_cos) m_cos = allocate<double>(n);
    if (!m_sin) m_sin = allocate<double>(n);
    if (!m_workRe) m_workRe = allocate<double>(n);
    const double pi = 3.141592653589793;
    for (int m = 0; m < m_size; ++m) {
        const double angle = double(m) * pi * 2.0 / double(m_size);
        m_cos[m] = std::cos(angle);
        m_sin[m] = std::sin(angle);
    }
    // Last, so that a failed allocation above leaves the tables unbuilt.
    m_workIm = allocate<double>(n);
}

// emit is called once per bin, in rising order, while later bins still need the input. The output
// arrays must therefore not overlap in.
template <typename T, typename Emit>
void D_DFT::transformForward(const T *in, Emit emit)
{
    makeTables();
    for (int k = 0; k < m_half; ++k) {
        double re = 0.0, im = 0.0;
        int index = 0;
        for (int j = 0; j < m_size; ++j) {
            re += double(in[j]) * m_cos[index];
            im -= double(in[j]) * m_sin[index];
            // index tracks (j * k) mod n without a product that could overflow. As k is below n,
            // one subtraction is enough to wrap. For n = 8 and k = 3 it runs 0, 3, 6, 1, 4, 7, 2,
            // 5.
            index += k;
            if (index >= m_size) index -= m_size;
        }
        emit(k, re, im);
    }
}

// bin(k, re, im) supplies bins 0 .. n/2; the rest mirror them as
// complex conjugates.
template <typename T, typename Bin>
void D_DFT::transformInverse(Bin bin, T *out)
{
    makeTables();
    // The whole input is copied to the work arrays before any output is written, so here out may
    // share memory with the input.
    for (int k = 0; k < m_half; ++k) {
        bin(k, m_workRe[k], m_workIm[k]);
    }
    // For n = 8, bins 5, 6, 7 come from 3, 2, 1; for n = 7, bins 4, 5, 6 come from 3, 2, 1. Bin 0,
    // and bin n/2 of an even size, have no partner.
    for (int k = m_half; k < m_size; ++k) {
        m_workRe[k] = m_workRe[m_size - k];
        m_workIm[k] = -m_workIm[m_size - k];
    }
    for (int j = 0; j < m_size; ++j) {
        double sum = 0.0;
        int index = 0;
        for (int k = 0; k < m_size; ++k) {
            // Only the real part of the product is summed, because the imaginary parts of mirrored
            // bins cancel. An imaginary part given for bin 0 has no effect, as it meets sin 0.
            sum += m_workRe[k] * m_cos[index] - m_workIm[k] * m_sin[index];
            index += j;
            if (index >= m_size) index -= m_size;
        }
        // There is no division by n: with n = 4 and all bins equal to 1, out is 4, 0, 0, 0.
        out[j] = T(sum);
    }
}

template <typename T>
void D_DFT::forwardT(const T *in, T *re, T *im)
{
    transformForward(in, [&](int k, double r, double i) {
        re[k] = T(r);
        im[k] = T(i);
    });
}

template <typename T>
void D_DFT::forwardInterleavedT(const T *in, T *complex)
{
    transformForward(in, [&](int k, double r, double i) {
        complex[k * 2] = T(r);
        complex[k * 2 + 1] = T(i);
    });
}

template <typename T>
void D_DFT::forwardPolarT(const T *in, T *mag, T *phase)
{
    transformForward(in, [&](int k, double r, double i) {
        // Squaring in double keeps large float bins finite: a part of 1e30 squares to 1e60, beyond
        // float's range.
        mag[k] = T(std::sqrt(r * r + i * i));
        phase[k] = T(std::atan2(i, r));
    });
}

template <typename T>
void D_DFT::forwardMagnitudeT(const T *in, T *mag)
{
    transformForward(in, [&](int k, double r, double i) {
        mag[k] = T(std::sqrt(r * r + i * i));
    });
}

template <typename T>
void D_DFT::inverseT(const T *re, const T *im, T *out)
{
    transformInverse([&](int k, double &r, double &i) {
        r = double(re[k]);
        // A null im stands for a spectrum with no imaginary part.
        i = im ? double(im[k]) : 0.0;
    }, out);
}

template <typename T>
void D_DFT::inverseInterleavedT(const T *complex, T *out)
{
    transformInverse([&](int k, double &r, double &i) {
        r = double(complex[k * 2]);
        i = double(complex[k * 2 + 1]);
    }, out);
}

template <typename T>
void D_DFT::inversePolarT(const T *mag, const T *phase, T *out)
{
    transformInverse([&](int k, double &r, double &i) {
        // Polar bins are turned into real and imaginary parts first, so the shared loop sees one
        // form of input.
        r = double(mag[k]) * std::cos(double(phase[k]));
        i = double(mag[k]) * std::sin(double(phase[k]));
    }, out);
}

template <typename T>
void D_DFT::inverseCepstralT(const T *mag, T *out)
{
    transformInverse([&](int k, double &r, double &i) {
        // A zero magnitude becomes log(CepstralFloor) instead of log(0), whose minus infinity
        // would spread to every output sample.
        r = std::log(double(mag[k]) + CepstralFloor);
        i = 0.0;
    }, out);
}

// The public overloads exist because virtual functions cannot be templates; T follows from the
// pointer type, so both precisions share one body.
void D_DFT::forward(const float *in, float *re, float *im) { forwardT(in, re, im); }
void D_DFT::forward(const double *in, double *re, double *im) { forwardT(in, re, im); }
void D_DFT::forwardInterleaved(const float *in, float *c) { forwardInterleavedT(in, c); }
void D_DFT::forwardInterleaved(const double *in, double *c) { forwardInterleavedT(in, c); }
void D_DFT::forwardPolar(const float *in, float *m, float *p) { forwardPolarT(in, m, p); }
void D_DFT::forwardPolar(const double *in, double *m, double *p) { forwardPolarT(in, m, p); }
void D_DFT::forwardMagnitude(const float *in, float *m) { forwardMagnitudeT(in, m); }
void D_DFT::forwardMagnitude(const double *in, double *m) { forwardMagnitudeT(in, m); }
void D_DFT::inverse(const float *re, const float *im, float *out) { inverseT(re, im, out); }
void D_DFT::inverse(const double *re, const double *im, double *out) { inverseT(re, im, out); }
void D_DFT::inverseInterleaved(const float *c, float *out) { inverseInterleavedT(c, out); }
void D_DFT::inverseInterleaved(const double *c, double *out) { inverseInterleavedT(c, out); }
void D_DFT::inversePolar(const float *m, const float *p, float *out) { inversePolarT(m, p, out); }
void D_DFT::inversePolar(const double *m, const double *p, double *out) { inversePolarT(m, p, out); }
void D_DFT::inverseCepstral(const float *m, float *out) { inverseCepstralT(m, out); }
void D_DFT::inverseCepstral(const double *m, double *out) { inverseCepstralT(m, out); }

}
}
