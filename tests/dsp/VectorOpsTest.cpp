/*
 * Checks the array operations against plain scalar arithmetic, the standard maths functions, or a
 * second route to the same result. Typed tests run the same-type operations for float and double;
 * the mixed tests cover conversion and float input accumulated into doubles. The polar and
 * Cartesian tests feed wide ranges of magnitudes and phases and compare with atan2, hypot, sin and
 * cos. The path tests call the plain and AVX2 builds by name and compare them with each other.
 * Exact equality is demanded where results must be identical, and a tolerance is used where
 * rounding may differ.
 */
#include "dsp/VectorOps.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace Tessaly;

// Each value is computed from its index instead of by repeated addition, so rounding does not
// build up along the ramp.
template <typename T>
std::vector<T> ramp(int n, T start, T step)
{
    std::vector<T> v(n);
    for (int i = 0; i < n; ++i) v[i] = start + step * T(i);
    return v;
}

// The fixture holds no state; it exists so that the typed tests below run once for float and once
// for double.
template <typename T> class VectorOps : public ::testing::Test {};
using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(VectorOps, SampleTypes);

TYPED_TEST(VectorOps, ElementWiseResults)
{
    using T = TypeParam;
    const int n = 37; // not a multiple of any vector width
    // The ramps run from 1 to 19 in halves and from -3 to 6 in quarters. Their sums, products and
    // squares are exact even in float, which is why most checks here can ask for equality.
    const auto a = ramp<T>(n, T(1), T(0.5));
    const auto b = ramp<T>(n, T(-3), T(0.25));

    std::vector<T> d(n);
    vcopy(d.data(), a.data(), n);
    EXPECT_EQ(d, a);

    vadd(d.data(), b.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] + b[i]);

    vcopy(d.data(), a.data(), n);
    vmultiply(d.data(), b.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * b[i]);

    vmultiply(d.data(), a.data(), a.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * a[i]);

    vcopy(d.data(), b.data(), n);
    vaddProduct(d.data(), a.data(), a.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(d[i], b[i] + a[i] * a[i], 1e-5);

    vcopy(d.data(), a.data(), n);
    vscale(d.data(), 0.5, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], a[i] * T(0.5));

    vcopy(d.data(), b.data(), n);
    vsquare(d.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], b[i] * b[i]);

    vcopy(d.data(), b.data(), n);
    vexp(d.data(), n);
    // The tolerance is relative, because the results run from about 0.05 at -3 to about 403 at 6.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(d[i], std::exp(double(b[i])), 1e-6 * std::exp(double(b[i])));

    vzero(d.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], T(0));
}

TYPED_TEST(VectorOps, MoveHandlesOverlapInBothDirections)
{
    using T = TypeParam;
    auto v = ramp<T>(20, T(0), T(1));
    // Source and destination share seven elements. A plain ascending copy would overwrite v[3]
    // with 0 before reading it as a source, leaving 0 in v[6] where 3 belongs.
    vmove(v.data() + 3, v.data(), 10); // forwards over itself
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v[3 + i], T(i));
    v = ramp<T>(20, T(0), T(1));
    // Here a descending copy would go wrong: v[9] would already hold 12 when v[6] is taken from
    // it, instead of 9.
    vmove(v.data(), v.data() + 3, 10); // backwards over itself
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i], T(i + 3));
}

TYPED_TEST(VectorOps, SwapHalvesCentresAFrame)
{
    using T = TypeParam;
    auto v = ramp<T>(8, T(0), T(1));
    // With an even length the swap is its own inverse, so the second call restores the ramp.
    vswapHalves(v.data(), 8);
    EXPECT_EQ(v, (std::vector<T>{4, 5, 6, 7, 0, 1, 2, 3}));
    vswapHalves(v.data(), 8);
    EXPECT_EQ(v, ramp<T>(8, T(0), T(1)));
    // Odd length: the last element stays where it is.
    auto o = ramp<T>(5, T(0), T(1));
    vswapHalves(o.data(), 5);
    EXPECT_EQ(o, (std::vector<T>{2, 3, 0, 1, 4}));
}

// The fused forms give exactly the bits of the separate steps: window
// then shift, and shift then overlap-add of a middle stretch.
TYPED_TEST(VectorOps, FusedShiftsMatchTheSeparateSteps)
{
    using T = TypeParam;
    std::mt19937 rng(7);
    std::uniform_real_distribution<T> dist(T(-1), T(1));
    for (int size : {2, 8, 64, 4096}) {
        SCOPED_TRACE(size);
        std::vector<T> a(size), w(size);
        for (int i = 0; i < size; ++i) a[i] = dist(rng), w[i] = dist(rng);

        std::vector<T> separate(size), fused(size);
        vmultiply(separate.data(), a.data(), w.data(), size);
        vswapHalves(separate.data(), size);
        vmultiplySwappingHalves(fused.data(), a.data(), w.data(), size);
        EXPECT_EQ(fused, separate);

        // Stretches inside either half, across the middle, and the whole.
        const int h = size / 2;
        // For size 8 the pairs of start and count are (0, 8), (0, 2), (4, 4), (2, 4) and (2, 2);
        // the fourth crosses the middle. For size 2 some counts become 0, which must leave nothing
        // to add.
        for (auto [from, n] : {std::pair{0, size}, {0, h / 2}, {h, h}, {h / 2, h}, {size / 4, size / 4}}) {
            SCOPED_TRACE(testing::Message() << from << " " << n);
            std::vector<T> accumulated(n), accumulatedFused(n);
            // Both accumulators start from the same random contents, so a form that overwrites
            // instead of adding is caught.
            for (int i = 0; i < n; ++i) accumulated[i] = accumulatedFused[i] = dist(rng);
            std::vector<T> shifted = a;
            vswapHalves(shifted.data(), size);
            vaddProduct(accumulated.data(), shifted.data() + from, w.data(), n);
            // The start offset applies to the swapped frame only, while the window is read from
            // its first element. With size 8 and start 2, the four inputs are a[6], a[7], a[0] and
            // a[1], multiplied by w[0] to w[3].
            vaddProductSwappedHalves(accumulatedFused.data(), a.data(), size, from, w.data(), n);
            EXPECT_EQ(accumulatedFused, accumulated);
        }
    }
}

// A count of zero or below must return before touching memory. The sources differ from the
// destinations in each position, so even one element written by a copy would show.
TYPED_TEST(VectorOps, ZeroOrNegativeCountsTouchNothing)
{
    using T = TypeParam;
    const std::vector<T> before{7, 8, 9};
    auto d = before;
    const std::vector<T> s{1, 2, 3};
    std::vector<T> phase = before;
    for (int n : {0, -1, -100}) {
        vcopy(d.data(), s.data(), n);
        vmove(d.data(), s.data(), n);
        vzero(d.data(), n);
        vconvert(d.data(), s.data(), n);
        vadd(d.data(), s.data(), n);
        vmultiply(d.data(), s.data(), n);
        vmultiply(d.data(), s.data(), s.data(), n);
        vaddProduct(d.data(), s.data(), s.data(), n);
        vscale(d.data(), 2.0, n);
        vsquare(d.data(), n);
        vexp(d.data(), n);
        vmagnitudes(d.data(), s.data(), s.data(), n);
        vtoPolar(d.data(), phase.data(), s.data(), s.data(), n);
        vswapHalves(d.data(), n);
    }
    EXPECT_EQ(d, before);
    EXPECT_EQ(phase, before);
}

// Past the vector width, with the values a conversion must carry exactly.
TEST(VectorOpsMixed, FloatToDoubleIsExactAtEveryLength)
{
    std::vector<float> f = ramp(37, -3.0f, 0.173f);
    f[5] = std::numeric_limits<float>::infinity();
    f[11] = std::numeric_limits<float>::denorm_min();
    f[36] = -0.0f;
    for (int n : {0, 1, 3, 4, 9, 37}) {
        // The buffer is one longer than the longest run and filled with 7, so d[n] reveals a write
        // past the requested count.
        std::vector<double> d(38, 7.0);
        vconvert(d.data(), f.data(), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], double(f[i])) << n << " " << i;
        EXPECT_EQ(d[n], 7.0) << n;
        if (n == 37) {
            // Equality treats -0.0 and 0.0 as the same, so the sign has to be tested separately.
            EXPECT_TRUE(std::signbit(d[36]));
        }
    }
}

TEST(VectorOpsMixed, SumsEveryElementAtEveryLength)
{
    // Whole numbers: every order of adding gives the exact sum.
    for (int n : {0, 1, 2, 3, 4, 5, 8, 37}) {
        // The ramp is the odd numbers 1, 3, 5 and so on, whose first n sum to n squared. For n = 3
        // the sum is 9 and the squares 1 + 9 + 25 make 35, which is 3 * 5 * 7 / 3.
        const std::vector<double> x = ramp(n, 1.0, 2.0);
        EXPECT_EQ(vsum(x.data(), n), double(n) * double(n)) << n;
        // The first n odd squares sum to n (2n - 1)(2n + 1) / 3.
        EXPECT_EQ(vsumOfSquares(x.data(), n), double(n * (2 * n - 1) * (2 * n + 1) / 3)) << n;
    }
}

TEST(VectorOpsMixed, PairsOfFloatAndDouble)
{
    const std::vector<float> f{0.1f, -2.5f, 3.0e-8f, 1.0e6f};
    std::vector<double> d(4);
    vconvert(d.data(), f.data(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], double(f[i]));

    std::vector<float> back(4);
    // 0.1 and 1/3 need rounding to float, and 1e-40 lies below float's normal range; each must
    // match an ordinary cast.
    const std::vector<double> exact{0.1, 1.0 / 3.0, -7.25, 1e-40};
    vconvert(back.data(), exact.data(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], float(exact[i]));

    // Accumulating float frames into a double buffer keeps double precision.
    std::vector<double> acc(4, 1.0);
    vadd(acc.data(), f.data(), 4);
    // The entry 3.0e-8f shows the difference: added to 1 in float arithmetic it would round away,
    // because that is less than half the gap to the next float.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(acc[i], 1.0 + double(f[i]));

    std::vector<double> ola(4, 0.0);
    const std::vector<double> w{0.5, 0.25, 2.0, 1.0};
    vaddProduct(ola.data(), f.data(), w.data(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(ola[i], double(f[i]) * w[i]);

    std::vector<double> mag(4);
    vmagnitudes(mag.data(), f.data(), f.data(), 4);
    // The same array serves as real and imaginary part, so each magnitude is the square root of 2
    // times the absolute value.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(mag[i], std::sqrt(2.0) * std::fabs(double(f[i])), 1e-6 * std::fabs(f[i]));
}

// Inputs covering every quadrant, both axes, signed zeros, the fold
// point of the approximation and a wide range of magnitudes.
template <typename T>
void polarInputs(std::vector<T> &re, std::vector<T> &im)
{
    // Pairing each value with each gives 64 points, among them the origin with all four
    // combinations of zero signs.
    const T special[] = {T(0), T(-0.0), T(1), T(-1), T(0.66), T(-0.66), T(1e-30), T(1e30)};
    for (T r : special) {
        for (T i : special) {
            re.push_back(r);
            im.push_back(i);
        }
    }
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> e(-20.0, 20.0);
    for (int k = 0; k < 200000; ++k) {
        // The exponent is divided by 4, so the scale runs from 1e-5 to 1e5, spread evenly over the
        // powers of ten.
        const double scale = std::pow(10.0, e(rng) / 4.0);
        re.push_back(T(u(rng) * scale));
        im.push_back(T(u(rng) * scale));
    }
}

// Returns the largest absolute phase error in radians and stores the largest relative magnitude
// error in its argument. Phase is checked at all points, magnitude only at those within the range
// tested below. A result of -pi where pi is wanted gives an error of 2 pi, which the fold reduces
// to 0.
template <typename T>
double worstPhaseError(double &worstMagRel)
{
    std::vector<T> re, im;
    polarInputs(re, im);
    const int n = int(re.size());
    std::vector<T> mag(n), phase(n);
    vtoPolar(mag.data(), phase.data(), re.data(), im.data(), n);
    double worst = 0.0;
    worstMagRel = 0.0;
    for (int i = 0; i < n; ++i) {
        const double want = std::atan2(double(im[i]), double(re[i]));
        double err = std::fabs(double(phase[i]) - want);
        // +pi and -pi are the same direction.
        err = std::min(err, std::fabs(err - 2.0 * M_PI));
        worst = std::max(worst, err);
        const double m = std::hypot(double(re[i]), double(im[i]));
        // Squares of T must neither underflow nor overflow.
        if (m > 1e-15 && m < 1e15) {
            // The lower bound on m also keeps the origin out, where this division would be by
            // zero.
            worstMagRel = std::max(worstMagRel, std::fabs(double(mag[i]) - m) / m);
        }
    }
    return worst;
}

TEST(VectorOpsPolar, DoublePhaseMatchesAtan2ToTwelveDigits)
{
    double magErr = 0;
    // This call fills magErr, so it has to come before the magnitude check.
    EXPECT_LT(worstPhaseError<double>(magErr), 1e-12);
    EXPECT_LT(magErr, 1e-15);
}

TEST(VectorOpsPolar, FloatPhaseWithinAMicroradian)
{
    double magErr = 0;
    EXPECT_LT(worstPhaseError<float>(magErr), 1e-6);
    EXPECT_LT(magErr, 2e-7);
}

TEST(VectorOpsPolar, SignedZerosAndAxesFollowAtan2)
{
    // The second and third points differ only in the sign of the zero, yet atan2 gives pi for one
    // and -pi for the other. The last point must give -0.0.
    const double re[] = {0.0, -1.0, -1.0, 0.0, 0.0, 2.0};
    const double im[] = {0.0, 0.0, -0.0, 3.0, -3.0, -0.0};
    double mag[6], phase[6];
    vtoPolar(mag, phase, re, im, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(phase[i], std::atan2(im[i], re[i])) << i;
        // EXPECT_DOUBLE_EQ accepts 0.0 for -0.0, so the sign bit is compared as well.
        EXPECT_EQ(std::signbit(phase[i]), std::signbit(std::atan2(im[i], re[i]))) << i;
    }
}

TEST(VectorOpsRealTime, NoOperationAllocates)
{
    const int n = 1024;
    std::vector<double> a(n, 0.5), b(n, 0.25), c(n), ph(n);
    std::vector<float> f(n, 0.125f), g(n, 0.75f);
    // The counter is created after the vectors, whose own storage would otherwise be counted.
    testutil::AllocationCounter counter;
    vcopy(c.data(), a.data(), n);
    vmove(c.data() + 1, c.data(), n - 1);
    vconvert(c.data(), f.data(), n);
    vconvert(g.data(), a.data(), n);
    vadd(c.data(), f.data(), n);
    vmultiply(c.data(), a.data(), b.data(), n);
    vaddProduct(c.data(), a.data(), b.data(), n);
    vscale(c.data(), 0.5, n);
    vsquare(c.data(), n);
    vexp(c.data(), n);
    vmagnitudes(c.data(), a.data(), b.data(), n);
    vtoPolar(c.data(), ph.data(), a.data(), b.data(), n);
    // The outputs overwrite the inputs here. Only the allocation count is checked in this test,
    // not the values.
    vtoPolar(g.data(), f.data(), g.data(), f.data(), n);
    vswapHalves(c.data(), n);
    vzero(c.data(), n);
    EXPECT_EQ(counter.count(), 0u);
}

}

namespace {

// Phases over many turns, as the phase advance produces before wrapping,
// plus the quadrant boundaries where a reduction slip would show.
std::vector<double> testPhases()
{
    // The list is 4000 random phases, 17 multiples of pi/4 from -2 pi to 2 pi, each with a
    // neighbour 1e-12 to either side, and two single values: 4053 in all. The seed is fixed, so
    // the tests that call this work on the same phases.
    std::vector<double> p;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> wide(-200.0, 200.0);
    for (int i = 0; i < 4000; ++i) p.push_back(wide(random));
    for (int k = -8; k <= 8; ++k) {
        for (double d : {-1e-12, 0.0, 1e-12}) p.push_back(k * M_PI / 4 + d);
    }
    p.push_back(-0.0);
    p.push_back(3.0e9); // past the reduction's range: the library's value
    return p;
}

TEST(VectorOpsCartesian, SineAndCosineWithinTwoUlpsOfTheLibrary)
{
    const auto phase = testPhases();
    const int n = int(phase.size());
    std::vector<double> mag(n), re(n), im(n);
    for (int i = 0; i < n; ++i) mag[i] = 0.5 + (i % 13);
    vpolarToCartesian(re.data(), im.data(), mag.data(), phase.data(), n);
    for (int i = 0; i < n; ++i) {
        // The error grows with the magnitude, so the tolerance is scaled by it; magnitudes run
        // from 0.5 to 12.5.
        ASSERT_NEAR(re[i], mag[i] * std::cos(phase[i]), 4e-16 * mag[i]) << phase[i];
        ASSERT_NEAR(im[i], mag[i] * std::sin(phase[i]), 4e-16 * mag[i]) << phase[i];
    }

    std::vector<double> c(2 * n);
    vpolarToCartesianInterleaved(c.data(), mag.data(), phase.data(), n);
    for (int i = 0; i < n; ++i) {
        // The real part sits at even positions and the imaginary part after it. Equality is exact,
        // so both layouts must produce the same values.
        ASSERT_EQ(c[2 * i], re[i]);
        ASSERT_EQ(c[2 * i + 1], im[i]);
    }

    std::vector<float> fm(mag.begin(), mag.end()), fp(phase.begin(), phase.end());
    std::vector<float> fr(n), fi(n);
    vpolarToCartesian(fr.data(), fi.data(), fm.data(), fp.data(), n);
    for (int i = 0; i < n; ++i) {
        // The reference uses the phase after narrowing to float. Near 200 the narrowing alone can
        // move a phase by several millionths, far more than the 2e-7 allowed.
        ASSERT_NEAR(fr[i], fm[i] * std::cos(double(fp[i])), 2e-7 * fm[i]) << fp[i];
        ASSERT_NEAR(fi[i], fm[i] * std::sin(double(fp[i])), 2e-7 * fm[i]) << fp[i];
    }
}

TEST(VectorOpsCartesian, RoundTripThroughPolarAndInterleavedForms)
{
    const int n = 517;
    std::mt19937 random(3);
    std::normal_distribution<double> gauss;
    std::vector<double> re(n), im(n), c(2 * n), mag(n), phase(n), mag2(n), phase2(n);
    for (int i = 0; i < n; ++i) re[i] = gauss(random), im[i] = gauss(random);
    vinterleave(c.data(), re.data(), im.data(), n);
    vcartesianInterleavedToPolar(mag.data(), phase.data(), c.data(), n);
    vtoPolar(mag2.data(), phase2.data(), re.data(), im.data(), n);
    EXPECT_EQ(mag, mag2);
    EXPECT_EQ(phase, phase2);
    // mag2 is overwritten here, so the next check compares the magnitude-only form with the
    // magnitudes of the full conversion.
    vcartesianInterleavedToMagnitudes(mag2.data(), c.data(), n);
    EXPECT_EQ(mag, mag2);

    std::vector<double> r2(n), i2(n);
    vpolarToCartesian(r2.data(), i2.data(), mag.data(), phase.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(r2[i], re[i], 1e-14);
        EXPECT_NEAR(i2[i], im[i], 1e-14);
    }
    // c still holds the original interleaved input, so splitting it must return re and im exactly,
    // unlike the trip through polar form above.
    vdeinterleave(r2.data(), i2.data(), c.data(), n);
    EXPECT_EQ(r2, re);
    EXPECT_EQ(i2, im);
}

// Whichever path the processor takes, the other must agree with it: the
// AVX2 build may fuse multiply-adds, nothing more.
TEST(VectorOpsPaths, PlainAndAvx2AgreeWithinRounding)
{
    // The AVX2 functions are called by name below with no dispatch in between, so the test must
    // stop here on a processor that lacks them.
    if (!brindlewick::vectorpaths::haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto phase = testPhases();
    const int n = int(phase.size());
    std::vector<double> mag(n, 2.0), r1(n), i1(n), r2(n), i2(n);
    brindlewick::vectorpaths::polarToCartesianPlain(r1.data(), i1.data(), mag.data(), phase.data(), n);
    brindlewick::vectorpaths::polarToCartesianAvx2(r2.data(), i2.data(), mag.data(), phase.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(r1[i], r2[i], 1e-15) << phase[i];
        ASSERT_NEAR(i1[i], i2[i], 1e-15) << phase[i];
    }
    // r2 and i2 are reused to take the plain path's magnitude and phase. Both paths read the same
    // r1 and i1, so differences from the first conversion do not enter this comparison.
    brindlewick::vectorpaths::toPolarPlain(r2.data(), i2.data(), r1.data(), i1.data(), n);
    std::vector<double> m3(n), p3(n);
    brindlewick::vectorpaths::toPolarAvx2(m3.data(), p3.data(), r1.data(), i1.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(r2[i], m3[i], 1e-15);
        ASSERT_NEAR(i2[i], p3[i], 1e-15);
        ASSERT_NEAR(m3[i], 2.0, 1e-14);
    }
}


// The wrap is exact on both paths (the phase vocoders compare its output
// bit for bit with their scalar wrap): same result, in (-pi, pi], a
// multiple of 2 pi away from the input, and pi for both -pi and pi.
TEST(VectorOpsPaths, PrincargIsExactOnBothPaths)
{
    std::vector<double> x = testPhases();
    for (double e : {M_PI, -M_PI, 3 * M_PI, -3 * M_PI, 0.0, -0.0, 1e-300, 2 * M_PI, 1e6 + 0.5}) {
        x.push_back(e);
    }
    const int n = int(x.size());
    // The wrap works in place, so each path gets its own copy and x keeps the inputs for the
    // checks.
    std::vector<double> plain = x, avx2 = x, dispatched = x;
    brindlewick::vectorpaths::princargPlain(plain.data(), n);
    brindlewick::vectorpaths::princargAvx2(avx2.data(), n);
    brindlewick::vprincarg(dispatched.data(), n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(x[i]);
        const double y = x[i] + M_PI;
        // The reference must keep this order of operations, since equality is exact. For x = pi, y
        // is 2 pi and the floor is -1, giving 0 + pi; for x = -pi, y is 0 and the result is again
        // pi.
        ASSERT_EQ(plain[i], y + 2.0 * M_PI * std::floor(y / -(2.0 * M_PI)) + M_PI);
        ASSERT_EQ(avx2[i], plain[i]);
        ASSERT_EQ(dispatched[i], plain[i]);
        ASSERT_GT(plain[i], -M_PI);
        ASSERT_LE(plain[i], M_PI + 1e-12);
        const double turns = (x[i] - plain[i]) / (2.0 * M_PI);
        // The tolerance grows with the number of turns, as the rounding of the subtraction and
        // division does. For 1e6 + 0.5 that is about 159155 turns and a tolerance near 1.6e-4.
        ASSERT_NEAR(turns, std::round(turns), 1e-9 * std::max(1.0, std::fabs(turns)));
    }
    // The positions count back from the end: nine values were appended after testPhases, with pi
    // and -pi first. Changing the length or order of that list means adjusting these indices.
    EXPECT_EQ(plain[n - 9], plain[n - 8]); // pi and -pi
}

}
