// Phase locking of one frame of the Faster engine: each bin either
// advances freely or inherits its upper neighbour's phase advance, and
// inheritance runs in chains of up to eight bins downward.
#pragma once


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

// Replaces phase and unwrapped by the output phase of bins 0..count and
// moves the analysed phase and deviation into prevPhase and prevError.
// deviation and advance are each bin's deviation from its expected phase
// advance and its advance scaled to the output hop. inheritance is a
// scratch array of count + 1. Returns the sum of the inheritance
// distances, for the log.
double lockPhases(const PhaseLockBands &bands,
                  const double *deviation, const double *advance,
                  double *phase, double *unwrapped,
                  double *prevPhase, double *prevError,
                  double *inheritance);

// The same, one bin at a time from the top: the rule as first written,
// kept as the reference the passes of lockPhases must reproduce exactly.
double lockPhasesByBin(const PhaseLockBands &bands,
                       const double *deviation, const double *advance,
                       double *phase, double *unwrapped,
                       double *prevPhase, double *prevError);

}
