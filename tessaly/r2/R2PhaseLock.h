// Phase locking of one frame of the Faster engine: each bin either
// advances freely or inherits its upper neighbour's phase advance, and
// inheritance runs in chains of up to eight bins downward. A bin inherits
// only from a neighbour at least as loud: a quieter one holds mostly
// other sources' leakage, which differs from channel to channel, and
// taking its phase moved the stereo image. Deeper in a chain a bin
// blends its own advance back in, as an angle about the inherited one.
#pragma once

#include <cstdint>

namespace Tessaly {

struct PhaseLockBands
{
    int count = 0;          // highest bin (half the FFT size)
    int limit0 = 0;         // bins up to here never inherit
    int limit1 = 0;         // ... up to here inherit at most one deep
    int limit2 = 0;         // ... up to here three deep, above it eight
    bool laminar = true;    // false: every bin advances freely
    bool bandlimited = false; // bandLow and bandHigh never inherit
    int bandLow = -1;
    int bandHigh = -1;
};

// Each bin's phase deviation from its expected advance (bin i advances by
// omegaStep * i per analysis hop) and its advance scaled to the output
// hop, for bins 0..n-1.
void phaseDeviations(double *deviation, double *advance, const double *phase,
                     const double *prevPhase, double omegaStep, double scale, int n);

// The phase offset (output minus analysed phase) of a bin inheriting at
// this distance in its chain: the neighbour's offset, with distance / 8 of
// the way to the bin's own, taken as an angle so that whole turns gathered
// by either offset do not count.
double blendedOffset(double inherited, double own, int distance);

// Words of candidate bits for bins 0..count.
inline int lockCandidateWords(int count) { return count / 64 + 1; }

// Replaces unwrapped by the output phase of bins 0..count and copies the
// analysed phase and its deviation into prevPhase and prevError; phase
// keeps the analysed phase. The deviations and advances are those of
// phaseDeviations; advance receives the advances. change (count + 1) and
// candidates (lockCandidateWords) are scratch. Returns the sum of the
// inheritance distances, for the log.
double lockPhases(const PhaseLockBands &bands, double omegaStep, double scale,
                  const double *mag, const double *phase, double *unwrapped,
                  double *prevPhase, double *prevError,
                  double *advance, double *change, uint64_t *candidates);

// The same, one bin at a time from the top, given the deviations and
// advances: the rule as first written, kept as the reference the passes
// of lockPhases must reproduce exactly. It also leaves the output phase
// in phase.
double lockPhasesByBin(const PhaseLockBands &bands, const double *mag,
                       const double *deviation, const double *advance,
                       double *phase, double *unwrapped,
                       double *prevPhase, double *prevError);

// Bit i of candidates[i / 64] is set where bin i (below count) is more
// unstable than bin i + 1, its deviation moved the same way and bin i + 1
// is at least as loud, given each bin's change of deviation since the
// last frame and its magnitude. lockCandidates does four bins at a time
// where the processor allows; both give the same bits.
void lockCandidates(uint64_t *candidates, const double *change, const double *mag, int count);
void lockCandidatesPortable(uint64_t *candidates, const double *change, const double *mag,
                            int count);

// For a frame that reaches past either end of the input: the signal sits
// off the frame's centre, which twists the phases around each peak. Each
// magnitude peak advances as usual, and every bin between the troughs
// either side of it takes the analysed phase shifted by as much as the
// peak's, so the twist leaves with this frame instead of being carried,
// scaled by the ratio, into every later one. Replaces unwrapped by the
// output phase of bins 0..count.
void lockToPeaks(const double *mag, const double *phase, const double *advance,
                 double *unwrapped, int count);

}
