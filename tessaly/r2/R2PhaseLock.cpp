#include "R2PhaseLock.h"

#include "PerBinLoops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Tessaly {

namespace {

// How deep a bin may inherit: not at all in the lowest band, so that bass
// keeps its own phase, and deeper as the bands rise.
inline int maxDistance(const PhaseLockBands &b, int i)
{
    return i <= b.limit0 ? 0 : i <= b.limit1 ? 1 : i <= b.limit2 ? 3 : 8;
}

inline bool mayInherit(const PhaseLockBands &b, int i)
{
    return b.laminar && i != b.count &&
        !(b.bandlimited && (i == b.bandHigh || i == b.bandLow));
}

// No dependency between bins: the free advance of every bin, the state
// the next frame compares against, and whether the bin meets the
// condition to inherit from the one above (more unstable than it, and
// moving the same way). The bin above is read before its turn comes, so
// its deviation is still the previous frame's.
TESSALY_PER_BIN
void advanceFreely(const double *__restrict deviation,
                   const double *__restrict advance,
                   const double *__restrict phase,
                   double *__restrict unwrapped,
                   double *__restrict prevPhase,
                   double *__restrict prevError,
                   double *__restrict candidate, int count)
{
    for (int i = 0; i < count; ++i) {
        const double e = deviation[i];
        const double pe = prevError[i];
        const double above = deviation[i + 1];
        const double peAbove = prevError[i + 1];
        const bool steeper = std::fabs(e - pe) > std::fabs(above - peAbove);
        const bool sameWay = (e > pe) == (above > peAbove);
        candidate[i] = (steeper && sameWay) ? 1.0 : 0.0;
        prevError[i] = e;
        prevPhase[i] = phase[i];
        unwrapped[i] += advance[i];
    }
    candidate[count] = 0.0;
    prevError[count] = deviation[count];
    prevPhase[count] = phase[count];
    unwrapped[count] += advance[count];
}

// Bitwise choice, so that the loop below has no branch and vectorises.
inline double choose(bool c, double a, double b)
{
    uint64_t ab, bb;
    std::memcpy(&ab, &a, sizeof ab);
    std::memcpy(&bb, &b, sizeof bb);
    const uint64_t mask = -uint64_t(c);
    const uint64_t r = (ab & mask) | (bb & ~mask);
    double out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

// Bins whose inheritance distance is k take their upper neighbour's
// output phase, which the previous round (or the free advance) has
// settled. Other bins keep what they hold. The bin above is never one
// this round changes.
TESSALY_PER_BIN
void inheritRound(const double *__restrict advance,
                  const double *__restrict phase,
                  const double *__restrict inheritance,
                  double *__restrict unwrapped,
                  int from, int to, int k)
{
    const double kd = k;
    const double w = 8 - k;
    for (int i = from; i < to; ++i) {
        const double inherited = unwrapped[i + 1] - phase[i + 1];
        const double locked = phase[i] + ((advance[i] * kd) + (inherited * w)) / 8;
        unwrapped[i] = choose(inheritance[i] == kd, locked, unwrapped[i]);
    }
}

// Marks the candidates of bins hi down to lo (inclusive) with their
// inheritance distance, or -1 for a free bin. Returns the distance
// carried into the bin below. Branch-free: whether a bin is a candidate
// is a coin toss to the branch predictor.
int scanBand(double *inheritance, int hi, int lo, int depth, int distance,
             long &distanceSum, int &deepest)
{
    for (int i = hi; i >= lo; --i) {
        const bool inherit = (inheritance[i] != 0.0) & (distance < depth);
        inheritance[i] = inherit ? double(distance) : -1.0;
        distanceSum += inherit ? distance : 0;
        deepest = std::max(deepest, inherit ? distance : -1);
        distance = inherit ? distance + 1 : 0;
    }
    return distance;
}

}

double lockPhases(const PhaseLockBands &b,
                  const double *deviation, const double *advance,
                  double *phase, double *unwrapped,
                  double *prevPhase, double *prevError,
                  double *inheritance)
{
    const int count = b.count;
    advanceFreely(deviation, advance, phase, unwrapped, prevPhase, prevError,
                  inheritance, count);

    long distanceSum = 0;
    int deepest = -1;
    if (b.laminar) {
        if (b.bandlimited) {
            if (b.bandLow >= 0 && b.bandLow <= count) inheritance[b.bandLow] = 0.0;
            if (b.bandHigh >= 0 && b.bandHigh <= count) inheritance[b.bandHigh] = 0.0;
        }
        // Whether a bin inherits depends on how deep the chain above it
        // already is: a short integer scan from the top, band by band.
        auto clamp = [count](int limit) { return std::min(std::max(limit, -1), count); };
        const int l0 = clamp(b.limit0);
        const int l1 = clamp(b.limit1);
        const int l2 = clamp(b.limit2);
        int distance = 0;
        distance = scanBand(inheritance, count, l2 + 1, 8, distance, distanceSum, deepest);
        distance = scanBand(inheritance, l2, l1 + 1, 3, distance, distanceSum, deepest);
        distance = scanBand(inheritance, l1, l0 + 1, 1, distance, distanceSum, deepest);
        scanBand(inheritance, l0, 0, 0, distance, distanceSum, deepest);
    }

    // A chain's k-th bin needs the (k-1)-th settled: one pass per depth,
    // each over the bins that may inherit that deep.
    for (int k = 0; k <= deepest; ++k) {
        const int above = (k == 0) ? b.limit0 : (k < 3) ? b.limit1 : b.limit2;
        inheritRound(advance, phase, inheritance, unwrapped,
                     std::max(0, above + 1), count, k);
    }

    std::copy(unwrapped, unwrapped + count + 1, phase);
    return double(distanceSum);
}

double lockPhasesByBin(const PhaseLockBands &b,
                       const double *deviation, const double *advance,
                       double *phase, double *unwrapped,
                       double *prevPhase, double *prevError)
{
    const int count = b.count;
    double prevInstability = 0.0;
    bool prevDirection = false;
    int distance = 0;
    double distacc = 0.0;
    for (int i = count; i >= 0; --i) {
        const double p = phase[i];
        const double perr = deviation[i];
        const double instability = std::fabs(perr - prevError[i]);
        const bool direction = perr > prevError[i];
        const bool inherit = distance < maxDistance(b, i) && mayInherit(b, i) &&
            instability > prevInstability && direction == prevDirection;
        double outphase;
        if (inherit) {
            // The bin above is done: its phase is the output phase now.
            const double inherited = unwrapped[i + 1] - prevPhase[i + 1];
            outphase = p + ((advance[i] * distance) + (inherited * (8 - distance))) / 8;
            distacc += distance;
            ++distance;
        } else {
            outphase = unwrapped[i] + advance[i];
            distance = 0;
        }
        prevInstability = instability;
        prevDirection = direction;
        prevError[i] = perr;
        prevPhase[i] = p;
        phase[i] = outphase;
        unwrapped[i] = outphase;
    }
    return distacc;
}

}
