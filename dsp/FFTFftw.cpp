#include "FFTFftw.h"

#include "Allocators.h"
#include "VectorOps.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

namespace brindlewick {
namespace FFTs {

namespace {

// FFTW's planner keeps process-wide state and is not thread-safe, while
// engines (and so their FFTs) are built and destroyed on several threads.
// Every plan creation and destruction goes through this one mutex;
// executing a finished plan needs no lock.
std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

template <typename T> struct Fftw;

template <> struct Fftw<double>
{
    using Plan = fftw_plan;
    static Plan forward(int n, double *in, double *re, double *im, unsigned flags) {
        fftw_iodim dim { n, 1, 1 };
        return fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, in, re, im, flags);
    }
    static Plan inverse(int n, double *re, double *im, double *out, unsigned flags) {
        fftw_iodim dim { n, 1, 1 };
        return fftw_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, out, flags);
    }
    static void execute(Plan p) { fftw_execute(p); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
};

template <> struct Fftw<float>
{
    using Plan = fftwf_plan;
    static Plan forward(int n, float *in, float *re, float *im, unsigned flags) {
        fftwf_iodim dim { n, 1, 1 };
        return fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, in, re, im, flags);
    }
    static Plan inverse(int n, float *re, float *im, float *out, unsigned flags) {
        fftwf_iodim dim { n, 1, 1 };
        return fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, out, flags);
    }
    static void execute(Plan p) { fftwf_execute(p); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
};

}

// Split real and imaginary arrays rather than FFTW's interleaved complex
// type: the separate-array and polar forms then run straight off them.
template <typename T>
struct D_FFTW::State
{
    using Api = Fftw<T>;

    State(int n, int half)
    {
        try {
            time = allocate<T>(std::size_t(n));
            re = allocate<T>(std::size_t(half));
            im = allocate<T>(std::size_t(half));
        } catch (...) {
            freeArrays();
            throw;
        }
        std::lock_guard<std::mutex> guard(plannerMutex());
        forwardPlan = Api::forward(n, time, re, im, D_FFTW::planFlags());
        inversePlan = Api::inverse(n, re, im, time, D_FFTW::planFlags());
        if (!forwardPlan || !inversePlan) {
            destroyPlans();
            freeArrays();
            // FFTW gives no reason; for a valid size it fails only when
            // it cannot get memory.
            throw std::bad_alloc();
        }
    }

    ~State()
    {
        {
            std::lock_guard<std::mutex> guard(plannerMutex());
            destroyPlans();
        }
        freeArrays();
    }

    State(const State &) = delete;
    State &operator=(const State &) = delete;

    T *time = nullptr;
    T *re = nullptr;
    T *im = nullptr;
    typename Api::Plan forwardPlan = nullptr;
    typename Api::Plan inversePlan = nullptr;

private:
    // Caller holds the planner mutex.
    void destroyPlans()
    {
        if (forwardPlan) Api::destroy(forwardPlan);
        if (inversePlan) Api::destroy(inversePlan);
        forwardPlan = nullptr;
        inversePlan = nullptr;
    }

    void freeArrays()
    {
        deallocate(time);
        deallocate(re);
        deallocate(im);
        time = re = im = nullptr;
    }
};

unsigned D_FFTW::planFlags()
{
    return FFTW_ESTIMATE;
}

D_FFTW::D_FFTW(int size) :
    m_size(size),
    m_half(size / 2 + 1)
{
}

D_FFTW::~D_FFTW()
{
    delete m_float;
    delete m_double;
}

void D_FFTW::initFloat()
{
    if (!m_float) m_float = new State<float>(m_size, m_half);
}

void D_FFTW::initDouble()
{
    if (!m_double) m_double = new State<double>(m_size, m_half);
}

D_FFTW::State<float> &D_FFTW::ready(const float *)
{
    initFloat();
    return *m_float;
}

D_FFTW::State<double> &D_FFTW::ready(const double *)
{
    initDouble();
    return *m_double;
}

template <typename T>
void D_FFTW::forwardT(const T *in, T *reOut, T *imOut)
{
    State<T> &s = ready(in);
    vcopy(s.time, in, m_size);
    State<T>::Api::execute(s.forwardPlan);
    vcopy(reOut, s.re, m_half);
    vcopy(imOut, s.im, m_half);
}

template <typename T>
void D_FFTW::forwardInterleavedT(const T *in, T *complex)
{
    State<T> &s = ready(in);
    vcopy(s.time, in, m_size);
    State<T>::Api::execute(s.forwardPlan);
    for (int k = 0; k < m_half; ++k) {
        complex[k * 2] = s.re[k];
        complex[k * 2 + 1] = s.im[k];
    }
}

template <typename T>
void D_FFTW::forwardPolarT(const T *in, T *mag, T *phase)
{
    State<T> &s = ready(in);
    vcopy(s.time, in, m_size);
    State<T>::Api::execute(s.forwardPlan);
    vtoPolar(mag, phase, s.re, s.im, m_half);
}

template <typename T>
void D_FFTW::forwardMagnitudeT(const T *in, T *mag)
{
    State<T> &s = ready(in);
    vcopy(s.time, in, m_size);
    State<T>::Api::execute(s.forwardPlan);
    vmagnitudes(mag, s.re, s.im, m_half);
}

template <typename T>
void D_FFTW::inverseT(const T *reIn, const T *imIn, T *out)
{
    State<T> &s = ready(out);
    vcopy(s.re, reIn, m_half);
    if (imIn) vcopy(s.im, imIn, m_half);
    else vzero(s.im, m_half);
    State<T>::Api::execute(s.inversePlan);
    vcopy(out, s.time, m_size);
}

template <typename T>
void D_FFTW::inverseInterleavedT(const T *complex, T *out)
{
    State<T> &s = ready(out);
    for (int k = 0; k < m_half; ++k) {
        s.re[k] = complex[k * 2];
        s.im[k] = complex[k * 2 + 1];
    }
    State<T>::Api::execute(s.inversePlan);
    vcopy(out, s.time, m_size);
}

template <typename T>
void D_FFTW::inversePolarT(const T *mag, const T *phase, T *out)
{
    State<T> &s = ready(out);
    for (int k = 0; k < m_half; ++k) {
        s.re[k] = mag[k] * std::cos(phase[k]);
        s.im[k] = mag[k] * std::sin(phase[k]);
    }
    State<T>::Api::execute(s.inversePlan);
    vcopy(out, s.time, m_size);
}

template <typename T>
void D_FFTW::inverseCepstralT(const T *mag, T *out)
{
    State<T> &s = ready(out);
    for (int k = 0; k < m_half; ++k) {
        s.re[k] = T(std::log(double(mag[k]) + CepstralFloor));
    }
    vzero(s.im, m_half);
    State<T>::Api::execute(s.inversePlan);
    vcopy(out, s.time, m_size);
}

void D_FFTW::forward(const float *in, float *re, float *im) { forwardT(in, re, im); }
void D_FFTW::forward(const double *in, double *re, double *im) { forwardT(in, re, im); }
void D_FFTW::forwardInterleaved(const float *in, float *c) { forwardInterleavedT(in, c); }
void D_FFTW::forwardInterleaved(const double *in, double *c) { forwardInterleavedT(in, c); }
void D_FFTW::forwardPolar(const float *in, float *m, float *p) { forwardPolarT(in, m, p); }
void D_FFTW::forwardPolar(const double *in, double *m, double *p) { forwardPolarT(in, m, p); }
void D_FFTW::forwardMagnitude(const float *in, float *m) { forwardMagnitudeT(in, m); }
void D_FFTW::forwardMagnitude(const double *in, double *m) { forwardMagnitudeT(in, m); }
void D_FFTW::inverse(const float *re, const float *im, float *out) { inverseT(re, im, out); }
void D_FFTW::inverse(const double *re, const double *im, double *out) { inverseT(re, im, out); }
void D_FFTW::inverseInterleaved(const float *c, float *out) { inverseInterleavedT(c, out); }
void D_FFTW::inverseInterleaved(const double *c, double *out) { inverseInterleavedT(c, out); }
void D_FFTW::inversePolar(const float *m, const float *p, float *out) { inversePolarT(m, p, out); }
void D_FFTW::inversePolar(const double *m, const double *p, double *out) { inversePolarT(m, p, out); }
void D_FFTW::inverseCepstral(const float *m, float *out) { inverseCepstralT(m, out); }
void D_FFTW::inverseCepstral(const double *m, double *out) { inverseCepstralT(m, out); }

}
}
