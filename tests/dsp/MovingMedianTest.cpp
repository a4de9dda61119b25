#include "dsp/MovingMedian.h"

#include "AllocationCounter.h"
#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Tessaly::MovingMedian;

// The order statistic the filter promises, by sorting a copy.
double bruteForce(std::vector<double> held, float percentile)
{
    if (held.empty()) return 0.0;
    std::sort(held.begin(), held.end());
    const int fill = int(held.size());
    int index;
    if (percentile == 50.f) {
        index = (fill - 1) / 2;
    } else {
        index = std::min(fill - 1, int(std::floor(float(fill - 1) * percentile / 100.f)));
    }
    return held[index];
}

TEST(MovingMedian, SmallRunsFromTheDescription)
{
    MovingMedian<double> three(3);
    EXPECT_EQ(three.length(), 3);
    for (double v : {5.0, 1.0, 3.0}) three.push(v);
    EXPECT_EQ(three.get(), 3.0);
    three.push(10); // drops 5
    EXPECT_EQ(three.get(), 3.0);
    three.push(0); // drops 1
    EXPECT_EQ(three.get(), 3.0);

    MovingMedian<double> four(4);
    for (double v : {1.0, 2.0, 3.0, 4.0}) four.push(v);
    EXPECT_EQ(four.get(), 2.0);

    MovingMedian<double> p90(10, 90.f);
    for (int v = 10; v >= 1; --v) p90.push(v);
    EXPECT_EQ(p90.get(), 9.0); // sorted[8]
}

TEST(MovingMedian, EmptyAndResetReadZero)
{
    MovingMedian<double> m(5, 85.f);
    EXPECT_EQ(m.get(), 0.0);
    for (double v : {3.0, 9.0, 4.0}) m.push(v);
    EXPECT_NE(m.get(), 0.0);
    m.reset();
    EXPECT_EQ(m.get(), 0.0);
    // After reset it behaves as new: one value is its own median.
    m.push(-2.0);
    EXPECT_EQ(m.get(), -2.0);
}

TEST(MovingMedian, NaNCountsAsZeroWithOneWarningEach)
{
    MovingMedian<double> m(3);
    testutil::StreamCapture err;
    m.push(std::numeric_limits<double>::quiet_NaN());
    m.push(5.0);
    m.push(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(err.text(), "WARNING: MovingMedian: NaN encountered\n"
                          "WARNING: MovingMedian: NaN encountered\n");
    EXPECT_EQ(m.get(), 0.0);  // {0, 5, 0}
    m.push(7.0);              // drops the first 0: {5, 0, 7}
    EXPECT_EQ(m.get(), 5.0);
}

// Seeded random runs, with repeated values so that ties are exercised,
// against a sort of the last `length` values at every step.
TEST(MovingMedian, MatchesBruteForceOnRandomData)
{
    std::mt19937 rng(1215);
    std::uniform_int_distribution<int> coarse(-20, 20);
    std::normal_distribution<double> fine(0.0, 100.0);
    for (int length : {1, 2, 3, 4, 7, 19, 64}) {
        for (float percentile : {50.f, 0.f, 85.f, 90.f, 100.f}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " percentile " << percentile);
            MovingMedian<double> m(length, percentile);
            std::deque<double> held;
            for (int step = 0; step < 1500; ++step) {
                const double v = step % 3 ? double(coarse(rng)) : fine(rng);
                m.push(v);
                held.push_back(v);
                if (int(held.size()) > length) held.pop_front();
                const double want = bruteForce({held.begin(), held.end()}, percentile);
                ASSERT_EQ(m.get(), want) << "step " << step;
            }
        }
    }
}

TEST(MovingMedian, FilterArrayCases)
{
    MovingMedian<double> three(3);
    std::vector<double> v{1, 9, 1, 1};
    MovingMedian<double>::filterArray(three, v.data(), 4);
    EXPECT_EQ(v, (std::vector<double>{1, 1, 1, 1}));

    MovingMedian<double> one(1);
    std::vector<double> w{4, -1, 9, 2, 2};
    const auto before = w;
    MovingMedian<double>::filterArray(one, w.data(), 5);
    EXPECT_EQ(w, before);
}

// Each output is the order statistic of the inputs from
// max(0, i + h - length + 1) to min(n - 1, i + h), h = length / 2, in
// place and out of place on both builds (which run arrays of 32 or more
// as 16 strips side by side: sizes around that, strips of one value or
// overlapping, the classifier's 743 and 1025 bins). Infinities among the
// values must not be taken for the strips' padding.
TEST(MovingMedian, FilterArrayMatchesBruteForceCentredWindows)
{
    using brindlewick::medianpaths::Build;
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> d(0, 30);
    const double inf = std::numeric_limits<double>::infinity();
    for (int length : {1, 2, 3, 5, 7, 8, 9, 10, 19}) {
        for (float percentile : {50.f, 0.f, 85.f, 90.f, 100.f}) {
            for (int n : {1, 4, 25, 31, 32, 33, 47, 200, 743, 1025, 32 + length}) {
                SCOPED_TRACE(testing::Message() << length << " " << percentile << " " << n);
                std::vector<double> in(n);
                for (double &x : in) {
                    const int r = d(rng);
                    x = r == 0 ? inf : r == 1 ? -inf : r;
                }
                std::vector<double> inPlace = in;
                MovingMedian<double> m(length, percentile);
                m.push(1000.0); // filterArray must reset first
                MovingMedian<double>::filterArray(m, inPlace.data(), n);
                const int h = length / 2;
                for (Build build : {Build::Plain, Build::Avx2}) {
                    std::vector<double> outOfPlace(n, -1.0);
                    m.push(1000.0);
                    MovingMedian<double>::filterArray(m, in.data(), outOfPlace.data(), n, build);
                    EXPECT_EQ(m.get(), 0.0); // left empty
                    for (int i = 0; i < n; ++i) {
                        const int from = std::max(0, i + h - length + 1);
                        const int to = std::min(n - 1, i + h);
                        const double want = bruteForce({in.begin() + from, in.begin() + to + 1}, percentile);
                        ASSERT_EQ(inPlace[i], want) << i;
                        ASSERT_EQ(outOfPlace[i], want) << i << (build == Build::Plain ? " plain" : " avx2");
                    }
                }
            }
        }
    }
}

// NaN reads as 0 and warns once for each NaN in the array, whichever way
// the array is filtered (by pushes, by strips, by strips in registers),
// at the ends or inside.
TEST(MovingMedian, FilterArrayNaNCountsAsZeroWithOneWarningEach)
{
    using brindlewick::medianpaths::Build;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int length : {3, 10}) {
        for (int n : {12, 100}) {
            for (Build build : {Build::Plain, Build::Avx2}) {
                SCOPED_TRACE(testing::Message() << length << " " << n);
                std::vector<double> in(n), out(n, -1.0);
                for (int i = 0; i < n; ++i) in[i] = 1.0 + (i * 7) % 5;
                std::vector<double> taken = in;
                for (int i : {0, 5, 6, n - 1}) {
                    in[i] = nan;
                    taken[i] = 0.0;
                }
                MovingMedian<double> m(length);
                testutil::StreamCapture err;
                MovingMedian<double>::filterArray(m, in.data(), out.data(), n, build);
                std::string four;
                for (int i = 0; i < 4; ++i) four += "WARNING: MovingMedian: NaN encountered\n";
                EXPECT_EQ(err.text(), four);
                const int h = length / 2;
                for (int i = 0; i < n; ++i) {
                    const int from = std::max(0, i + h - length + 1);
                    const int to = std::min(n - 1, i + h);
                    ASSERT_EQ(out[i], bruteForce({taken.begin() + from, taken.begin() + to + 1}, 50.f)) << i;
                }
            }
        }
    }
}

// The stack must be exactly a row of separate filters on both builds,
// including while it fills, after a reset, with repeated values, NaN, at
// other percentiles and with a part-full last block of runs.
TEST(MovingMedianStack, MatchesSeparateFiltersExactly)
{
    using brindlewick::medianpaths::Build;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coarse(0, 6); // many ties
    std::exponential_distribution<double> spectrum(1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto &shape : {std::pair<int, float>{9, 50.f}, {7, 50.f}, {10, 90.f}, {1, 50.f}}) {
        for (int count : {37, 40, 3}) {
            for (Build build : {Build::Plain, Build::Avx2}) {
                const int length = shape.first;
                SCOPED_TRACE(testing::Message() << "length " << length << " count " << count
                                                << (build == Build::Plain ? " plain" : " avx2"));
                Tessaly::MovingMedianStack stack(count, length, shape.second);
                std::vector<MovingMedian<double>> single(count, MovingMedian<double>(length, shape.second));
                std::vector<double> in(count), out(count);
                for (int step = 0; step < 200; ++step) {
                    if (step == 120) {
                        stack.reset();
                        for (auto &f : single) f.reset();
                    }
                    for (int i = 0; i < count; ++i) {
                        in[i] = (i % 2) ? double(coarse(random)) : spectrum(random);
                    }
                    if (step % 50 == 7) in[step % count] = nan;
                    testutil::StreamCapture err;
                    stack.push(in.data(), out.data(), build);
                    EXPECT_EQ(err.text(), step % 50 == 7 ? "WARNING: MovingMedian: NaN encountered\n" : "");
                    for (int i = 0; i < count; ++i) {
                        single[i].push(in[i]);
                        ASSERT_EQ(out[i], single[i].get()) << "step " << step << " bin " << i;
                    }
                }
            }
        }
    }
}

TEST(MovingMedian, PushGetAndFilterAllocateNothing)
{
    MovingMedian<double> m(19, 85.f);
    std::vector<double> row(513);
    for (int i = 0; i < 513; ++i) row[i] = std::sin(i * 0.37) * 10.0;
    std::vector<double> out(513);
    Tessaly::MovingMedianStack stack(513, 9);
    testutil::AllocationCounter counter;
    double sink = 0;
    for (int i = 0; i < 2000; ++i) {
        m.push(row[i % 513]);
        sink += m.get();
    }
    MovingMedian<double>::filterArray(m, row.data(), 513);
    MovingMedian<double>::filterArray(m, row.data(), out.data(), 513);
    for (int i = 0; i < 20; ++i) stack.push(row.data(), out.data());
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}
