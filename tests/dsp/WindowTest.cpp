/*
 * Holds the window tables to known values and to properties of whole families: periodicity,
 * overlap to a constant, symmetry, mirror images and agreement between precisions. The tests build
 * a window from a type and a size, then read it back through value() and area(), where area() is
 * the mean of the points and not their sum. One test covers multiplying a buffer in place and into
 * a second buffer. The sinc window comes last, with size and period as separate arguments.
 */
#include "dsp/SincWindow.h"
#include "dsp/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Tessaly::SincWindow;
using Tessaly::Window;
using Tessaly::WindowType;

// Reads the table out through value(), so a whole window can be compared with a literal list or
// walked by a range-for.
template <typename T>
std::vector<T> values(const Window<T> &w)
{
    std::vector<T> v(w.size());
    for (int i = 0; i < w.size(); ++i) v[i] = w.value(i);
    return v;
}

TEST(Window, HannOfFourAndRectangular)
{
    Window<double> hann(WindowType::Hann, 4);
    EXPECT_EQ(hann.size(), 4);
    EXPECT_EQ(hann.type(), WindowType::Hann);
    // These are 0.5 - 0.5 cos(2 pi i / 4): the peak falls on i = 2 and the last point is 0.5
    // rather than 0. Their mean is 2 / 4 = 0.5.
    const std::vector<double> want{0.0, 0.5, 1.0, 0.5};
    const auto got = values(hann);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
    EXPECT_NEAR(hann.area(), 0.5, 1e-15);

    // Rectangular points are 0.5, not 1, which also sets them apart from the ones that an unknown
    // type yields.
    for (int n : {1, 7, 64}) {
        Window<float> rect(WindowType::Rectangular, n);
        for (float v : values(rect)) EXPECT_EQ(v, 0.5f);
        EXPECT_FLOAT_EQ(rect.area(), 0.5f);
    }
}

// The cosine-sum windows have period n, so copies overlapped at a hop that
// divides n sum to a constant, and their mean is exactly a0. Both fail for
// a window of period n - 1.
TEST(Window, CosineSumsArePeriodicAndOverlapToAConstant)
{
    // overlap is the number of shifted copies covering each point. It must exceed the number of
    // cosines in the sum for all of them to cancel: one cosine needs 2 copies, Blackman's two need
    // 3, and three need 4.
    struct Case { WindowType type; double a0; int overlap; };
    const Case cases[] = {
        {WindowType::Hann, 0.5, 2},
        {WindowType::Hamming, 0.54, 2},
        {WindowType::Blackman, 0.42, 3},
        {WindowType::Nuttall, 0.3635819, 4},
        {WindowType::BlackmanHarris, 0.35875, 4},
    };
    // Divisible by 2, 3 and 4, giving whole hops of 48, 32 and 24.
    const int n = 96;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        Window<double> w(c.type, n);
        EXPECT_NEAR(w.area(), c.a0, 1e-12);
        // Symmetric about n/2, minimum at 0, and not back at the minimum
        // by the last point.
        for (int i = 1; i < n; ++i) EXPECT_NEAR(w.value(i), w.value(n - i), 1e-12);
        for (int i = 1; i < n; ++i) EXPECT_GT(w.value(i), w.value(0));
        const int hop = n / c.overlap;
        for (int i = 0; i < hop; ++i) {
            double sum = 0;
            for (int k = 0; k < c.overlap; ++k) sum += w.value(i + k * hop);
            EXPECT_NEAR(sum, c.a0 * c.overlap, 1e-12) << i;
        }
    }
}

TEST(Window, BartlettGaussianAndParzenShapes)
{
    Window<double> bartlett(WindowType::Bartlett, 8);
    // Multiples of 1/4 are exact in binary, so plain equality works. They sum to 4, and 4 / 8
    // gives the area of 0.5.
    const std::vector<double> tri{0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25};
    EXPECT_EQ(values(bartlett), tri);
    EXPECT_DOUBLE_EQ(bartlett.area(), 0.5);

    // Centre at 3, and one third of the half-width away the value halves.
    Window<double> gauss(WindowType::Gaussian, 7);
    EXPECT_DOUBLE_EQ(gauss.value(3), 1.0);
    EXPECT_DOUBLE_EQ(gauss.value(2), 0.5);
    EXPECT_DOUBLE_EQ(gauss.value(4), 0.5);
    // The exponent grows with the square of the distance: 3 points from the centre gives 2^-(3 *
    // 3).
    EXPECT_DOUBLE_EQ(gauss.value(0), std::pow(2.0, -9.0));

    // n = 9: the cubic tails and the centre piece meet at 0.25.
    Window<double> parzen(WindowType::Parzen, 9);
    // With x the distance from the centre over 4, the tail is 2 (1 - x)^3, so x = 0.75 gives
    // 0.03125. The centre piece is 1 - 6 x^2 (1 - x), so x = 0.25 gives 0.71875.
    const std::vector<double> p{0, 0.03125, 0.25, 0.71875, 1, 0.71875, 0.25, 0.03125, 0};
    const auto got = values(parzen);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], p[i], 1e-15) << i;
}

TEST(Window, SinglePointWindowsAreFinite)
{
    // With one point a half-width of (n - 1) / 2 is 0, so a shape that divides by it could turn
    // into NaN.
    for (int t = 0; t <= 10; ++t) {
        Window<double> w(WindowType(t), 1);
        EXPECT_TRUE(std::isfinite(w.value(0))) << t;
        EXPECT_TRUE(std::isfinite(w.area())) << t;
    }
    // The mean of no points has to come out as 0, not as 0 / 0.
    Window<float> empty(WindowType::Hann, 0);
    EXPECT_EQ(empty.area(), 0.f);
}

TEST(Window, NiemitaloForwardShape)
{
    const int n = 2048;
    Window<double> w(WindowType::NiemitaloForward, n);
    EXPECT_NEAR(w.value(0), 0.0, 1e-3);
    int peakAt = 0;
    for (int i = 0; i < n; ++i) {
        if (w.value(i) > w.value(peakAt)) peakAt = i;
    }
    EXPECT_NEAR(w.value(peakAt), 1.0, 2e-3);
    EXPECT_GT(peakAt, n * 3 / 8);
    EXPECT_LT(peakAt, n * 5 / 8);
    // Falls to 0 at three quarters and stays there.
    EXPECT_NEAR(w.value(3 * n / 4 - 1), 0.0, 1e-2);
    for (int i = 3 * n / 4; i < n; ++i) ASSERT_EQ(w.value(i), 0.0) << i;
    EXPECT_NEAR(w.area(), 0.3222, 5e-4);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(w.value(i))) << i;
}

TEST(Window, NiemitaloReverseIsForwardReversed)
{
    for (int n : {64, 2048}) {
        Window<double> fwd(WindowType::NiemitaloForward, n);
        Window<double> rev(WindowType::NiemitaloReverse, n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(rev.value(i), fwd.value(n - 1 - i)) << i;
        for (int i = 0; i < n / 4; ++i) ASSERT_EQ(rev.value(i), 0.0) << i;
        // The points match exactly, but summing them in the opposite order may round differently,
        // hence a tolerance here.
        EXPECT_NEAR(rev.area(), fwd.area(), 1e-12);
    }
}

TEST(Window, FloatWindowsAreComputedInDoublePrecision)
{
    for (int t = 0; t <= 10; ++t) {
        Window<double> d(WindowType(t), 1000);
        Window<float> f(WindowType(t), 1000);
        // Exact equality allows a single rounding, from the finished double to float; arithmetic
        // done in float would differ in the last bits.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(f.value(i), float(d.value(i))) << t << " " << i;
    }
}

TEST(Window, ApplicationCopyHasNoNiemitaloAndUnknownTypesAreOnes)
{
    using AppWindow = brindlewick::Window<float, brindlewick::ApplicationWindowPolicy>;
    for (WindowType t : {WindowType::NiemitaloForward, WindowType::NiemitaloReverse, WindowType(42)}) {
        AppWindow w(t, 16);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(w.value(i), 1.f);
        EXPECT_EQ(w.area(), 1.f);
    }
    Window<double> unknown(WindowType(-3), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(unknown.value(i), 1.0);

    AppWindow hann(WindowType::Hann, 512);
    Window<double> ref(WindowType::Hann, 512);
    for (int i = 0; i < 512; ++i) EXPECT_NEAR(hann.value(i), ref.value(i), 1e-6);
}

TEST(Window, ApplyMultipliesPointByPoint)
{
    Window<float> w(WindowType::Hann, 8);
    std::vector<float> buf(8, 2.f), dst(8);
    // applyTo has to run first, because apply overwrites buf, the source that both start from.
    w.applyTo(buf.data(), dst.data());
    w.apply(buf.data());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(buf[i], 2.f * w.value(i));
        EXPECT_EQ(dst[i], buf[i]);
    }
}

TEST(SincWindow, ZerosAtMultiplesOfHalfThePeriod)
{
    const int n = 16;
    SincWindow<float> s(n, n);
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(s.value(n / 2), 1.f);
    // sinc(2 pi k / n) is zero at k = n/2 (the first point) and 2/pi
    // half way there.
    EXPECT_NEAR(s.value(0), 0.f, 1e-7);
    EXPECT_NEAR(s.value(n / 2 + n / 4), float(1.0 / (M_PI / 2)), 1e-7);
    EXPECT_NEAR(s.value(n / 2 + 3), float(std::sin(2 * M_PI * 3 / n) / (2 * M_PI * 3 / n)), 1e-7);
    // Starts at k = 1 and stops short of n / 2: point 0 has no partner, since its mirror would be
    // index n.
    for (int k = 1; k < n / 2; ++k) EXPECT_EQ(s.value(n / 2 - k), s.value(n / 2 + k)) << k;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += s.value(i);
    EXPECT_NEAR(s.area(), sum / n, 1e-7);

    // A shorter period narrows the lobe.
    SincWindow<float> narrow(n, n / 2);
    // With period 8 the argument 4 points out is 2 pi 4 / 8 = pi, a zero, where period 16 gave 2 /
    // pi.
    EXPECT_NEAR(narrow.value(n / 2 + n / 4), 0.f, 1e-7);
}

}
