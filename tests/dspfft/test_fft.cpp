/*
 * Compares the FFT implementations, and the FFT facade that picks one by size, with a direct DFT
 * worked out in long double. Most numerical tests take a signal from testSignal, run it through
 * the forward forms, compare the bins with referenceForward, then feed the results to the inverse
 * forms and expect n times the input, since no transform scales. The remaining tests cover the
 * facade's contract: choice of implementation, stderr text, exceptions, allocation, use from
 * several threads and the built-in wisdom. Constructing an FFT can print to stderr, so tests
 * capture that output around it, and each capture has to be ended before the next begins.
 */
#include "dsp/Allocators.h"
#include "dsp/FFT.h"
#include "dsp/FFTDft.h"
#include "dsp/FFTFftw.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using brindlewick::FFT;
using brindlewick::FFTImpl;
namespace FFTs = brindlewick::FFTs;

namespace {

// Direct DFT in extended precision, angles reduced exactly: the yardstick
// every implementation is held to.
struct Spectrum {
    // Holds bins 0 to n/2 only, n / 2 + 1 of each part; for real input the other bins are
    // conjugates of these.
    std::vector<long double> re, im;
};

// cos and sin of 2 pi m / n, m < n.
struct Twiddles {
    // Each entry comes from its own angle rather than by rotating the previous one, so the error
    // does not build up with m.
    explicit Twiddles(std::size_t n) : c(n), s(n) {
        const long double twoPi = 6.283185307179586476925286766559L;
        for (std::size_t m = 0; m < n; ++m) {
            c[m] = cosl(twoPi * m / n);
            s[m] = sinl(twoPi * m / n);
        }
    }
    std::vector<long double> c, s;
};

// Sums every sample for every bin, so the cost grows with n squared; that is acceptable for a
// reference up to the 8192 used here.
Spectrum referenceForward(const std::vector<double> &x)
{
    const std::size_t n = x.size(), h = n / 2 + 1;
    const Twiddles w(n);
    Spectrum s { std::vector<long double>(h), std::vector<long double>(h) };
    for (std::size_t k = 0; k < h; ++k) {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // The twiddles repeat every n steps, so the index is reduced in integers and no large
            // angle is ever rounded. For n = 8, j = 5 and k = 3 the product 15 becomes index 7.
            const std::size_t m = (j * k) % n;
            re += x[j] * w.c[m];
            // The minus sign fixes the forward convention as exp(-2 pi i j k / n); the inverse
            // below uses the opposite sign.
            im -= x[j] * w.s[m];
        }
        s.re[k] = re;
        s.im[k] = im;
    }
    return s;
}

// Unscaled inverse of bins 0 .. n/2 of a real signal's spectrum.
std::vector<long double> referenceInverse(const std::vector<long double> &re,
                                          const std::vector<long double> &im,
                                          std::size_t n)
{
    const std::size_t h = n / 2 + 1;
    const Twiddles w(n);
    std::vector<long double> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        long double sum = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Bins from h upwards are rebuilt as conjugates of the stored ones. For n = 5, h is 3,
            // so k = 3 reads bin 2 and k = 4 reads bin 1, both with the imaginary part negated.
            const long double r = k < h ? re[k] : re[n - k];
            const long double i = k < h ? im[k] : -im[n - k];
            const std::size_t m = (j * k) % n;
            // Only the real part of the product is summed: with conjugate symmetry the imaginary
            // parts cancel over the full circle.
            sum += r * w.c[m] - i * w.s[m];
        }
        out[j] = sum;
    }
    return out;
}

// Repeatable for a given size and seed. The noise is made in float and widened, then the offset
// and tone are added in double.
std::vector<double> testSignal(int n, unsigned seed)
{
    const std::vector<float> noise = testutil::noise(std::size_t(n), seed, 0.5);
    std::vector<double> x(noise.begin(), noise.end());
    // A DC offset and a tone at an exact bin, so that bins 0 and n/2 and
    // a strong peak are all exercised.
    for (int j = 0; j < n; ++j) {
        // n / 3 is an integer division, which puts the tone on a whole bin: 333 for n = 1000, 341
        // for n = 1024. For n below 3 it is 0 and the tone becomes a further offset of 0.5.
        x[j] += 0.25 + 0.5 * std::cos(2.0 * M_PI * double(j) * (n / 3) / n);
    }
    return x;
}

// Relative error allowed against the yardstick: far above rounding, far
// below any real fault (a wrong sign, bin or scale errs by order 1).
template <typename T> double tolerance() { return 1e-12; }
// Single precision carries about seven significant digits, so it needs its own, much wider limit.
template <> double tolerance<float>() { return 2e-5; }

// Largest difference between a result and the reference, relative to the
// largest reference value.
template <typename T>
double relativeError(const std::vector<T> &got, const std::vector<long double> &want)
{
    // The loop follows want, so got has to be at least as long.
    long double worst = 0, scale = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        worst = std::max(worst, fabsl((long double)got[i] - want[i]));
        scale = std::max(scale, fabsl(want[i]));
    }
    // The floor of 1 avoids dividing by zero when the reference is all zeros, as the imaginary
    // part is for n = 1 or 2. Below that floor the error is in effect absolute.
    return double(worst / std::max(scale, 1.0L));
}

// Checks every form of one implementation of size n in precision T
// against the direct DFT: the forward forms bin by bin, the inverse forms
// by round trip (n times the input).
template <typename T>
void checkAllForms(FFTImpl &fft, int n, unsigned seed)
{
    SCOPED_TRACE(std::string("size ") + std::to_string(n) +
                 (std::is_same<T, float>::value ? " single" : " double"));
    const int h = n / 2 + 1;
    const std::vector<double> xd = testSignal(n, seed);
    const std::vector<T> x(xd.begin(), xd.end());
    // The reference sees exactly the rounded input the transform sees.
    const Spectrum want = referenceForward(std::vector<double>(x.begin(), x.end()));
    const double tol = tolerance<T>();

    std::vector<T> re(h), im(h);
    fft.forward(x.data(), re.data(), im.data());
    EXPECT_LT(relativeError(re, want.re), tol);
    EXPECT_LT(relativeError(im, want.im), tol);
    // At bin n/2 of an even size the twiddles are just +1 and -1, so a real signal has no
    // imaginary part there. The bound is set by the largest real bin, because the expected value
    // itself is 0.
    if (n % 2 == 0) {
        long double scale = 0;
        for (long double v : want.re) scale = std::max(scale, fabsl(v));
        EXPECT_LT(std::abs(double(im[n / 2])), tol * double(scale));
    }

    std::vector<T> interleaved(2 * h);
    fft.forwardInterleaved(x.data(), interleaved.data());
    for (int k = 0; k < h; ++k) {
        // The interleaved form must give the same bits as the split form, so no tolerance is
        // allowed.
        EXPECT_EQ(interleaved[2 * k], re[k]) << "bin " << k;
        EXPECT_EQ(interleaved[2 * k + 1], im[k]) << "bin " << k;
    }

    std::vector<T> mag(h), phase(h), magOnly(h);
    fft.forwardPolar(x.data(), mag.data(), phase.data());
    fft.forwardMagnitude(x.data(), magOnly.data());
    std::vector<long double> wantMag(h);
    long double maxMag = 0;
    for (int k = 0; k < h; ++k) {
        // The reference magnitude comes from the reference bins, not from re and im, so an error
        // shared by the forward forms would still show.
        wantMag[k] = sqrtl(want.re[k] * want.re[k] + want.im[k] * want.im[k]);
        maxMag = std::max(maxMag, wantMag[k]);
    }
    EXPECT_LT(relativeError(mag, wantMag), tol);
    EXPECT_LT(relativeError(magOnly, wantMag), tol);
    for (int k = 0; k < h; ++k) {
        // The limit is rounded to T as well: pi as a float is slightly larger than pi as a double,
        // and a correct float phase may sit exactly on it.
        EXPECT_LE(phase[k], T(M_PI));
        EXPECT_GE(phase[k], T(-M_PI));
        // A phase means something only where there is magnitude.
        if (wantMag[k] > 1e-3L * maxMag) {
            const double wantPhase = double(atan2l(want.im[k], want.re[k]));
            // remainder brings the difference into -pi to pi, so phases on either side of the wrap
            // count as close. 3.14 against -3.14 differs by 6.28, which becomes about -0.003.
            const double d = std::remainder(double(phase[k]) - wantPhase, 2 * M_PI);
            // Rounding errors scale with the strongest bins, and a bin kept here may have only a
            // thousandth of the largest magnitude, so its angle is less exact than tol.
            EXPECT_LT(std::abs(d), 50 * tol) << "bin " << k;
        }
    }

    // Round trips: n times the input.
    std::vector<long double> scaled(n);
    for (int j = 0; j < n; ++j) scaled[j] = (long double)x[j] * n;
    std::vector<T> out(n);
    // re and im are the transform's own forward output, so this checks the pair of directions
    // together; the forward half was already held to the reference above.
    fft.inverse(re.data(), im.data(), out.data());
    EXPECT_LT(relativeError(out, scaled), tol) << "inverse";
    fft.inverseInterleaved(interleaved.data(), out.data());
    EXPECT_LT(relativeError(out, scaled), tol) << "inverseInterleaved";
    // The overwriting form may use its input as workspace, so it is given a copy. Its result is
    // compared with out while that still holds the inverseInterleaved result, before inversePolar
    // replaces it.
    std::vector<T> scratch = interleaved;
    std::vector<T> outOverwriting(n);
    fft.inverseInterleavedOverwriting(scratch.data(), outOverwriting.data());
    EXPECT_EQ(outOverwriting, out) << "inverseInterleavedOverwriting";
    fft.inversePolar(mag.data(), phase.data(), out.data());
    // Going back from magnitude and phase adds the rounding of a sine and cosine, hence the wider
    // limit.
    EXPECT_LT(relativeError(out, scaled), 10 * tol) << "inversePolar";

    // The real cepstrum: the unscaled inverse of ln(mag + 0.000001).
    std::vector<long double> logMag(h), zero(h, 0.0L);
    // The logs are taken from the transform's own mag rather than from wantMag, so that only the
    // cepstral step is under test. A real, even spectrum needs no imaginary part, hence zero.
    for (int k = 0; k < h; ++k) logMag[k] = logl((long double)mag[k] + 0.000001L);
    fft.inverseCepstral(mag.data(), out.data());
    EXPECT_LT(relativeError(out, referenceInverse(logMag, zero, std::size_t(n))), tol)
        << "inverseCepstral";
}

std::vector<int> powerOfTwoSizes()
{
    std::vector<int> sizes;
    // Starts at 4, the smallest size the fast path takes, and gives twelve sizes up to 8192.
    for (int n = 4; n <= 8192; n *= 2) sizes.push_back(n);
    return sizes;
}

// Sizes only the direct DFT takes.
const std::vector<int> otherSizes { 1, 2, 3, 5, 6, 12, 17, 255, 1000 };

}

// Every form in each precision, the tables built lazily by the first
// transform.
TEST(FFT, FastPathMatchesDirectDftAtPowerOfTwoSizes)
{
    unsigned seed = 1;
    for (int n : powerOfTwoSizes()) {
        FFTs::D_FFTW fast(n);
        checkAllForms<double>(fast, n, seed);
        // The seed moves on only after the second call, so both precisions see the same signal and
        // the next size gets a new one.
        checkAllForms<float>(fast, n, seed++);
    }
}

TEST(FFT, DirectDftMatchesAtOtherSizes)
{
    unsigned seed = 100;
    for (int n : otherSizes) {
        FFTs::D_DFT dft(n);
        checkAllForms<double>(dft, n, seed);
        checkAllForms<float>(dft, n, seed++);
    }
}

// The direct DFT is also correct at powers of two, so that the two
// implementations agree wherever both apply.
TEST(FFT, DirectDftMatchesAtPowerOfTwoSizesToo)
{
    // These sizes would go to the fast path through the facade, so D_DFT is constructed directly.
    for (int n : { 4, 8, 64, 512, 2048 }) {
        FFTs::D_DFT dft(n);
        checkAllForms<double>(dft, n, 7);
        checkAllForms<float>(dft, n, 7);
    }
}

// Plans run straight on callers' arrays when their alignment matches and
// copy otherwise: either way the same bits come out and the input is left
// as it was.
TEST(FFT, CallersArraysAtAnyAlignmentGiveTheSameBits)
{
    for (int n : { 16, 1024, 4096 }) {
        SCOPED_TRACE(n);
        FFTs::D_FFTW fft(n);
        const int h = n / 2 + 1;
        const std::vector<double> x = testSignal(n, 5);
        // Offsets of 0..3 doubles into one 64-byte aligned block.
        double *block = brindlewick::allocate<double>(std::size_t(4 * n + 8));
        // Room for 2 * h values plus the largest offset of 3.
        double *spectra = brindlewick::allocate<double>(std::size_t(2 * h + 4));
        std::vector<double> mag0, phase0, out0, complex0, back0;
        for (int offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(offset);
            double *in = block + offset;
            // Each offset step moves both arrays by 8 bytes. The extra 4 doubles put out 32 bytes
            // past a 64-byte boundary at offset 0, so in and out differ in 64-byte alignment but
            // agree in 32-byte alignment. The last element used is below 3n + 8, inside the 4n + 8
            // allocated.
            double *out = block + 2 * n + 4 + offset;
            std::copy(x.begin(), x.end(), in);
            std::vector<double> mag(h), phase(h);
            fft.forwardPolar(in, mag.data(), phase.data());
            // Checked straight after the call, since a plan run in place on the caller's array
            // could have altered it.
            EXPECT_TRUE(std::equal(x.begin(), x.end(), in));
            fft.inversePolar(mag.data(), phase.data(), out);
            std::vector<double> back(out, out + n);

            // Interleaved spectra written and read in place where aligned.
            double *complex = spectra + offset;
            fft.forwardInterleaved(in, complex);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), in));
            // The spectrum has to be copied out before the next call, which is free to destroy the
            // contents of complex.
            std::vector<double> spectrum(complex, complex + 2 * h);
            fft.inverseInterleavedOverwriting(complex, out);
            std::vector<double> backInterleaved(out, out + n);
            // The first pass, at offset 0, records the results that the three later offsets must
            // repeat bit for bit. It also ties them to the split forward form and to the copying
            // inverse, so the passes cannot all agree on a wrong answer of their own.
            if (offset == 0) {
                mag0 = mag, phase0 = phase, out0 = back;
                complex0 = spectrum, back0 = backInterleaved;
                std::vector<double> re(h), im(h), copied(n);
                fft.forward(x.data(), re.data(), im.data());
                for (int k = 0; k < h; ++k) {
                    EXPECT_EQ(spectrum[std::size_t(2 * k)], re[std::size_t(k)]);
                    EXPECT_EQ(spectrum[std::size_t(2 * k + 1)], im[std::size_t(k)]);
                }
                fft.inverseInterleaved(spectrum.data(), copied.data());
                EXPECT_EQ(backInterleaved, copied);
            } else {
                EXPECT_EQ(mag, mag0);
                EXPECT_EQ(phase, phase0);
                EXPECT_EQ(back, out0);
                EXPECT_EQ(spectrum, complex0);
                EXPECT_EQ(backInterleaved, back0);
            }
        }
        // Memory from brindlewick::allocate goes back through its matching deallocate; the vectors
        // hold copies, so nothing refers to it afterwards.
        brindlewick::deallocate(spectra);
        brindlewick::deallocate(block);
    }
}

// The facade forwards to the implementation it chose; spot-check its
// forms in both precisions on a fast and a fallback size.
TEST(FFT, FacadeForwardsEveryForm)
{
    for (int n : { 1024, 1000 }) {
        SCOPED_TRACE(n);
        // Size 1000 prints a fallback warning during construction. The captured text is fetched
        // only to end the capture and is then dropped; the messages have their own test.
        testing::internal::CaptureStderr();
        FFT fft(n);
        testing::internal::GetCapturedStderr();
        const int h = n / 2 + 1;
        const std::vector<double> x = testSignal(n, 3);
        const std::vector<float> xf(x.begin(), x.end());
        // One double-precision reference serves both precisions: rounding the input to float
        // shifts it by far less than the 2e-5 allowed below.
        const Spectrum want = referenceForward(x);

        std::vector<double> re(h), im(h), mag(h), phase(h), magOnly(h), c(2 * h), out(n);
        fft.forward(x.data(), re.data(), im.data());
        fft.forwardPolar(x.data(), mag.data(), phase.data());
        fft.forwardMagnitude(x.data(), magOnly.data());
        fft.forwardInterleaved(x.data(), c.data());
        EXPECT_LT(relativeError(re, want.re), 1e-12);
        EXPECT_LT(relativeError(im, want.im), 1e-12);
        // Bin n / 3 carries the test tone, so the value is large and a comparison within a few
        // units in the last place is meaningful. In a bin near zero, rounding alone could break
        // it.
        EXPECT_DOUBLE_EQ(magOnly[n / 3], mag[n / 3]);
        EXPECT_DOUBLE_EQ(c[2 * (n / 3)], re[n / 3]);

        std::vector<long double> scaled(n);
        for (int j = 0; j < n; ++j) scaled[j] = (long double)x[j] * n;
        fft.inverse(re.data(), im.data(), out.data());
        EXPECT_LT(relativeError(out, scaled), 1e-12);
        fft.inversePolar(mag.data(), phase.data(), out.data());
        EXPECT_LT(relativeError(out, scaled), 1e-11);
        fft.inverseInterleaved(c.data(), out.data());
        EXPECT_LT(relativeError(out, scaled), 1e-12);

        std::vector<float> fre(h), fim(h), fmag(h), fphase(h), fmagOnly(h), fc(2 * h), fout(n);
        fft.forward(xf.data(), fre.data(), fim.data());
        fft.forwardPolar(xf.data(), fmag.data(), fphase.data());
        fft.forwardMagnitude(xf.data(), fmagOnly.data());
        fft.forwardInterleaved(xf.data(), fc.data());
        EXPECT_LT(relativeError(fre, want.re), 2e-5);
        EXPECT_LT(relativeError(fim, want.im), 2e-5);
        EXPECT_FLOAT_EQ(fmagOnly[n / 3], fmag[n / 3]);
        EXPECT_FLOAT_EQ(fc[2 * (n / 3) + 1], fim[n / 3]);
        fft.inverse(fre.data(), fim.data(), fout.data());
        EXPECT_LT(relativeError(fout, scaled), 2e-5);
        fft.inversePolar(fmag.data(), fphase.data(), fout.data());
        EXPECT_LT(relativeError(fout, scaled), 1e-4);
        fft.inverseInterleaved(fc.data(), fout.data());
        EXPECT_LT(relativeError(fout, scaled), 2e-5);

        // Cepstra agree between the precisions.
        std::vector<double> cep(n);
        std::vector<float> fcep(n);
        fft.inverseCepstral(mag.data(), cep.data());
        fft.inverseCepstral(fmag.data(), fcep.data());
        // Here the double result acts as the reference, so this shows agreement between the
        // precisions and not correctness, which checkAllForms covers for each implementation.
        std::vector<long double> cepWant(cep.begin(), cep.end());
        EXPECT_LT(relativeError(fcep, cepWant), 1e-4);
    }
}

// ln(0.000001) in every bin is a constant spectrum: its unscaled inverse
// is n ln(0.000001) at sample 0 and 0 elsewhere, all finite.
TEST(FFT, CepstrumOfSilenceIsFinite)
{
    // Two sizes for each implementation: 8 and 1024 take the fast path, 1000 and 3 the direct DFT.
    for (int n : { 8, 1024, 1000, 3 }) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        FFT fft(n);
        testing::internal::GetCapturedStderr();
        const int h = n / 2 + 1;
        const double floorLog = std::log(0.000001);
        std::vector<double> mag(h, 0.0), cep(n);
        fft.inverseCepstral(mag.data(), cep.data());
        std::vector<float> fmag(h, 0.0f), fcep(n);
        fft.inverseCepstral(fmag.data(), fcep.data());
        for (int j = 0; j < n; ++j) {
            // ln(0.000001) is about -13.8155, so for n = 8 sample 0 should be about -110.52.
            const double want = j == 0 ? n * floorLog : 0.0;
            ASSERT_TRUE(std::isfinite(cep[j]));
            ASSERT_TRUE(std::isfinite(fcep[j]));
            // The tolerance grows with n because the unscaled inverse adds up n bins.
            EXPECT_NEAR(cep[j], want, 1e-9 * n) << "sample " << j;
            EXPECT_NEAR(fcep[j], want, 1e-4 * n) << "sample " << j;
        }
    }
}

// Which implementation serves a size, and what the constructor says.
TEST(FFT, ChoosesFastPathOnlyForPowersOfTwoFromFour)
{
    const std::string fallback = ", falling back to slow DFT\n";
    struct Case { int size; std::string stderrText; int precisions; };
    const Case cases[] = {
        { 1024, "FFT::FFT(1024): using implementation: fftw\n", 3 },
        { 4, "FFT::FFT(4): using implementation: fftw\n", 3 },
        { 8192, "FFT::FFT(8192): using implementation: fftw\n", 3 },
        { 1000, "WARNING: zmfft: No compiled-in implementation supports size 1000" + fallback +
                "FFT::FFT(1000): using implementation: dft\n", 2 },
        { 2, "WARNING: zmfft: No compiled-in implementation supports size 2" + fallback +
             "FFT::FFT(2): using implementation: dft\n", 2 },
        { 1, "WARNING: zmfft: No compiled-in implementation supports size 1" + fallback +
             "FFT::FFT(1): using implementation: dft\n", 2 },
        { 17, "WARNING: zmfft: No compiled-in implementation supports size 17" + fallback +
              "FFT::FFT(17): using implementation: dft\n", 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        testing::internal::CaptureStderr();
        // The second argument is the debug level; at 1 the constructor also names the
        // implementation it chose. The whole text is compared, so the warning has to come before
        // that line.
        FFT fft(c.size, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(fft.getSize(), c.size);
        EXPECT_EQ(fft.getSupportedPrecisions(), c.precisions);
    }

    // At debug level 0 (the engines') a fast size says nothing.
    testing::internal::CaptureStderr();
    // Leaving the argument out gives level 0.
    FFT quiet(1024);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FFT, RefusesSizesBelowOne)
{
    for (int n : { 0, -4 }) {
        testing::internal::CaptureStderr();
        try {
            FFT fft(n);
            // ADD_FAILURE records the fault without leaving the test, so the capture below is
            // still ended on this path.
            ADD_FAILURE() << "size " << n << " accepted";
        } catch (FFT::Exception e) {
            EXPECT_EQ(e, FFT::InvalidSize);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "FFT::FFT(" + std::to_string(n) + "): ERROR: size must be at least 1\n");
    }
}

// Each null argument is named, thrown as NullArgument and leaves the
// outputs as they were.
TEST(FFT, NullArgumentsAreReportedAndNothingIsWritten)
{
    for (int n : { 16, 10 }) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        FFT fft(n);
        testing::internal::GetCapturedStderr();
        const int h = n / 2 + 1;
        const double sentinel = 12345.0;
        // a and b are n long, not h, because the inverse forms would write n samples to them. The
        // sentinel is a value that none of these transforms of ones would be likely to produce.
        std::vector<double> in(n, 1.0), a(n, sentinel), b(n, sentinel), c(n, sentinel);
        // The typed pointer also selects the overload: nullptr alone fits both the double and the
        // float forms, and the other argument settles it.
        const double *cin = in.data();

        // The calls are stored as closures over the buffers by reference and run later in one
        // loop, so the buffers have to outlive the list. The name is the parameter expected in the
        // error message.
        struct Case { std::string name; std::function<void()> call; };
        const std::vector<Case> cases {
            { "realIn", [&] { fft.forward(nullptr, a.data(), b.data()); } },
            { "realOut", [&] { fft.forward(cin, nullptr, b.data()); } },
            { "imagOut", [&] { fft.forward(cin, a.data(), nullptr); } },
            { "realIn", [&] { fft.forwardPolar(nullptr, a.data(), b.data()); } },
            { "magOut", [&] { fft.forwardPolar(cin, nullptr, b.data()); } },
            { "phaseOut", [&] { fft.forwardPolar(cin, a.data(), nullptr); } },
            { "realIn", [&] { fft.forwardMagnitude(nullptr, a.data()); } },
            { "magOut", [&] { fft.forwardMagnitude(cin, nullptr); } },
            { "realIn", [&] { fft.inverse(nullptr, cin, a.data()); } },
            { "imagIn", [&] { fft.inverse(cin, nullptr, a.data()); } },
            { "realOut", [&] { fft.inverse(cin, cin, nullptr); } },
            { "magIn", [&] { fft.inversePolar(nullptr, cin, a.data()); } },
            { "phaseIn", [&] { fft.inversePolar(cin, nullptr, a.data()); } },
            { "realOut", [&] { fft.inversePolar(cin, cin, nullptr); } },
            { "magIn", [&] { fft.inverseCepstral(nullptr, a.data()); } },
            { "cepOut", [&] { fft.inverseCepstral(cin, nullptr); } },
            { "realIn", [&] { fft.forwardInterleaved(nullptr, a.data()); } },
            { "complexOut", [&] { fft.forwardInterleaved(cin, nullptr); } },
            { "complexIn", [&] { fft.inverseInterleaved(nullptr, a.data()); } },
            { "realOut", [&] { fft.inverseInterleaved(cin, nullptr); } },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            testing::internal::CaptureStderr();
            try {
                c.call();
                ADD_FAILURE() << "no exception";
            } catch (FFT::Exception e) {
                EXPECT_EQ(e, FFT::NullArgument);
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "FFT: ERROR: Null argument " + c.name + "\n");
        }
        // Checked once after all the cases, so a write by any one of them shows up here.
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(a[i], sentinel);
            ASSERT_EQ(b[i], sentinel);
        }

        // The single-precision forms check the same way.
        std::vector<float> fa(h, 1.0f);
        testing::internal::CaptureStderr();
        EXPECT_THROW(fft.forward(fa.data(), fa.data(), static_cast<float *>(nullptr)),
                     FFT::Exception);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "FFT: ERROR: Null argument imagOut\n");
    }
}

// After initFloat/initDouble no transform allocates, on either
// implementation, in any form.
TEST(FFT, TransformsAllocateNothingAfterInit)
{
    for (int n : { 1024, 8192, 1000 }) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        FFT fft(n);
        testing::internal::GetCapturedStderr();
        // Both precisions have to be prepared before counting starts; otherwise the first
        // transform in each would build its tables lazily and be counted.
        fft.initFloat();
        fft.initDouble();
        const int h = n / 2 + 1;
        std::vector<double> x = testSignal(n, 5), re(h), im(h), c(2 * h), out(n);
        std::vector<float> xf(x.begin(), x.end()), fre(h), fim(h), fc(2 * h), fout(n);

        // All the vectors exist before this point, so whatever is counted comes from the
        // transforms.
        testutil::AllocationCounter counter;
        fft.forward(x.data(), re.data(), im.data());
        fft.forwardInterleaved(x.data(), c.data());
        fft.forwardMagnitude(x.data(), out.data());
        // This replaces re and im with magnitude and phase, which suit the two polar calls that
        // follow. The later plain inverse then reads them as real and imaginary parts; its output
        // means nothing, but only allocations matter here.
        fft.forwardPolar(x.data(), re.data(), im.data());
        fft.inversePolar(re.data(), im.data(), out.data());
        fft.inverseCepstral(re.data(), out.data());
        fft.inverse(re.data(), im.data(), out.data());
        fft.inverseInterleaved(c.data(), out.data());
        fft.forward(xf.data(), fre.data(), fim.data());
        fft.forwardInterleaved(xf.data(), fc.data());
        fft.forwardMagnitude(xf.data(), fout.data());
        fft.forwardPolar(xf.data(), fre.data(), fim.data());
        fft.inversePolar(fre.data(), fim.data(), fout.data());
        fft.inverseCepstral(fre.data(), fout.data());
        fft.inverse(fre.data(), fim.data(), fout.data());
        fft.inverseInterleaved(fc.data(), fout.data());
        EXPECT_EQ(counter.count(), 0u);
    }
}

// Engines are built on several threads at once; planning must be
// serialised and each FFT still correct. Run under ThreadSanitizer too.
TEST(FFT, BuildsAndRunsOnSeveralThreadsAtOnce)
{
    const int threads = 4;
    // The workers only count mismatches; the main thread makes the assertion after joining them.
    std::atomic<int> failures { 0 };
    // Holds the workers back until all of them exist and stderr is captured, so that their
    // constructors overlap as much as possible.
    std::atomic<bool> go { false };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop variable changes while the threads run. The rest
        // is captured by reference, which holds because the threads are joined before those locals
        // go away.
        pool.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 20; ++round) {
                for (int n : { 256, 512, 2048, 4096, 12 }) {
                    std::unique_ptr<FFT> fft(new FFT(n));
                    // Mixes early and lazy set-up: in round 0 threads 1 and 3 prepare double in
                    // advance while 0 and 2 leave it to the first transform, and the roles swap
                    // each round.
                    if ((round + t) % 2) fft->initDouble();
                    const int h = n / 2 + 1;
                    // With 20 rounds and steps of 100 for each thread, no two pairs of thread and
                    // round share a seed.
                    std::vector<double> x = testSignal(n, unsigned(t * 100 + round));
                    std::vector<double> re(h), im(h), out(n);
                    std::vector<float> xf(x.begin(), x.end()), fre(h), fim(h), fout(n);
                    fft->forward(x.data(), re.data(), im.data());
                    fft->inverse(re.data(), im.data(), out.data());
                    fft->forward(xf.data(), fre.data(), fim.data());
                    fft->inverse(fre.data(), fim.data(), fout.data());
                    for (int j = 0; j < n; ++j) {
                        // The inverse is unscaled, so the output is compared with n times the
                        // input and the limits are scaled by n too.
                        if (std::abs(out[j] - x[j] * n) > 1e-9 * n ||
                            std::abs(fout[j] - xf[j] * n) > 1e-3 * n) {
                            ++failures;
                            // Leaves only the sample loop, so a bad transform pair counts once
                            // however many samples are wrong.
                            break;
                        }
                    }
                }
            }
        });
    }
    // Capturing starts before the workers are released and ends after they are joined, so the
    // warnings for size 12 all fall inside it.
    testing::internal::CaptureStderr();
    go = true;
    for (std::thread &t : pool) t.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures.load(), 0);
}

// The engines' plans come from the built-in wisdom, so that every run
// takes the same ones; a change to how plans are made (arrays, flags)
// would quietly leave it unused.
TEST(FFT, BuiltInWisdomCoversTheEnginesSizes)
{
    // An assertion rather than an expectation: if the wisdom was not accepted, the checks of each
    // size below would only repeat that failure.
    ASSERT_TRUE(FFTs::D_FFTW::builtInWisdomTaken());
    for (int n = 128; n <= 16384; n *= 2) {
        EXPECT_TRUE(FFTs::D_FFTW::builtInWisdomCovers(n)) << n;
    }
    // A size outside the covered range must be reported as such, which shows that the query does
    // not simply answer yes to everything.
    EXPECT_FALSE(FFTs::D_FFTW::builtInWisdomCovers(64));
}
