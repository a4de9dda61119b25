#pragma once

#include "BinSegmenter.h"
#include "../StretcherLog.h"

namespace Tessaly {

// Chooses the FFT sizes of the R3 engine and, every hop, tells the rest of
// the engine how to treat each part of the spectrum.
class Guide
{
public:
    struct FftBand {
        int fftSize = 0;
        double f0 = 0.0;
        double f1 = 0.0;
    };

    struct PhaseLockBand {
        int p = 0;          // peak-finding half-width, in bins
        double beta = 1.0;  // lock strength
        double f0 = 0.0;
        double f1 = 0.0;
    };

    struct Range {
        bool present = false;
        double f0 = 0.0;
        double f1 = 0.0;
        bool contains(double f) const { return present && f >= f0 && f < f1; }
    };

    struct Guidance {
        FftBand fftBands[3];
        int fftBandCount = 0;
        PhaseLockBand phaseLockBands[4];
        int phaseLockBandCount = 0;
        Range kick;
        Range preKick;
        Range highUnlocked;
        Range phaseReset;
        Range channelLock;
        // An onset's reset waiting for the onset to reach the frame centre.
        Range pendingReset;
        int pendingHops = 0;
    };

    struct BandLimits {
        int fftSize = 0;
        double f0min = 0.0;
        double f1max = 0.0;
        int b0min = 0;
        int b1max = 0;
    };

    struct Configuration {
        int longestFftSize = 0;
        int shortestFftSize = 0;
        int classificationFftSize = 0;
        BandLimits fftBandLimits[3];
        int fftBandLimitCount = 0;
    };

    struct Parameters {
        double sampleRate;
        bool singleWindowMode;
        Parameters(double sampleRate_, bool singleWindowMode_ = false)
            : sampleRate(sampleRate_), singleWindowMode(singleWindowMode_) {}
    };

    Guide(const Parameters &parameters, const StretcherLog &log);

    const Configuration &getConfiguration() const { return m_configuration; }

    void setDebugLevel(int level);

    // Magnitude and phase arrays hold classificationFftSize / 2 + 1 bins.
    // With phases, an onset's phase reset waits for the hop whose frame is
    // centred on it (inhop: this hop's input step). Allocates nothing.
    void updateGuidance(double ratio,
                        int outhop,
                        const double *magnitudes,
                        const double *prevMagnitudes,
                        const double *nextMagnitudes,
                        const BinSegmenter::Segmentation &segmentation,
                        const BinSegmenter::Segmentation &prevSegmentation,
                        const BinSegmenter::Segmentation &nextSegmentation,
                        double meanMagnitude,
                        int unityCount,
                        bool realtime,
                        bool tighterChannelLock,
                        bool detectSilence,
                        Guidance &guidance,
                        const double *phases = nullptr,
                        int inhop = 0) const;

    // Crossover limits, Hz (standard mode).
    static constexpr double minLower = 500.0;
    static constexpr double defaultLower = 700.0;
    static constexpr double maxLower = 1100.0;
    static constexpr double minHigher = 4000.0;
    static constexpr double defaultHigher = 4800.0;
    static constexpr double maxHigher = 7000.0;

private:
    void updateForSilence(Guidance &guidance) const;
    bool checkPotentialKick(const double *magnitudes,
                            const double *prevMagnitudes) const;
    double descendToValley(double f, const double *magnitudes) const;
    double energyLead(const double *magnitudes, const double *phases,
                      double f0, double f1) const;

    Parameters m_parameters;
    StretcherLog m_log;
    Configuration m_configuration;
    double m_nyquist;
};

}
