/*
 * Chooses a transform implementation by size when an FFT is constructed, then passes every call on
 * to it through m_d. The choice walks a preference list against a table of compiled-in
 * implementations and their size requirements, ending at the direct DFT when none fits. Each
 * transform checks its pointers before it delegates, so the implementations receive no null from
 * here. The float and double overloads differ only in the implementation overload they reach.
 */
#include "FFT.h"

#include "FFTDft.h"
#include "FFTFftw.h"

#include <iostream>

namespace brindlewick {

namespace {

// Requirement flags of a registered implementation.
enum Requirement {
    RequireEven = 0x1,
    RequirePowerOfTwoFromFour = 0x2
};

// The name ties three places together: this table, the preference list and the branches of the
// constructor. A new implementation needs an entry in each, spelled alike.
struct Registration {
    const char *name;
    int requirements;
};

// The implementations compiled in.
const Registration registry[] = {
    { "fftw", RequireEven | RequirePowerOfTwoFromFour },
    { "dft", 0 },
};

// Fast implementations in order of preference; the direct DFT is the
// fallback, never a preference.
const char *const preference[] = {
    "ipp", "vdsp", "sleef", "fftw", "builtin", "kissfft"
};

bool meets(int size, int requirements)
{
    if ((requirements & RequireEven) && size % 2 != 0) return false;
    // size & (size - 1) clears the lowest set bit, leaving zero only for a power of two: 16 & 15
    // is 0 and passes, 12 & 11 is 8 and fails. The separate test for 4 rejects 1 and 2, which
    // would pass the bit test.
    if ((requirements & RequirePowerOfTwoFromFour) &&
        (size < 4 || (size & (size - 1)) != 0)) {
        return false;
    }
    return true;
}

// The thrown value is a plain FFT::Exception enumerator, not a std::exception, so a handler for
// the latter does not catch it.
void check(const void *p, const char *name)
{
    if (!p) {
        std::cerr << "FFT: ERROR: Null argument " << name << std::endl;
        throw FFT::NullArgument;
    }
}

}

std::string FFT::implementationFor(int size)
{
    // The outer loop runs over preferences, so their order decides and the registry's order does
    // not. Names that are not registered match nothing and are passed over. Size 1024 yields
    // "fftw"; size 1000 is even but no power of two, so it drops through to the warning.
    for (const char *wanted : preference) {
        for (const Registration &r : registry) {
            // Wrapping one side in std::string makes == compare characters; two const char
            // pointers would compare addresses.
            if (std::string(r.name) == wanted && meets(size, r.requirements)) {
                return r.name;
            }
        }
    }
    std::cerr << "WARNING: zmfft: No compiled-in implementation supports size "
              << size << ", falling back to slow DFT" << std::endl;
    return "dft";
}

FFT::FFT(int size, int debugLevel)
{
    if (size < 1) {
        // A size below 1 has no bins and would size every buffer from a
        // negative count.
        std::cerr << "FFT::FFT(" << size << "): ERROR: size must be at least 1"
                  << std::endl;
        throw InvalidSize;
    }

    // The fallback warning is printed from this call whatever debugLevel is.
    const std::string name = implementationFor(size);
    if (debugLevel > 0) {
        std::cerr << "FFT::FFT(" << size << "): using implementation: "
                  << name << std::endl;
    }

    if (name == "fftw") {
        m_d.reset(new FFTs::D_FFTW(size));
    } else if (name == "dft") {
        m_d.reset(new FFTs::D_DFT(size));
    } else {
        // Reached when a registered name has no branch above.
        std::cerr << "FFT::FFT(" << size << "): ERROR: implementation "
                  << name << " is not compiled in" << std::endl;
        throw InvalidImplementation;
    }
}

// m_d deletes through the FFTImpl base, whose virtual destructor lets the implementation free its
// own tables.
FFT::~FFT() = default;

// Arguments are checked in order, so with several nulls the first is the one reported. Each output
// array takes size/2 + 1 bins.
void FFT::forward(const double *realIn, double *realOut, double *imagOut)
{
    check(realIn, "realIn");
    check(realOut, "realOut");
    check(imagOut, "imagOut");
    m_d->forward(realIn, realOut, imagOut);
}

// Bin k goes to complexOut[2k] and complexOut[2k + 1], so size 8 needs room for 10 values.
void FFT::forwardInterleaved(const double *realIn, double *complexOut)
{
    check(realIn, "realIn");
    check(complexOut, "complexOut");
    m_d->forwardInterleaved(realIn, complexOut);
}

void FFT::forwardPolar(const double *realIn, double *magOut, double *phaseOut)
{
    check(realIn, "realIn");
    check(magOut, "magOut");
    check(phaseOut, "phaseOut");
    m_d->forwardPolar(realIn, magOut, phaseOut);
}

void FFT::forwardMagnitude(const double *realIn, double *magOut)
{
    check(realIn, "realIn");
    check(magOut, "magOut");
    m_d->forwardMagnitude(realIn, magOut);
}

void FFT::forward(const float *realIn, float *realOut, float *imagOut)
{
    check(realIn, "realIn");
    check(realOut, "realOut");
    check(imagOut, "imagOut");
    m_d->forward(realIn, realOut, imagOut);
}

void FFT::forwardInterleaved(const float *realIn, float *complexOut)
{
    check(realIn, "realIn");
    check(complexOut, "complexOut");
    m_d->forwardInterleaved(realIn, complexOut);
}

void FFT::forwardPolar(const float *realIn, float *magOut, float *phaseOut)
{
    check(realIn, "realIn");
    check(magOut, "magOut");
    check(phaseOut, "phaseOut");
    m_d->forwardPolar(realIn, magOut, phaseOut);
}

void FFT::forwardMagnitude(const float *realIn, float *magOut)
{
    check(realIn, "realIn");
    check(magOut, "magOut");
    m_d->forwardMagnitude(realIn, magOut);
}

// A null imagIn is refused here, although D_DFT's own inverse would read it as all zeros. Pass a
// zeroed array for a purely real spectrum.
void FFT::inverse(const double *realIn, const double *imagIn, double *realOut)
{
    check(realIn, "realIn");
    check(imagIn, "imagIn");
    check(realOut, "realOut");
    m_d->inverse(realIn, imagIn, realOut);
}

void FFT::inverseInterleaved(const double *complexIn, double *realOut)
{
    check(complexIn, "complexIn");
    check(realOut, "realOut");
    m_d->inverseInterleaved(complexIn, realOut);
}

// D_DFT does not override this form, so for that implementation the base class version runs.
void FFT::inverseInterleavedOverwriting(double *complexIn, double *realOut)
{
    check(complexIn, "complexIn");
    check(realOut, "realOut");
    m_d->inverseInterleavedOverwriting(complexIn, realOut);
}

void FFT::inversePolar(const double *magIn, const double *phaseIn, double *realOut)
{
    check(magIn, "magIn");
    check(phaseIn, "phaseIn");
    check(realOut, "realOut");
    m_d->inversePolar(magIn, phaseIn, realOut);
}

// Writes size values from size/2 + 1 magnitudes, unscaled like the other inverses.
void FFT::inverseCepstral(const double *magIn, double *cepOut)
{
    check(magIn, "magIn");
    check(cepOut, "cepOut");
    m_d->inverseCepstral(magIn, cepOut);
}

void FFT::inverse(const float *realIn, const float *imagIn, float *realOut)
{
    check(realIn, "realIn");
    check(imagIn, "imagIn");
    check(realOut, "realOut");
    m_d->inverse(realIn, imagIn, realOut);
}

void FFT::inverseInterleaved(const float *complexIn, float *realOut)
{
    check(complexIn, "complexIn");
    check(realOut, "realOut");
    m_d->inverseInterleaved(complexIn, realOut);
}

void FFT::inverseInterleavedOverwriting(float *complexIn, float *realOut)
{
    check(complexIn, "complexIn");
    check(realOut, "realOut");
    m_d->inverseInterleavedOverwriting(complexIn, realOut);
}

void FFT::inversePolar(const float *magIn, const float *phaseIn, float *realOut)
{
    check(magIn, "magIn");
    check(phaseIn, "phaseIn");
    check(realOut, "realOut");
    m_d->inversePolar(magIn, phaseIn, realOut);
}

void FFT::inverseCepstral(const float *magIn, float *cepOut)
{
    check(magIn, "magIn");
    check(cepOut, "cepOut");
    m_d->inverseCepstral(magIn, cepOut);
}

int FFT::getSize() const
{
    return m_d->getSize();
}

// Describes the implementation's working precision, not which overloads may be called: D_DFT
// reports double only, yet serves float calls too.
int FFT::getSupportedPrecisions() const
{
    return m_d->getSupportedPrecisions();
}

// With D_DFT this and initDouble() build the same tables, so the second call returns at once.
void FFT::initFloat()
{
    m_d->initFloat();
}

void FFT::initDouble()
{
    m_d->initDouble();
}

}
