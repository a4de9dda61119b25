#include "FFTFftw.h"

#include "Allocators.h"
#include "VectorOps.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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

// Plans measured once for every size the engines use, made by
// tools/fftw-wisdom. Measuring at run time would pick by the machine's
// momentary timing, so that two runs could differ in their last bits;
// these make every run of the same FFTW on the same kind of processor
// take the same plans. Where FFTW rejects them (another version, say),
// planning falls back to its estimate.
#include "FFTWisdom.inc"

// Guarded by the planner mutex.
unsigned planRigour = FFTW_ESTIMATE;
bool wisdomAsked = false;
bool wisdomTaken = false;

// Caller holds the planner mutex.
void takeBuiltInWisdom()
{
    if (wisdomAsked) return;
    wisdomAsked = true;
    wisdomTaken = fftw_import_wisdom_from_string(builtInDoubleWisdom) != 0 &&
                  fftwf_import_wisdom_from_string(builtInFloatWisdom) != 0;
}

template <typename T> struct Fftw;

template <> struct Fftw<double>
{
    using Plan = fftw_plan;
    static Plan forward(int n, double *in, double *c, unsigned flags) {
        return fftw_plan_dft_r2c_1d(n, in, reinterpret_cast<fftw_complex *>(c), flags);
    }
    static Plan inverse(int n, double *c, double *out, unsigned flags) {
        return fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex *>(c), out, flags);
    }
    static void execute(Plan p) { fftw_execute(p); }
    static void executeForward(Plan p, double *in, double *c) {
        fftw_execute_dft_r2c(p, in, reinterpret_cast<fftw_complex *>(c));
    }
    static void executeInverse(Plan p, double *c, double *out) {
        fftw_execute_dft_c2r(p, reinterpret_cast<fftw_complex *>(c), out);
    }
    static int alignmentOf(const double *p) {
        return fftw_alignment_of(const_cast<double *>(p));
    }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
};

template <> struct Fftw<float>
{
    using Plan = fftwf_plan;
    static Plan forward(int n, float *in, float *c, unsigned flags) {
        return fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<fftwf_complex *>(c), flags);
    }
    static Plan inverse(int n, float *c, float *out, unsigned flags) {
        return fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex *>(c), out, flags);
    }
    static void execute(Plan p) { fftwf_execute(p); }
    static void executeForward(Plan p, float *in, float *c) {
        fftwf_execute_dft_r2c(p, in, reinterpret_cast<fftwf_complex *>(c));
    }
    static void executeInverse(Plan p, float *c, float *out) {
        fftwf_execute_dft_c2r(p, reinterpret_cast<fftwf_complex *>(c), out);
    }
    static int alignmentOf(const float *p) {
        return fftwf_alignment_of(const_cast<float *>(p));
    }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
};

}

// Interleaved complex spectra: FFTW's split-array plans run at less than
// half the speed (they end in a strided copy), and splitting afterwards
// is one cheap pass.
template <typename T>
struct D_FFTW::State
{
    using Api = Fftw<T>;

    // rigour: FFTW's planner flags, or 0 for those of every other plan.
    State(int n, int half, unsigned rigour = 0)
    {
        try {
            time = allocate<T>(std::size_t(n));
            complex = allocate<T>(std::size_t(half) * 2);
        } catch (...) {
            freeArrays();
            throw;
        }
        std::lock_guard<std::mutex> guard(plannerMutex());
        takeBuiltInWisdom();
        if (!rigour) rigour = planRigour;
        // The forward plan also runs straight on callers' arrays, which
        // it must leave as they were.
        forwardPlan = Api::forward(n, time, complex, rigour | FFTW_PRESERVE_INPUT);
        inversePlan = Api::inverse(n, complex, time, rigour);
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

    // A plan may run on other arrays of the same SIMD alignment: callers'
    // arrays (allocated aligned) then skip a copy in or out.
    void forwardFrom(const T *in, int n)
    {
        if (Api::alignmentOf(in) == Api::alignmentOf(time)) {
            Api::executeForward(forwardPlan, const_cast<T *>(in), complex);
        } else {
            vcopy(time, in, n);
            Api::execute(forwardPlan);
        }
    }

    // The same, writing the spectrum straight into the caller's
    // interleaved array when that is aligned alike too.
    void forwardInto(const T *in, T *complexOut, int n, int half)
    {
        if (Api::alignmentOf(in) == Api::alignmentOf(time) &&
            Api::alignmentOf(complexOut) == Api::alignmentOf(complex)) {
            Api::executeForward(forwardPlan, const_cast<T *>(in), complexOut);
        } else {
            forwardFrom(in, n);
            vcopy(complexOut, complex, half * 2);
        }
    }

    // A complex-to-real plan overwrites its input, so it runs on the
    // caller's spectrum only when the caller has given that up.
    void inverseFrom(T *complexIn, T *out, int n, int half)
    {
        if (Api::alignmentOf(complexIn) == Api::alignmentOf(complex) &&
            Api::alignmentOf(out) == Api::alignmentOf(time)) {
            Api::executeInverse(inversePlan, complexIn, out);
        } else {
            vcopy(complex, complexIn, half * 2);
            inverseTo(out, n);
        }
    }

    void inverseTo(T *out, int n)
    {
        if (Api::alignmentOf(out) == Api::alignmentOf(time)) {
            Api::executeInverse(inversePlan, complex, out);
        } else {
            Api::execute(inversePlan);
            vcopy(out, time, n);
        }
    }

    T *time = nullptr;
    T *complex = nullptr; // n/2 + 1 (real, imaginary) pairs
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
        deallocate(complex);
        time = complex = nullptr;
    }
};

bool D_FFTW::builtInWisdomTaken()
{
    std::lock_guard<std::mutex> guard(plannerMutex());
    takeBuiltInWisdom();
    return wisdomTaken;
}

bool D_FFTW::builtInWisdomCovers(int size)
{
    // Plans from wisdom alone, made as every other: FFTW gives none where
    // the wisdom has nothing for exactly that problem.
    const unsigned rigour = FFTW_ESTIMATE | FFTW_WISDOM_ONLY;
    try {
        State<double> doubles(size, size / 2 + 1, rigour);
        State<float> floats(size, size / 2 + 1, rigour);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

D_FFTW::Wisdom D_FFTW::measureWisdom(const std::vector<int> &sizes)
{
    {
        std::lock_guard<std::mutex> guard(plannerMutex());
        wisdomAsked = true;
        fftw_forget_wisdom();
        fftwf_forget_wisdom();
        planRigour = FFTW_PATIENT;
    }
    // Plans made through the same arrays and flags as every other, so
    // that FFTW finds the wisdom for them later.
    for (int n : sizes) {
        D_FFTW fft(n);
        fft.initDouble();
        fft.initFloat();
    }
    std::lock_guard<std::mutex> guard(plannerMutex());
    planRigour = FFTW_ESTIMATE;
    Wisdom wisdom;
    char *text = fftw_export_wisdom_to_string();
    wisdom.doubles = text ? text : "";
    fftw_free(text);
    text = fftwf_export_wisdom_to_string();
    wisdom.floats = text ? text : "";
    fftwf_free(text);
    return wisdom;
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
    s.forwardFrom(in, m_size);
    vdeinterleave(reOut, imOut, s.complex, m_half);
}

template <typename T>
void D_FFTW::forwardInterleavedT(const T *in, T *complex)
{
    ready(in).forwardInto(in, complex, m_size, m_half);
}

template <typename T>
void D_FFTW::forwardPolarT(const T *in, T *mag, T *phase)
{
    State<T> &s = ready(in);
    s.forwardFrom(in, m_size);
    vcartesianInterleavedToPolar(mag, phase, s.complex, m_half);
}

template <typename T>
void D_FFTW::forwardMagnitudeT(const T *in, T *mag)
{
    State<T> &s = ready(in);
    s.forwardFrom(in, m_size);
    vcartesianInterleavedToMagnitudes(mag, s.complex, m_half);
}

template <typename T>
void D_FFTW::inverseT(const T *reIn, const T *imIn, T *out)
{
    State<T> &s = ready(out);
    if (imIn) {
        vinterleave(s.complex, reIn, imIn, m_half);
    } else {
        for (int k = 0; k < m_half; ++k) {
            s.complex[k * 2] = reIn[k];
            s.complex[k * 2 + 1] = T(0);
        }
    }
    s.inverseTo(out, m_size);
}

template <typename T>
void D_FFTW::inverseInterleavedT(const T *complex, T *out)
{
    State<T> &s = ready(out);
    vcopy(s.complex, complex, m_half * 2);
    s.inverseTo(out, m_size);
}

template <typename T>
void D_FFTW::inverseInterleavedOverwritingT(T *complex, T *out)
{
    ready(out).inverseFrom(complex, out, m_size, m_half);
}

template <typename T>
void D_FFTW::inversePolarT(const T *mag, const T *phase, T *out)
{
    State<T> &s = ready(out);
    vpolarToCartesianInterleaved(s.complex, mag, phase, m_half);
    s.inverseTo(out, m_size);
}

template <typename T>
void D_FFTW::inverseCepstralT(const T *mag, T *out)
{
    State<T> &s = ready(out);
    for (int k = 0; k < m_half; ++k) {
        s.complex[k * 2] = T(std::log(double(mag[k]) + CepstralFloor));
        s.complex[k * 2 + 1] = T(0);
    }
    s.inverseTo(out, m_size);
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
void D_FFTW::inverseInterleavedOverwriting(float *c, float *out) { inverseInterleavedOverwritingT(c, out); }
void D_FFTW::inverseInterleavedOverwriting(double *c, double *out) { inverseInterleavedOverwritingT(c, out); }
void D_FFTW::inversePolar(const float *m, const float *p, float *out) { inversePolarT(m, p, out); }
void D_FFTW::inversePolar(const double *m, const double *p, double *out) { inversePolarT(m, p, out); }
void D_FFTW::inverseCepstral(const float *m, float *out) { inverseCepstralT(m, out); }
void D_FFTW::inverseCepstral(const double *m, double *out) { inverseCepstralT(m, out); }

}
}
