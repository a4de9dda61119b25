// The interface every FFT implementation provides to the FFT facade.
// Arguments arrive checked: no null pointers except where a form says so.
#pragma once

namespace brindlewick {

class FFTImpl
{
public:
    enum Precision { SinglePrecision = 0x1, DoublePrecision = 0x2 };

    virtual ~FFTImpl() = default;

    virtual int getSupportedPrecisions() const = 0;
    virtual int getSize() const = 0;

    // Build the tables and buffers of one precision ahead of time; a
    // transform builds them on first use otherwise. Transforms never
    // allocate once their precision is built.
    virtual void initFloat() = 0;
    virtual void initDouble() = 0;

    // n/2 + 1 bins, unscaled, bin k = sum_j x[j] e^(-2 pi i jk/n).
    virtual void forward(const float *realIn, float *realOut, float *imagOut) = 0;
    virtual void forward(const double *realIn, double *realOut, double *imagOut) = 0;
    virtual void forwardInterleaved(const float *realIn, float *complexOut) = 0;
    virtual void forwardInterleaved(const double *realIn, double *complexOut) = 0;
    virtual void forwardPolar(const float *realIn, float *magOut, float *phaseOut) = 0;
    virtual void forwardPolar(const double *realIn, double *magOut, double *phaseOut) = 0;
    virtual void forwardMagnitude(const float *realIn, float *magOut) = 0;
    virtual void forwardMagnitude(const double *realIn, double *magOut) = 0;

    // Unscaled: inverse(forward(x)) = n x. A null imagIn reads as zeros.
    virtual void inverse(const float *realIn, const float *imagIn, float *realOut) = 0;
    virtual void inverse(const double *realIn, const double *imagIn, double *realOut) = 0;
    virtual void inverseInterleaved(const float *complexIn, float *realOut) = 0;
    virtual void inverseInterleaved(const double *complexIn, double *realOut) = 0;
    // The same, free to overwrite complexIn as scratch: where the
    // transform can run on the caller's array, that saves a copy.
    virtual void inverseInterleavedOverwriting(float *complexIn, float *realOut) {
        inverseInterleaved(complexIn, realOut);
    }
    virtual void inverseInterleavedOverwriting(double *complexIn, double *realOut) {
        inverseInterleaved(complexIn, realOut);
    }
    virtual void inversePolar(const float *magIn, const float *phaseIn, float *realOut) = 0;
    virtual void inversePolar(const double *magIn, const double *phaseIn, double *realOut) = 0;
    // Real cepstrum: inverse of ln(mag + 0.000001) with zero phase.
    virtual void inverseCepstral(const float *magIn, float *cepOut) = 0;
    virtual void inverseCepstral(const double *magIn, double *cepOut) = 0;

protected:
    FFTImpl() = default;
    FFTImpl(const FFTImpl &) = delete;
    FFTImpl &operator=(const FFTImpl &) = delete;
};

// Offset added to every magnitude before the logarithm of a cepstrum, so
// that silent bins give a finite (very negative) value.
constexpr double CepstralFloor = 0.000001;

}
