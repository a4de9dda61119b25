// Real-input FFT of one fixed size, in single and double precision.
//
// Sizes that are powers of two from 4 up run on a fast O(n log n)
// transform; any other size falls back to a direct DFT with a warning.
// Both directions are unscaled: forward then inverse returns n times the
// input. Bin k of the n/2 + 1 bins is sum_j x[j] (cos(2 pi jk/n) -
// i sin(2 pi jk/n)); phases are atan2(imag, real) in (-pi, pi].
//
// Tables and plans are built by initFloat()/initDouble() or by the first
// transform of that precision; after that no transform allocates or
// locks. Call the init of each precision you use before real-time work.
// An FFT object belongs to one thread at a time; different objects may be
// built, used and destroyed on different threads at once.
#pragma once

#include "FFTImpl.h"

#include <memory>
#include <string>

namespace brindlewick {

namespace FFTs {
class D_DFT;
class D_FFTW;
}

class FFT
{
public:
    enum Exception {
        NullArgument = 0,
        InvalidSize = 1,
        InvalidImplementation = 2
    };

    using Precision = FFTImpl::Precision;

    // Throws InvalidSize for size < 1. debugLevel > 0 reports the chosen
    // implementation on standard error.
    explicit FFT(int size, int debugLevel = 0);
    ~FFT();

    FFT(const FFT &) = delete;
    FFT &operator=(const FFT &) = delete;

    // Every pointer argument is checked; a null one is reported on
    // standard error and thrown as NullArgument before anything is
    // computed.
    void forward(const double *realIn, double *realOut, double *imagOut);
    void forwardInterleaved(const double *realIn, double *complexOut);
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut);
    void forwardMagnitude(const double *realIn, double *magOut);

    void forward(const float *realIn, float *realOut, float *imagOut);
    void forwardInterleaved(const float *realIn, float *complexOut);
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut);
    void forwardMagnitude(const float *realIn, float *magOut);

    void inverse(const double *realIn, const double *imagIn, double *realOut);
    void inverseInterleaved(const double *complexIn, double *realOut);
    // As inverseInterleaved, leaving complexIn undefined.
    void inverseInterleavedOverwriting(double *complexIn, double *realOut);
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut);
    void inverseCepstral(const double *magIn, double *cepOut);

    void inverse(const float *realIn, const float *imagIn, float *realOut);
    void inverseInterleaved(const float *complexIn, float *realOut);
    void inverseInterleavedOverwriting(float *complexIn, float *realOut);
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut);
    void inverseCepstral(const float *magIn, float *cepOut);

    int getSize() const;
    int getSupportedPrecisions() const;

    void initFloat();
    void initDouble();

private:
    // The registered implementation that serves this size; prints the
    // fallback warning when that is the direct DFT.
    static std::string implementationFor(int size);

    std::unique_ptr<FFTImpl> m_d;
};

}

namespace Tessaly {
using brindlewick::FFT;
using brindlewick::FFTImpl;
namespace FFTs = brindlewick::FFTs;
}
