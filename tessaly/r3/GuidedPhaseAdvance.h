#pragma once

#include "Guide.h"
#include "../StretcherLog.h"

namespace Tessaly {

// Appends to peaks[count..] each bin s in [from, to] above mag[s - t]
// and at least mag[s + t] for t = 1 .. halfWidth (every bin, when
// halfWidth < 1), returning the new count; writes nothing past
// peaks[count + to - from]. The plain loop and its AVX2 twin (the plain
// loop where the processor lacks AVX2), both callable so that they can
// be compared.
namespace peaksearchpaths {
int appendPeaksPlain(int *peaks, int count, const double *mag, int from, int to, int halfWidth);
int appendPeaksAvx2(int *peaks, int count, const double *mag, int from, int to, int halfWidth);
}

// The locked advance of a run of bins, as a plain loop and as its AVX2
// twin (the plain loop where the processor lacks AVX2), both callable so
// that they can be compared. peakAdvance holds each peak's phase advance
// over this hop. Writes out[from..to).
namespace phaseadvancepaths {
void lockedAdvancePlain(double *out, const double *phase, const double *peakAdvance,
                        const double *prevSynthesis, const int *peakOfBin,
                        const int *prevPeakOfBin, double beta, int from, int to);
void lockedAdvanceAvx2(double *out, const double *phase, const double *peakAdvance,
                       const double *prevSynthesis, const int *peakOfBin,
                       const int *prevPeakOfBin, double beta, int from, int to);
}

// Sets peakOfBin[k] for each k in [lo, hi] to the nearest of the
// ascending peaks[0..count), all within [lo, hi], or, given follow, to
// the follow[j] of that peaks[j]; halfway between two goes to the higher
// one, and with no peaks each bin is its own. The nearestPeakSlack bins
// after hi must exist: they are overwritten and then restored. Nothing
// else outside [lo, hi] is written.
constexpr int nearestPeakSlack = 15;
void mapToNearestPeaks(const int *peaks, int count, int lo, int hi, int *peakOfBin,
                       const int *follow = nullptr);

// Phase vocoder with peak-locked phases for one FFT size and all channels.
class GuidedPhaseAdvance
{
public:
    struct Parameters {
        int fftSize;
        double sampleRate;
        int channels;
        Parameters(int fftSize_, double sampleRate_, int channels_)
            : fftSize(fftSize_), sampleRate(sampleRate_), channels(channels_) {}
    };

    GuidedPhaseAdvance(const Parameters &parameters, const StretcherLog &log);
    ~GuidedPhaseAdvance();

    GuidedPhaseAdvance(const GuidedPhaseAdvance &) = delete;
    GuidedPhaseAdvance &operator=(const GuidedPhaseAdvance &) = delete;

    void setDebugLevel(int level);

    // Bins nearest a maximum that a louder peak's leakage through this
    // analysis window accounts for, and whose phase says it is no peak,
    // follow that louder peak instead. Such a maximum carries the louder
    // peak's frequency, and where it lies more than half a turn per input
    // hop away, its own measure of that frequency is off by whole turns
    // per input hop: the bins locked to it would make a spur beside the
    // tone (half the output hop rate away at x1.5). Only windows whose
    // leakage rises again away from the main lobe make such maxima; with
    // any other, or without this call, every maximum is a peak. Allocates.
    void setAnalysisWindow(const double *window, int length);

    // One array (or Guidance) per channel; arrays hold fftSize / 2 + 1
    // bins. inhop and outhop are the distances from the previous frame to
    // this one. Allocates nothing.
    void advance(double *const *outPhase,
                 const double *const *mag,
                 const double *const *phase,
                 const double *const *prevMag,
                 const Guide::Configuration &configuration,
                 const Guide::Guidance *const *guidance,
                 bool usingMidSide,
                 int inhop,
                 int outhop);

    // Forgets the phase history; keeps every buffer.
    void reset();

private:
    int findPeaks(const double *mag, int lo, int hi, int halfWidth, int *peaks) const;
    void followThroughLeakage(const double *mag, const double *free,
                              const double *prevSynthesis, const int *peaks, int count,
                              int from, int to, int inhop, int outhop, int *follow) const;
    // m_peakAdvance[c] for the peaks m_peaks[0..count) and, as their own
    // free advance, for every other bin in [lo, hi].
    void peakAdvances(int c, const double *phase, int count, int lo, int hi, double hopRatio);

    Parameters m_parameters;
    StretcherLog m_log;
    int m_binCount;
    int **m_peakOfBin;
    int **m_prevPeakOfBin;
    int *m_loudestChannel;
    int *m_lockFrom;
    int *m_lockEnd;
    int *m_peaks;
    int *m_follow;
    int *m_governor;
    int *m_suspects;
    // Times the magnitude of a peak d bins away, the most its leakage
    // may reach in bin d (with the margin), for d up to m_leakageSpan (0:
    // no test), and 0 beyond.
    double *m_leakage;
    int m_leakageSpan;
    double **m_prevAnalysisPhase;
    double **m_prevSynthesisPhase;
    double **m_freeAdvance;
    double **m_peakAdvance;
    double *m_omega;
    int m_omegaInhop;
    bool m_logged;
};

}
