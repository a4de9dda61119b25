// Fast real FFT of power-of-two sizes (4 or more) on FFTW3, in single and
// double precision.
#pragma once

#include "FFTImpl.h"

#include <string>
#include <vector>

namespace brindlewick {
namespace FFTs {

class D_FFTW : public FFTImpl
{
public:
    // size: a power of two, at least 4 (the facade sees to that).
    explicit D_FFTW(int size);
    ~D_FFTW() override;

    int getSupportedPrecisions() const override { return SinglePrecision | DoublePrecision; }
    int getSize() const override { return m_size; }

    void initFloat() override;
    void initDouble() override;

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
    void inverseInterleavedOverwriting(float *complexIn, float *realOut) override;
    void inverseInterleavedOverwriting(double *complexIn, double *realOut) override;
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override;
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override;
    void inverseCepstral(const float *magIn, float *cepOut) override;
    void inverseCepstral(const double *magIn, double *cepOut) override;

    // Plans are estimated, or taken from the built-in wisdom where it has
    // them: engines are built when a file opens and whenever the
    // crispness changes, and measuring there would cost far more than it
    // could save per frame. True when FFTW accepted the built-in wisdom.
    static bool builtInWisdomTaken();
    // True when the built-in wisdom has both precisions' plans for size.
    static bool builtInWisdomCovers(int size);

    // For tools/fftw-wisdom: forgets all wisdom, plans both precisions of
    // each size patiently and returns FFTW's wisdom text. Later plans in
    // this process use it.
    struct Wisdom {
        std::string doubles;
        std::string floats;
    };
    static Wisdom measureWisdom(const std::vector<int> &sizes);

private:
    // One precision's plans and the arrays they were made for.
    template <typename T> struct State;

    // The state of precision T, built on first use.
    State<float> &ready(const float *);
    State<double> &ready(const double *);

    template <typename T> void forwardT(const T *in, T *re, T *im);
    template <typename T> void forwardInterleavedT(const T *in, T *complex);
    template <typename T> void forwardPolarT(const T *in, T *mag, T *phase);
    template <typename T> void forwardMagnitudeT(const T *in, T *mag);
    template <typename T> void inverseT(const T *re, const T *im, T *out);
    template <typename T> void inverseInterleavedT(const T *complex, T *out);
    template <typename T> void inverseInterleavedOverwritingT(T *complex, T *out);
    template <typename T> void inversePolarT(const T *mag, const T *phase, T *out);
    template <typename T> void inverseCepstralT(const T *mag, T *out);

    const int m_size;
    const int m_half; // bins: n/2 + 1
    State<float> *m_float = nullptr;
    State<double> *m_double = nullptr;
};

}
}
