#include "BinSegmenter.h"

#include "dsp/VectorOps.h"

#include <algorithm>

#include <immintrin.h>

namespace Tessaly {

namespace {

inline __attribute__((always_inline))
int modeOf(std::uint32_t window, int size)
{
    const int count0 = int(window & 0xffffu);
    const int count1 = int(window >> 16);
    const int count2 = size - count0 - count1;
    const int best01 = count1 > count0 ? 1 : 0;
    const int count01 = count1 > count0 ? count1 : count0;
    return count2 > count01 ? 2 : best01;
}

// Counts of zeros (low half) and ones (high half) up to each element,
// in one word: any window's counts are then one difference, with no
// branch on the classes (they change often from bin to bin and would
// mispredict). Over a long array the halves run into each other, but a
// difference is exact modulo 2^32 and a window holds fewer than 65536 of
// each. counts[i] covers in[0..i).
inline std::uint32_t countWord(int x)
{
    return std::uint32_t(x == 0) + (std::uint32_t(x == 1) << 16);
}

void countPlain(const int *in, int n, std::uint32_t *counts)
{
    // The sum is kept in a register: read back from the array, each
    // step would wait on the store before it.
    std::uint32_t running = 0;
    counts[0] = 0;
    for (int i = 0; i < n; ++i) {
        running += countWord(in[i]);
        counts[i + 1] = running;
    }
}

// The same running sum eight at a time: a prefix sum within each half of
// the register by two shifted adds, the low half's total added to the
// high half, then the total so far.
__attribute__((target("avx2")))
void countAvx2(const int *in, int n, std::uint32_t *counts)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    __m256i total = zero;
    counts[0] = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        // The compares give -1: negated for zeros; for ones, shifted up
        // 16 places and negated.
        const __m256i isZero = _mm256_cmpeq_epi32(x, zero);
        const __m256i isOne = _mm256_cmpeq_epi32(x, one);
        __m256i c = _mm256_sub_epi32(_mm256_sub_epi32(zero, isZero), _mm256_slli_epi32(isOne, 16));
        c = _mm256_add_epi32(c, _mm256_slli_si256(c, 4));
        c = _mm256_add_epi32(c, _mm256_slli_si256(c, 8));
        const __m256i lowTotal = _mm256_shuffle_epi32(c, 0xff);
        c = _mm256_add_epi32(c, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
        c = _mm256_add_epi32(c, total);
        total = _mm256_permutevar8x32_epi32(c, _mm256_set1_epi32(7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(counts + i + 1), c);
    }
    std::uint32_t running = counts[i];
    for (; i < n; ++i) {
        running += countWord(in[i]);
        counts[i + 1] = running;
    }
}

// Output j sees inputs j + half - length + 1 to j + half, clipped to the
// array.
inline __attribute__((always_inline))
void modesLoop(int *out, int n, int length, const std::uint32_t *counts)
{
    const int half = length / 2;
    const int innerFrom = std::min(std::max(length - 1 - half, 0), n);
    const int innerTo = std::max(n - half, innerFrom);
    auto clipped = [&](int j) {
        const int from = std::max(j + half - length + 1, 0);
        const int to = std::min(j + half + 1, n);
        out[j] = modeOf(counts[to] - counts[from], to - from);
    };
    // Windows wholly inside the array have fixed offsets and vectorise.
    for (int j = 0; j < innerFrom; ++j) clipped(j);
    for (int j = innerFrom; j < innerTo; ++j) {
        out[j] = modeOf(counts[j + half + 1] - counts[j + half - length + 1], length);
    }
    for (int j = innerTo; j < n; ++j) clipped(j);
}

void modeFilterLoop(const int *in, int *out, int n, int length, std::uint32_t *counts)
{
    countPlain(in, n, counts);
    modesLoop(out, n, length, counts);
}

__attribute__((target("avx2")))
void modeFilterAvx2Twin(const int *in, int *out, int n, int length, std::uint32_t *counts)
{
    countAvx2(in, n, counts);
    modesLoop(out, n, length, counts);
}

// The largest j from 1 to i with v[j] != value, or 0. The residual run at
// the top of the spectrum is often hundreds of bins long: eight at a
// time, its scan takes one branch per eight bins, not one per bin.
int lastUnlike(const int *v, int i, int value)
{
    for (; i >= 8; i -= 8) {
        int differ = 0;
        for (int k = 0; k < 8; ++k) differ |= v[i - k] ^ value;
        if (differ) break;
    }
    while (i >= 1 && v[i] == value) --i;
    return i;
}

}

namespace segmenterpaths {

void modeFilterPlain(const int *in, int *out, int n, int length, std::uint32_t *counts)
{
    modeFilterLoop(in, out, n, length, counts);
}

void modeFilterAvx2(const int *in, int *out, int n, int length, std::uint32_t *counts)
{
    if (brindlewick::vectorpaths::haveAvx2()) {
        modeFilterAvx2Twin(in, out, n, length, counts);
    } else {
        modeFilterLoop(in, out, n, length, counts);
    }
}

}

BinSegmenter::BinSegmenter(const Parameters &parameters) :
    m_parameters(parameters),
    m_numeric(parameters.binCount > 0 ? parameters.binCount : 0, 0),
    m_counts(m_numeric.size() + 1, 0)
{
}

BinSegmenter::Segmentation
BinSegmenter::segment(const int *classes)
{
    const int n = int(m_numeric.size());
    const double rate = m_parameters.sampleRate;
    const double binHz = rate / m_parameters.fftSize;
    const double nyquist = rate / 2.0;

    // The filter's 0, 1 and 2 are the classes themselves.
    static_assert(BinClassifier::Harmonic == 0 && BinClassifier::Percussive == 1 &&
                  BinClassifier::Residual == 2, "classes are the mode filter's values");
    modeFilter(classes, m_numeric.data(), n);

    Segmentation s;

    // A percussive region that starts at the bottom of the spectrum.
    s.lowPercussiveTop = 0.0;
    for (int i = 1; i < n; ++i) {
        if (m_numeric[i] == 1) continue;
        if (i > 1) {
            s.lowPercussiveTop = i * binHz;
        } else if (m_numeric[0] == 1) {
            s.lowPercussiveTop = binHz;
        }
        break;
    }

    // From the top: the residual region, then what lies just below it.
    s.highPercussiveStart = nyquist;
    s.residualStart = nyquist;
    int i = lastUnlike(m_numeric.data(), n - 1, 2);
    if (i >= 1) {
        s.residualStart = i * binHz;
        if (m_numeric[i] == 0) {
            s.highPercussiveStart = s.residualStart;
        } else {
            i = lastUnlike(m_numeric.data(), i, 1);
            if (i >= 1) {
                s.highPercussiveStart = i * binHz;
            }
        }
    }

    if (s.highPercussiveStart == nyquist && s.residualStart < nyquist) {
        s.highPercussiveStart = 0.0;
    }

    return s;
}

void
BinSegmenter::modeFilter(const int *in, int *out, int n)
{
    n = std::min(n, int(m_numeric.size()));
    segmenterpaths::modeFilterAvx2(in, out, n, m_parameters.classFilterLength, m_counts.data());
}

}
