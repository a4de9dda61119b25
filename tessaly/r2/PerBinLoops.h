// Marks the engine's hot per-bin loops for two builds, AVX2 and any
// x86-64, between which the processor picks at load time. No FMA: both
// builds round alike, so the output does not depend on the machine. Not
// under ThreadSanitizer: the picker runs while the program is relocated,
// before its runtime is up.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TESSALY_PER_BIN __attribute__((target_clones("avx2", "default")))
#else
#define TESSALY_PER_BIN
#endif

#include <cstdint>
#include <cstring>

namespace Tessaly {

// c ? a : b, bit by bit. The compiler turns a conditional into a branch
// in some loops, which then do not vectorise.
inline float choose(bool c, float a, float b)
{
    uint32_t ab, bb;
    std::memcpy(&ab, &a, sizeof ab);
    std::memcpy(&bb, &b, sizeof bb);
    const uint32_t mask = -uint32_t(c);
    const uint32_t r = (ab & mask) | (bb & ~mask);
    float out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

}
