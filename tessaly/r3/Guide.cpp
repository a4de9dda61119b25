#include "Guide.h"

#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace Tessaly {

namespace {

int pow2up(int x)
{
    int n = 1;
    while (n < x) n <<= 1;
    return n;
}

}

Guide::Guide(const Parameters &parameters, const StretcherLog &log) :
    m_parameters(parameters),
    m_log(log),
    m_nyquist(parameters.sampleRate / 2.0)
{
    const double rate = m_parameters.sampleRate;

    m_log.log(1, "Guide: rate and single-window mode",
              rate, m_parameters.singleWindowMode ? 1.0 : 0.0);

    int classification = pow2up(int(std::ceil(rate / 32.0)));
    if (classification < 1024) {
        m_log.log(1, "Guide: sample rate is too low to work well");
        m_log.log(1, "Guide: rounding up classification FFT size from and to",
                  double(classification), 1024.0);
        classification = 1024;
    }
    m_log.log(1, "Guide: classification FFT size", double(classification));

    Configuration &c = m_configuration;
    c.classificationFftSize = classification;

    auto limits = [&](int size, double f0, double f1) {
        BandLimits b;
        b.fftSize = size;
        b.f0min = f0;
        b.f1max = f1;
        b.b0min = int(std::floor(size * f0 / rate));
        b.b1max = int(std::ceil(size * f1 / rate));
        return b;
    };

    if (m_parameters.singleWindowMode) {
        c.longestFftSize = classification;
        c.shortestFftSize = classification;
        c.fftBandLimitCount = 1;
        c.fftBandLimits[0] = limits(classification, 0.0, m_nyquist);
    } else {
        c.longestFftSize = classification * 2;
        c.shortestFftSize = classification / 2;
        c.fftBandLimitCount = 3;
        c.fftBandLimits[0] = limits(c.longestFftSize, 0.0, maxLower);
        c.fftBandLimits[1] = limits(classification, 0.0, m_nyquist);
        c.fftBandLimits[2] = limits(c.shortestFftSize, minHigher, m_nyquist);
    }
}

void
Guide::setDebugLevel(int level)
{
    m_log.setDebugLevel(level);
}

void
Guide::updateGuidance(double ratio,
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
                      const double *phases,
                      int inhop) const
{
    const Configuration &c = m_configuration;
    const double nyquist = m_nyquist;
    const bool single = m_parameters.singleWindowMode;

    const bool hadPhaseReset = guidance.phaseReset.present;

    guidance.phaseReset.present = false;
    guidance.kick.present = false;
    guidance.preKick.present = false;
    guidance.highUnlocked.present = false;
    guidance.channelLock.present = false;

    // 0 at ratio 1; the lock loosens only a third as fast as the ratio grows.
    const double r = (ratio + 2.0) / 3.0 - 1.0;

    // Highest frequency the classifier sees: a percussive run that reaches
    // it is taken to go on up to the Nyquist frequency.
    const int classified = int(c.classificationFftSize * std::min(nyquist, 16000.0) /
                               m_parameters.sampleRate);
    const double topClassified = (classified - 1) * m_parameters.sampleRate /
        c.classificationFftSize;

    if (single) {
        guidance.fftBandCount = 1;
        guidance.fftBands[0].fftSize = c.classificationFftSize;
        guidance.fftBands[0].f0 = 0.0;
        guidance.fftBands[0].f1 = nyquist;

        const double edge1 = std::min(1600.0, nyquist);
        const double edge2 = std::min(7000.0, nyquist);

        guidance.phaseLockBandCount = 3;
        PhaseLockBand *b = guidance.phaseLockBands;
        b[0].p = 1;
        b[0].beta = 1.0 + r * 1200.0 / 10000.0;
        b[0].f0 = 0.0;
        b[0].f1 = edge1;
        b[1].p = 2;
        b[1].beta = 1.0 + r * 5000.0 / 10000.0;
        b[1].f0 = edge1;
        b[1].f1 = edge2;
        b[2].p = (outhop <= 256 ? 5 : 4);
        b[2].beta = 1.0 + r;
        b[2].f0 = edge2;
        b[2].f1 = nyquist;
    } else {
        guidance.fftBandCount = 3;
        guidance.fftBands[0].fftSize = c.longestFftSize;
        guidance.fftBands[1].fftSize = c.classificationFftSize;
        guidance.fftBands[2].fftSize = c.shortestFftSize;
        guidance.phaseLockBandCount = 4;
        guidance.phaseLockBands[3].f1 = nyquist;
    }

    if (detectSilence && meanMagnitude < 1.0e-6) {
        guidance.pendingReset.present = false;
        updateForSilence(guidance);
        return;
    }

    if (unityCount > 0) {
        guidance.pendingReset.present = false;
        if (realtime) {
            if (!single) {
                guidance.fftBands[0].f0 = 0.0;
                guidance.fftBands[0].f1 = minLower;
                guidance.fftBands[1].f0 = minLower;
                guidance.fftBands[1].f1 = minHigher;
                guidance.fftBands[2].f0 = minHigher;
                guidance.fftBands[2].f1 = nyquist;
            }
            // Back at ratio 1 the output should converge on the input
            // exactly, so resets spread downward from the top, hop by hop.
            Range &pr = guidance.phaseReset;
            pr.present = true;
            if (hadPhaseReset) {
                pr.f0 *= 0.9;
                pr.f1 *= 1.1;
                if (pr.f0 < segmentation.residualStart) {
                    pr.f0 = std::min(pr.f0, segmentation.highPercussiveStart);
                }
                if (pr.f1 > 16000.0) pr.f1 = nyquist;
                if (pr.f0 < 100.0) pr.f0 = 0.0;
            } else {
                pr.f0 = 16000.0;
                pr.f1 = nyquist;
            }
        } else {
            updateForSilence(guidance);
        }
        return;
    }

    guidance.channelLock.present = true;
    guidance.channelLock.f0 = 0.0;
    guidance.channelLock.f1 = (tighterChannelLock ? nyquist : 600.0);

    if (!single) {
        if (segmentation.lowPercussiveTop > 40.0 &&
            prevSegmentation.lowPercussiveTop < 40.0 &&
            checkPotentialKick(magnitudes, prevMagnitudes)) {
            guidance.kick.present = true;
            guidance.kick.f0 = 0.0;
            guidance.kick.f1 = segmentation.lowPercussiveTop;
        } else if (nextSegmentation.lowPercussiveTop > 40.0 &&
                   segmentation.lowPercussiveTop < 40.0 &&
                   checkPotentialKick(nextMagnitudes, magnitudes)) {
            guidance.preKick.present = true;
            guidance.preKick.f0 = 0.0;
            guidance.preKick.f1 = nextSegmentation.lowPercussiveTop;
        }
    }

    if (segmentation.residualStart > segmentation.highPercussiveStart) {
        guidance.highUnlocked.present = true;
        guidance.highUnlocked.f0 = segmentation.highPercussiveStart;
        guidance.highUnlocked.f1 = segmentation.residualStart;
    }

    if (segmentation.residualStart > segmentation.highPercussiveStart + 4000.0 &&
        prevSegmentation.residualStart < prevSegmentation.highPercussiveStart + 4000.0) {
        const bool deferring = phases && inhop > 0;
        Range &pr = deferring ? guidance.pendingReset : guidance.phaseReset;
        if (!pr.present) guidance.pendingHops = 0;
        pr.present = true;
        pr.f0 = std::min(segmentation.highPercussiveStart,
                         nextSegmentation.highPercussiveStart);
        pr.f1 = std::max(segmentation.residualStart,
                         nextSegmentation.residualStart);
        if (pr.f0 < 200.0) pr.f0 = 0.0;
        if (pr.f1 >= topClassified) pr.f1 = nyquist;
    } else if (phases && inhop > 0 && !guidance.pendingReset.present &&
               nextSegmentation.residualStart > nextSegmentation.highPercussiveStart + 4000.0 &&
               segmentation.residualStart < segmentation.highPercussiveStart + 4000.0) {
        // The frame being analysed already holds the onset that the reset
        // will be for: hold it back from now on.
        Range &pr = guidance.pendingReset;
        pr.present = true;
        pr.f0 = nextSegmentation.highPercussiveStart;
        pr.f1 = nextSegmentation.residualStart;
        if (pr.f0 < 200.0) pr.f0 = 0.0;
        if (pr.f1 >= topClassified) pr.f1 = nyquist;
        guidance.pendingHops = 0;
    }

    if (guidance.pendingReset.present) {
        // The onset is first classified while it is still near the leading
        // edge of the frame; a reset there keeps it that far from the frame
        // centre, which the stretch should have scaled, so it would land
        // (ratio - 1) x that lead too early. Wait until it is centred.
        Range &pending = guidance.pendingReset;
        const double lead = energyLead(magnitudes, phases, pending.f0, pending.f1);
        // An onset is first seen within a hop of the analysis window's
        // leading edge; that many hops on, it is at the centre. The
        // asymmetric window of the 2048 frame is zero over its last quarter.
        const int size = c.classificationFftSize;
        const bool asymmetric = !single && size > 1024 && size <= 2048;
        const int edge = size / (asymmetric ? 4 : 2);
        const int maxHops = int(std::lround((edge - inhop * 0.5) / inhop));
        if (lead <= inhop * 0.5 || guidance.pendingHops >= maxHops) {
            guidance.phaseReset = pending;
            pending.present = false;
        } else {
            ++guidance.pendingHops;
        }
    }

    if (!single) {
        double lower = descendToValley(guidance.fftBands[0].f1, magnitudes);
        if (lower > maxLower || lower < minLower) lower = defaultLower;
        double higher = descendToValley(guidance.fftBands[1].f1, magnitudes);
        if (higher > maxHigher || higher < minHigher) higher = defaultHigher;

        guidance.fftBands[0].f0 = 0.0;
        guidance.fftBands[0].f1 = lower;
        guidance.fftBands[1].f0 = lower;
        guidance.fftBands[1].f1 = higher;
        guidance.fftBands[2].f0 = higher;
        guidance.fftBands[2].f1 = nyquist;

        // Long hops leave the shortest frame too little overlap to be
        // worth synthesising.
        if (outhop > 256) {
            guidance.fftBands[1].f1 = nyquist;
            guidance.fftBands[2].f0 = nyquist;
        }

        // Narrow neighbourhoods up high: a wide one makes few
        // peaks in noise and dense highs, and the many bins each governs
        // turn with it, off their own tracks, whenever the peaks move.
        const double mid = std::max(1600.0, lower);
        PhaseLockBand *b = guidance.phaseLockBands;
        b[0].p = 1;
        b[0].beta = 1.0 + r * 300.0 / 10000.0;
        b[0].f0 = 0.0;
        b[0].f1 = lower;
        b[1].p = 2;
        b[1].beta = 1.0 + r * 1600.0 / 10000.0;
        b[1].f0 = lower;
        b[1].f1 = mid;
        b[2].p = 2;
        b[2].beta = 1.0 + r * 5000.0 / 10000.0;
        b[2].f0 = mid;
        b[2].f1 = higher;
        b[3].p = 1;
        b[3].beta = 1.0 + r;
        b[3].f0 = higher;
        b[3].f1 = nyquist;
    }

    if (ratio > 2.0) {
        // Strong stretches smear channel and high-band phase relations
        // anyway; locking them only adds phasiness.
        Range &cl = guidance.channelLock;
        cl.f1 = std::max(100.0, cl.f1 - (ratio - 2.0) * 150.0);
        double u = std::max(cl.f1, 12000.0 - (ratio - 2.0) * 400.0);
        if (guidance.highUnlocked.present && guidance.highUnlocked.f0 < u) {
            u = guidance.highUnlocked.f0;
        }
        guidance.highUnlocked.present = true;
        guidance.highUnlocked.f0 = u;
        guidance.highUnlocked.f1 = nyquist;
    }
}

void
Guide::updateForSilence(Guidance &guidance) const
{
    if (!m_parameters.singleWindowMode) {
        const Configuration &c = m_configuration;
        guidance.fftBands[0] = {c.longestFftSize, 0.0, 0.0};
        guidance.fftBands[1] = {c.classificationFftSize, 0.0, m_nyquist};
        guidance.fftBands[2] = {c.shortestFftSize, m_nyquist, m_nyquist};
    }
    guidance.phaseReset.present = true;
    guidance.phaseReset.f0 = 0.0;
    guidance.phaseReset.f1 = m_nyquist;
}

bool
Guide::checkPotentialKick(const double *magnitudes,
                          const double *prevMagnitudes) const
{
    const int n = int(std::round(m_configuration.classificationFftSize * 200.0 /
                                 m_parameters.sampleRate));
    double s1 = 0.0, s0 = 0.0;
    for (int i = 1; i <= n; ++i) {
        s1 += magnitudes[i];
        s0 += prevMagnitudes[i];
    }
    return s1 > 0.01 && s1 > 1.4 * s0;
}

double
Guide::energyLead(const double *magnitudes, const double *phases,
                  double f0, double f1) const
{
    // Group delay from the phase step between neighbouring bins, weighted
    // by their magnitudes: how far the frame's energy lies after its centre.
    const int size = m_configuration.classificationFftSize;
    const double rate = m_parameters.sampleRate;
    const int from = std::max(1, int(std::round(size * f0 / rate)));
    const int to = std::min(size / 2 - 1, int(std::round(size * f1 / rate)));
    // In blocks on the stack, so that the sines and cosines run as one
    // vector pass rather than a library call per bin.
    constexpr int block = 64;
    double w[block], d[block], wCos[block], wSin[block];
    double re = 0.0, im = 0.0;
    for (int k0 = from; k0 < to; k0 += block) {
        const int n = std::min(block, to - k0);
        for (int i = 0; i < n; ++i) {
            const int k = k0 + i;
            w[i] = magnitudes[k] * magnitudes[k + 1];
            d[i] = phases[k + 1] - phases[k];
        }
        vpolarToCartesian(wCos, wSin, w, d, n);
        re += vsum(wCos, n);
        im += vsum(wSin, n);
    }
    if (re == 0.0 && im == 0.0) return 0.0;
    return -std::atan2(im, re) * size / (2.0 * M_PI);
}

double
Guide::descendToValley(double f, const double *magnitudes) const
{
    if (f == 0.0 || f == m_nyquist) return f;
    const int size = m_configuration.classificationFftSize;
    const double rate = m_parameters.sampleRate;
    const int half = size / 2;
    int k = std::min(int(std::round(size * f / rate)), half);
    if (k < 0) k = 0;
    // At most three bins per hop, so a crossover glides rather than jumps.
    for (int step = 0; step < 3; ++step) {
        if (k < half && magnitudes[k] > magnitudes[k + 1]) {
            ++k;
        } else if (k > 0 && magnitudes[k] > magnitudes[k - 1]) {
            --k;
        } else {
            break;
        }
    }
    return k * rate / size;
}

}
