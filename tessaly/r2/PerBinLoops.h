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
