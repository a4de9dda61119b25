/*
 * Checks that the array allocators, the zeroing and per-channel forms and the STL allocator hand
 * out 64-byte aligned storage and refuse sizes that are too large. Refusals arrive as two
 * exception types: std::bad_alloc from Tessaly::allocate, and std::length_error with a fixed
 * message from brindlewick::allocate and both StlAllocators. Raw arrays are released by hand,
 * channel arrays with their channel count.
 */
#include "dsp/Allocators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

bool aligned64(const void *p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

// Only std::length_error becomes text; another exception type passes through to the test
// framework. A call that does not throw gives a text that differs from the expected messages, so
// the comparison fails.
template <typename F>
std::string lengthErrorText(F f)
{
    try {
        f();
    } catch (const std::length_error &e) {
        return e.what();
    }
    return "(no length_error)";
}

TEST(Allocate, ArraysOfEveryElementTypeAre64ByteAligned)
{
    for (std::size_t n : {0u, 1u, 3u, 1000u, 4097u}) {
        float *f = Tessaly::allocate<float>(n);
        // This array comes from brindlewick::allocate but is released through Tessaly::deallocate,
        // so the two must stay compatible.
        double *d = brindlewick::allocate<double>(n);
        int *i = Tessaly::allocate<int>(n);
        double **p = Tessaly::allocate<double *>(n);
        EXPECT_TRUE(aligned64(f)) << n;
        EXPECT_TRUE(aligned64(d)) << n;
        EXPECT_TRUE(aligned64(i)) << n;
        EXPECT_TRUE(aligned64(p)) << n;
        // The whole array is usable.
        for (std::size_t k = 0; k < n; ++k) { f[k] = 1.f; d[k] = 2.0; i[k] = 3; p[k] = d; }
        Tessaly::deallocate(f);
        Tessaly::deallocate(d);
        Tessaly::deallocate(i);
        Tessaly::deallocate(p);
    }
    Tessaly::deallocate(static_cast<float *>(nullptr));
}

TEST(Allocate, ZeroedAndChannelArraysStartAtZero)
{
    double *z = Tessaly::allocateZeroed<double>(777);
    for (int k = 0; k < 777; ++k) ASSERT_EQ(z[k], 0.0);
    Tessaly::deallocate(z);

    float **ch = Tessaly::allocateChannelArrays<float>(3, 513);
    ASSERT_TRUE(aligned64(ch));
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(aligned64(ch[c]));
        for (int k = 0; k < 513; ++k) ASSERT_EQ(ch[c][k], 0.f);
        for (int k = 0; k < 513; ++k) ch[c][k] = float(c);
    }
    // Each channel has its own storage.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ch[c][512], float(c));
    Tessaly::deallocateChannelArrays(ch, 3);
}

TEST(Allocate, SupportLibraryRefusesFloatCountsBeyondInt32)
{
    EXPECT_EQ(lengthErrorText([] { brindlewick::allocate<float>(2147483648u); }),
              "Size overflow in allocate");
}

TEST(Allocate, CountsWhoseByteSizeWrapsAreRefusedNotShortened)
{
    // With a 64-bit size_t this is 2^63 - 1. Four bytes each makes 2^65 - 4, which wraps to 2^64 -
    // 4.
    const std::size_t wraps = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_THROW(Tessaly::allocate<float>(wraps), std::bad_alloc);
    EXPECT_THROW(Tessaly::allocate<double>(wraps), std::bad_alloc);
    EXPECT_THROW(Tessaly::allocateChannelArrays<double>(2, wraps), std::bad_alloc);
}

TEST(StlAllocator, VectorsUseAlignedStorage)
{
    std::vector<float, Tessaly::StlAllocator<float>> v(1000, 0.25f);
    EXPECT_TRUE(aligned64(v.data()));
    // Growing from 1000 to 5000 elements makes the vector allocate again and carry the old values
    // over.
    v.resize(5000, 0.5f);
    EXPECT_TRUE(aligned64(v.data()));
    EXPECT_EQ(v[999], 0.25f);
    EXPECT_EQ(v[4999], 0.5f);

    std::vector<int, brindlewick::StlAllocator<int>> w(17, 3);
    EXPECT_TRUE(aligned64(w.data()));
}

TEST(StlAllocator, RequestsBeyondTheAddressSpaceThrowLengthError)
{
    // 2^62 four-byte elements is 2^64 bytes: one byte too many.
    const std::size_t tooMany = (std::size_t(1) << 62);
    Tessaly::StlAllocator<float> a;
    EXPECT_EQ(lengthErrorText([&] { a.allocate(tooMany); }),
              "Size overflow in StlAllocator::allocate()");
    brindlewick::StlAllocator<double> b;
    // Eight-byte elements reach 2^64 bytes at 2^61.
    EXPECT_EQ(lengthErrorText([&] { b.allocate(std::size_t(1) << 61); }),
              "Size overflow in StlAllocator::allocate()");
}

}
