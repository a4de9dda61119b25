// The measurements every stretcher's output goes through, the same for all.
#pragma once
#include <cstddef>
#include <vector>

namespace compare {

// Middle half of a signal: away from the start-up and tail of a stretcher.
std::vector<float> steadyPart(const std::vector<float> &x);

// Energy within +-30 Hz of freq against all other energy above 20 Hz, in dB,
// over the steady part.
double sinePurityDb(const std::vector<float> &x, double rate, double freq);

// Strongest spectral peak of the steady part within a fifth either side
// of the expected frequency, interpolated.
double peakNear(const std::vector<float> &x, double rate, double expected);

struct ClickStats {
    int clicks = 0;          // clicks measured
    double widthMs = 0;      // mean length holding the central 90 % of a click's energy
    double preEchoDb = 0;    // energy 50..5 ms before the peaks against the clicks' energy, pooled
    double offsetMs = 0;     // mean peak position against the stretched input position
};

// Clicks of an input train first + k * period (k < count), stretched by
// ratio. Each click is looked for within half an output period of where the
// ratio puts it; the first and last are left out.
ClickStats measureClicks(const std::vector<float> &x, double rate, double first, double period,
                         int count, double ratio);

}
