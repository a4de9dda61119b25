#include "R2PhaseLock.h"

#include "PerBinLoops.h"

#include <algorithm>
#include <cmath>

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

constexpr double twoPi = 2.0 * M_PI;

// 2^52 + 2^51: adding and subtracting it rounds a double of magnitude
// below 2^51 to the nearest integer without a library call, so the loops
// that use it vectorise.
constexpr double roundingMagic = 6755399441055744.0;

// Principal argument in [-pi, pi]. Equal to the textbook
// mod(a + pi, -2 pi) + pi except exactly on the boundary.
inline double princarg(double a)
{
    const double turns = (a * (1.0 / twoPi) + roundingMagic) - roundingMagic;
    return a - turns * twoPi;
}

// No dependency between bins: each bin's deviation and free advance, the
// state the next frame compares against, and whether the bin meets the
// condition to inherit from the one above (more unstable than it, and
// moving the same way). The bin above is read before its turn comes, so
// its previous phase and deviation are still the previous frame's.
TESSALY_PER_BIN
void advanceFreely(const double *__restrict phase,
                   double *__restrict prevPhase,
                   double *__restrict prevError,
                   double *__restrict unwrapped,
                   double *__restrict advance,
                   double *__restrict candidate,
                   double omegaStep, double scale, int count)
{
    for (int i = 0; i < count; ++i) {
        const double omega = omegaStep * i;
        const double e = princarg(phase[i] - (prevPhase[i] + omega));
        const double omegaAbove = omegaStep * (i + 1);
        const double above = princarg(phase[i + 1] - (prevPhase[i + 1] + omegaAbove));
        const double pe = prevError[i];
        const double peAbove = prevError[i + 1];
        const bool steeper = std::fabs(e - pe) > std::fabs(above - peAbove);
        const bool sameWay = (e > pe) == (above > peAbove);
        candidate[i] = (steeper && sameWay) ? 1.0 : 0.0;
        const double a = scale * (omega + e);
        advance[i] = a;
        unwrapped[i] += a;
        prevError[i] = e;
        prevPhase[i] = phase[i];
    }
    const double omega = omegaStep * count;
    const double e = princarg(phase[count] - (prevPhase[count] + omega));
    const double a = scale * (omega + e);
    candidate[count] = 0.0;
    advance[count] = a;
    unwrapped[count] += a;
    prevError[count] = e;
    prevPhase[count] = phase[count];
}

// Lists the inheriting bins among the candidates of bins hi down to lo
// (inclusive), top first, as bin * 8 + distance, from list[n] on. Returns
// the distance carried into the bin below. In integer arithmetic, as the
// compiler turns a conditional into a branch, and whether a bin is a
// candidate is a coin toss to the branch predictor.
int scanBand(const double *candidate, int hi, int lo, int depth, int distance,
             int *list, int &n, long &distanceSum)
{
    for (int i = hi; i >= lo; --i) {
        const int grown = (distance + 1) & -int(candidate[i] != 0.0);
        const int next = (distance < depth) ? grown : 0;
        const int inherit = next != 0;
        list[n] = i * 8 + distance;
        n += inherit;
        distanceSum += distance & -inherit;
        distance = next;
    }
    return distance;
}

}

TESSALY_PER_BIN
void phaseDeviations(double *deviation, double *advance, const double *phase,
                     const double *prevPhase, double omegaStep, double scale, int n)
{
    for (int i = 0; i < n; ++i) {
        const double omega = omegaStep * i;
        const double e = princarg(phase[i] - (prevPhase[i] + omega));
        deviation[i] = e;
        advance[i] = scale * (omega + e);
    }
}

double lockPhases(const PhaseLockBands &b, double omegaStep, double scale,
                  const double *phase, double *unwrapped,
                  double *prevPhase, double *prevError,
                  double *advance, double *candidate, int *inheriting)
{
    const int count = b.count;
    advanceFreely(phase, prevPhase, prevError, unwrapped, advance, candidate,
                  omegaStep, scale, count);
    if (!b.laminar) return 0.0;

    if (b.bandlimited) {
        if (b.bandLow >= 0 && b.bandLow <= count) candidate[b.bandLow] = 0.0;
        if (b.bandHigh >= 0 && b.bandHigh <= count) candidate[b.bandHigh] = 0.0;
    }

    // Whether a bin inherits depends on how deep the chain above it
    // already is: a short integer scan from the top, band by band.
    auto clamp = [count](int limit) { return std::min(std::max(limit, -1), count); };
    const int l0 = clamp(b.limit0);
    const int l1 = clamp(b.limit1);
    const int l2 = clamp(b.limit2);
    long distanceSum = 0;
    int n = 0;
    int distance = 0;
    distance = scanBand(candidate, count, l2 + 1, 8, distance, inheriting, n, distanceSum);
    distance = scanBand(candidate, l2, l1 + 1, 3, distance, inheriting, n, distanceSum);
    scanBand(candidate, l1, l0 + 1, 1, distance, inheriting, n, distanceSum);

    // Top first, so the bin above is settled: free, or listed just
    // before. Chains are short and independent, so the processor
    // overlaps them.
    for (int m = 0; m < n; ++m) {
        const int i = inheriting[m] >> 3;
        const int d = inheriting[m] & 7;
        const double inherited = unwrapped[i + 1] - phase[i + 1];
        unwrapped[i] = phase[i] + ((advance[i] * d) + (inherited * (8 - d))) / 8;
    }

    return double(distanceSum);
}

void lockToPeaks(const double *mag, const double *phase, const double *advance,
                 double *unwrapped, int count)
{
    int start = 0;
    while (start <= count) {
        int peak = start;
        while (peak < count && mag[peak + 1] > mag[peak]) ++peak;
        int end = peak;
        while (end < count && mag[end + 1] <= mag[end]) ++end;
        const double shift = unwrapped[peak] + advance[peak] - phase[peak];
        for (int i = start; i <= end; ++i) unwrapped[i] = phase[i] + shift;
        start = end + 1;
    }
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
