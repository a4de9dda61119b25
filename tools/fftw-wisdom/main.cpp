// fftw-wisdom: measures FFTW's plans for every size the engines may use,
// in both precisions, and prints them as the source of dsp/FFTWisdom.inc:
//
//   fftw-wisdom > dsp/FFTWisdom.inc
//
// Run it on an otherwise idle machine, pinned to one core (taskset -c 0),
// after a change of FFTW's version; the plans it picks are what every
// later run of the engines takes.
#include "dsp/FFTFftw.h"

#include <cstdio>
#include <vector>

int main()
{
    // Both engines' windows from 22.05 to 192 kHz, the study pass and the
    // tempo estimator all fall within these.
    std::vector<int> sizes;
    for (int n = 128; n <= 16384; n *= 2) sizes.push_back(n);

    const auto wisdom = brindlewick::FFTs::D_FFTW::measureWisdom(sizes);
    if (wisdom.doubles.empty() || wisdom.floats.empty()) {
        std::fprintf(stderr, "fftw-wisdom: FFTW exported no wisdom\n");
        return 1;
    }
    std::printf("// Made by tools/fftw-wisdom: FFTW's measured plans for sizes %d to %d.\n"
                "// Included by FFTFftw.cpp; regenerate rather than edit.\n",
                sizes.front(), sizes.back());
    std::printf("const char *const builtInDoubleWisdom = R\"wisdom(%s)wisdom\";\n",
                wisdom.doubles.c_str());
    std::printf("const char *const builtInFloatWisdom = R\"wisdom(%s)wisdom\";\n",
                wisdom.floats.c_str());
    return 0;
}
