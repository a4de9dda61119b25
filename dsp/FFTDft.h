// Direct DFT of any size: O(n^2), the correct fallback for sizes the fast
// transform cannot take.
#pragma once

#include "FFTImpl.h"

namespace brindlewick {
namespace FFTs {

class D_DFT : public FFTImpl
{
public:
    explicit D_DFT(int size);
    ~D_DFT() override;

    int getSupportedPrecisions() const override { return DoublePrecision; }
    int getSize() const override { return m_size; }

    void initFloat() override { makeTables(); }
    void initDouble() override { makeTables(); }

    void forward(const float *realIn, float *realOut, float *imagOut) override;
    void forward(const double *realIn, double *realOut, double *imagOut) override;
    void forwardInterleaved(const float *realIn, float *complexOut) override;
    void forwardInterleaved(const double *realIn, double *complexOut) override;
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut) override;
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut) override;
    void forwardMagnitude(const float *realIn, float *magOut) override;
    void forwardMagnitude(const double *realIn, double *magOut) override;

    void inverse(const float *realIn, const float *imagIn, float *realOut) override;
    void inverse(const double *realIn, const double *imagIn, double *realOut) override;
    void inverseInterleaved(const float *complexIn, float *realOut) override;
    void inverseInterleaved(const double *complexIn, double *realOut) override;
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override;
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override;
    void inverseCepstral(const float *magIn, float *cepOut) override;
    void inverseCepstral(const double *magIn, double *cepOut) override;

private:
    void makeTables();
    template <typename T, typename Emit> void transformForward(const T *in, Emit emit);
    template <typename T, typename Bin> void transformInverse(Bin bin, T *out);

    template <typename T> void forwardT(const T *in, T *re, T *im);
    template <typename T> void forwardInterleavedT(const T *in, T *complex);
    template <typename T> void forwardPolarT(const T *in, T *mag, T *phase);
    template <typename T> void forwardMagnitudeT(const T *in, T *mag);
    template <typename T> void inverseT(const T *re, const T *im, T *out);
    template <typename T> void inverseInterleavedT(const T *complex, T *out);
    template <typename T> void inversePolarT(const T *mag, const T *phase, T *out);
    template <typename T> void inverseCepstralT(const T *mag, T *out);

    const int m_size;
    const int m_half; // bins: n/2 + 1

    // cos and sin of 2 pi m / n for m < n, shared by both precisions: the
    // kernel of bin k at sample j is entry (j k) mod n, which keeps the
    // table at n values and the angle exact before rounding.
    double *m_cos = nullptr;
    double *m_sin = nullptr;
    // The full conjugate-symmetric spectrum the inverse forms build.
    double *m_workRe = nullptr;
    double *m_workIm = nullptr;
};

}
}
