// The per-channel signal path of the Faster engine: input, analysis,
// phase modification, formant preservation, synthesis and output.
#include "R2Stretcher.h"

#include "R2ChannelData.h"
#include "PerBinLoops.h"
#include "R2PhaseLock.h"

#include "dsp/Allocators.h"
#include "dsp/Resampler.h"
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tessaly {

namespace {

using TS = TessalyStretcher;

constexpr double twoPi = 2.0 * M_PI;

// 2^52 + 2^51: adding and subtracting it rounds a double of magnitude
// below 2^51 to the nearest integer without a library call, so the loop
// that uses it vectorises.
constexpr double roundingMagic = 6755399441055744.0;

// sin(x) for |x| <= pi/2: Taylor series to x^15, error below 1e-11.
inline double sinHalfPi(double x)
{
    const double x2 = x * x;
    double p = -1.0 / 1307674368000.0;
    p = p * x2 + 1.0 / 6227020800.0;
    p = p * x2 - 1.0 / 39916800.0;
    p = p * x2 + 1.0 / 362880.0;
    p = p * x2 - 1.0 / 5040.0;
    p = p * x2 + 1.0 / 120.0;
    p = p * x2 - 1.0 / 6.0;
    return x + x * x2 * p;
}

// Spectrum from magnitudes and (unwrapped, so possibly large) phases,
// scaled. Written without library calls or branches so the compiler
// vectorises it: the libm sin and cos it replaces were the largest cost
// of a chunk.
TESSALY_PER_BIN
void polarToCartesian(double *re, double *im, const double *mag,
                      const double *phase, double scale, int n)
{
    const double pi = M_PI;
    const double halfPi = M_PI / 2;
    for (int i = 0; i < n; ++i) {
        const double x = phase[i];
        const double turns = (x * (1.0 / twoPi) + roundingMagic) - roundingMagic;
        const double r = x - turns * twoPi;             // [-pi, pi]
        const double a = std::fabs(r);
        // sin r = sin(pi - r): fold into [-pi/2, pi/2] keeping the sign.
        const double rs = std::copysign(std::min(a, pi - a), r);
        const double rc = halfPi - a;                   // cos r = sin(pi/2 - |r|)
        const double m = mag[i] * scale;
        re[i] = m * sinHalfPi(rc);
        im[i] = m * sinHalfPi(rs);
    }
}

// Adds a synthesised frame, windowed, to the output accumulator, and the
// window to the normalising sum: the same float operations as windowing a
// copy and adding it, without the copy.
TESSALY_PER_BIN
void overlapAdd(float *__restrict accumulator, float *__restrict windowAccumulator,
                const double *__restrict frame, const float *__restrict window,
                float windowScale, int n)
{
    for (int i = 0; i < n; ++i) {
        const float v = float(frame[i]) * window[i];
        accumulator[i] += v;
        windowAccumulator[i] += window[i] * windowScale;
    }
}

// Sum of squares, in the engine's per-bin builds.
TESSALY_PER_BIN
double sumOfSquares(const double *x, int n)
{
    return vsumOfSquares(x, n);
}

TESSALY_PER_BIN
double sumOfSquares(const float *x, int n)
{
    return vsumOfSquares(x, n);
}

// Scales x by a gain going in a straight line from g0 + step to
// g0 + n step.
TESSALY_PER_BIN
void scaleRamped(float *x, int n, float g0, float step)
{
    for (int i = 0; i < n; ++i) x[i] *= g0 + step * float(i + 1);
}

// After a phase reset the frames drift out of step over a few dozen hops
// (measured on recordings at 0.7 and 1.5: most of the loss by 25 hops);
// the level's correction eases in at that pace.
constexpr double driftHops = 12.0;

// How far frames have drifted out of step, hops after a reset.
double drift(int hops)
{
    return 1.0 - std::exp(-double(hops) / driftHops);
}

// The share of a frame's power outside its spectral peaks: near 0 for a
// lone tone or sweep, about 0.75 for white noise, 0.3 to 0.4 for music. A
// peak is a local maximum 6 dB over the mean of the bins 3 to 10 away on
// either side; it and two bins each side (the window's main lobe) are
// the tone. prefix: room for n + 2 values.
double noiseShare(const double *mag, int n, double *prefix)
{
    prefix[0] = 0.0;
    for (int k = 0; k <= n; ++k) prefix[k + 1] = prefix[k] + mag[k] * mag[k];
    const double total = prefix[n + 1];
    if (total <= 0.0) return 0.0;
    const auto sum = [&](int from, int to) { // bins [from, to), clamped
        from = std::min(std::max(from, 0), n + 1);
        to = std::min(std::max(to, from), n + 1);
        return std::make_pair(prefix[to] - prefix[from], to - from);
    };
    double tonal = 0.0;
    int marked = 0; // bins below this are counted already
    for (int k = 1; k < n; ++k) {
        const double p = mag[k] * mag[k];
        if (p < mag[k - 1] * mag[k - 1] || p < mag[k + 1] * mag[k + 1]) continue;
        const auto below = sum(k - 10, k - 2);
        const auto above = sum(k + 3, k + 11);
        const int count = below.second + above.second;
        if (count == 0 || p * count <= 4.0 * (below.first + above.first)) continue;
        const int from = std::max(k - 2, marked);
        const int to = std::min(k + 3, n + 1);
        if (to > from) tonal += prefix[to] - prefix[from];
        marked = std::max(marked, to);
    }
    return std::max(0.0, 1.0 - tonal / total);
}

// Hops from the newest frame back to the one centred on the finished hop
// at the front of the accumulator.
int levelDelay(size_t windowSize, int hop)
{
    return int(std::lround(double(int(windowSize) - hop) / (2.0 * hop)));
}


}

size_t
R2Stretcher::consumeChannel(size_t c, const float *const *input,
                            size_t offset, size_t samples, bool final)
{
    ChannelData &cd = *m_channelData[c];
    RingBuffer<float> &inbuf = *cd.inbuf;

    size_t toWrite = samples;
    const size_t writable = size_t(inbuf.writeSpace());

    const bool resampling = resampleBeforeStretching();

    const float *source = input[c] + offset;

    const bool useMidSide = ((m_options & TS::OptionChannelsTogether) &&
                             m_channels >= 2 && c < 2);

    auto makeMidSide = [&](size_t n) {
        const float *left = input[0] + offset;
        const float *right = input[1] + offset;
        if (c == 0) {
            for (size_t i = 0; i < n; ++i) cd.ms[i] = (left[i] + right[i]) / 2.f;
        } else {
            for (size_t i = 0; i < n; ++i) cd.ms[i] = (left[i] - right[i]) / 2.f;
        }
        source = cd.ms;
    };

    if (resampling) {

        toWrite = size_t(std::ceil(double(samples) / m_pitchScale));
        if (writable < toWrite) {
            samples = size_t(std::floor(double(writable) * m_pitchScale));
            final = false;
            if (samples == 0) return 0;
        }

        if (useMidSide) {
            samples = std::min(samples, size_t(inbuf.capacity()));
            makeMidSide(samples);
        }

        const size_t reqSize = size_t(std::ceil(double(samples) / m_pitchScale));
        if (reqSize > cd.resamplebufSize) {
            log(0, "WARNING: R2Stretcher::consumeChannel: resizing resampler buffer from and to",
                double(cd.resamplebufSize), double(reqSize));
            cd.setResampleBufSize(reqSize);
        }

        toWrite = size_t(cd.resampler->resample(
            &cd.resamplebuf, int(cd.resamplebufSize),
            &source, int(samples), 1.0 / m_pitchScale, final));

        if (writable < toWrite) {
            log(1, "consumeChannel: resampler produced too much output, cannot use",
                double(toWrite), double(writable));
            return 0;
        }

        inbuf.write(cd.resamplebuf, int(toWrite));
        cd.inCount += samples;
        return samples;
    }

    toWrite = std::min(toWrite, writable);
    if (useMidSide) makeMidSide(toWrite);
    inbuf.write(source, int(toWrite));
    cd.inCount += toWrite;
    return toWrite;
}

namespace {

// Divides the output by the sum of the windows that made it. Zero only
// where no window reached, which holds no signal either. Dividing by 1
// there keeps the loop free of branches, so that it vectorises.
TESSALY_PER_BIN
void normalise(float *__restrict accumulator,
               const float *__restrict windowAccumulator, int n)
{
    for (int i = 0; i < n; ++i) {
        const float w = windowAccumulator[i];
        const bool reached = w > 0.f;
        const float q = accumulator[i] / choose(reached, w, 1.f);
        accumulator[i] = choose(reached, q, 0.f);
    }
}

// Windows a frame in place and widens it to double: the windowed frame
// stays behind for a frame that passes through unchanged.
TESSALY_PER_BIN
void windowAndWiden(double *__restrict target, float *__restrict frame,
                    const float *__restrict window, int n)
{
    for (int i = 0; i < n; ++i) {
        const float v = frame[i] * window[i];
        frame[i] = v;
        target[i] = v;
    }
}

// Window a frame in place and fold it into fftSize points centred on
// sample 0, so that the analysed phase is that of the frame's centre.
void
cutShiftAndFold(double *target, int fftSize, float *frame,
                const Window<float> &window)
{
    const int windowSize = window.size();
    if (windowSize == fftSize) {
        const int hs = fftSize / 2;
        windowAndWiden(target, frame + hs, window.data() + hs, hs);
        windowAndWiden(target + hs, frame, window.data(), hs);
    } else {
        window.apply(frame);
        vzero(target, fftSize);
        int j = (fftSize - windowSize / 2) % fftSize;
        if (j < 0) j += fftSize;
        for (int i = 0; i < windowSize; ++i) {
            target[j] += frame[i];
            if (++j == fftSize) j = 0;
        }
    }
}

}

void
R2Stretcher::analyseChunk(size_t channel)
{
    ChannelData &cd = *m_channelData[channel];

    // A window longer than the FFT is band-limited first, so that folding
    // it does not alias.
    if (m_aWindowSize > m_fftSize) {
        m_afilter->apply(cd.fltbuf);
    }

    cutShiftAndFold(cd.dblbuf, int(m_fftSize), cd.fltbuf, *m_awindow);

    cd.fft->forwardPolar(cd.dblbuf, cd.mag, cd.phase);
}

void
R2Stretcher::modifyChunk(size_t channel, size_t outputIncrement, bool phaseReset)
{
    ChannelData &cd = *m_channelData[channel];

    if (phaseReset) {
        log(2, "phase reset: leaving phases unmodified");
    }

    const double rate = double(m_sampleRate);
    const int fftSize = int(m_fftSize);
    const int count = fftSize / 2;

    bool unchanged = cd.unchanged && (outputIncrement == m_increment);
    bool fullReset = phaseReset;
    const bool laminar = !(m_options & TS::OptionPhaseIndependent);
    bool bandlimited = (m_options & TS::OptionTransientsMixed);
    int bandlow = int(lrint((150 * fftSize) / rate));
    int bandhigh = int(lrint((1000 * fftSize) / rate));

    // At a ratio of exactly 1 the output should become the input again.
    // Bins above a limit frequency take the analysed phase; the limit
    // falls by a tenth per frame, so the reset spreads from the top of the
    // spectrum downward and the output converges without a sudden switch.
    bool unityReset = false;
    const float r = float(getEffectiveRatio());
    if (atUnity()) {
        if (!phaseReset) {
            phaseReset = true;
            unityReset = true;
            bandlow = int(lrint((cd.unityResetLow * fftSize) / rate));
            bandhigh = count;
            if (bandlow > 0) {
                log(2, "unity: bandlow & high", bandlow, bandhigh);
            }
        }
        cd.unityResetLow *= 0.9f;
    } else {
        cd.unityResetLow = 16000.f;
    }

    float freq0 = m_freq0;
    float freq1 = m_freq1;
    float freq2 = m_freq2;

    if (laminar && r > 1) {
        // Stretching smears low frequencies most; widen the bands kept
        // free of neighbour locking as the ratio grows.
        const float g = 600.f + 1200.f * (r - 1) * (r - 1) * (r - 1);
        if (g > freq0) {
            freq1 = g * freq1 / freq0;
            freq2 = g * freq2 / freq0;
            freq0 = g;
        }
    }

    const int limit0 = int(lrint((freq0 * fftSize) / rate));
    const int limit1 = std::max(limit0, int(lrint((freq1 * fftSize) / rate)));
    const int limit2 = std::max(limit1, int(lrint((freq2 * fftSize) / rate)));

    const double inc = double(m_increment);
    const double outInc = double(outputIncrement);

    const double omegaStep = (twoPi * inc) / fftSize;
    const double advanceScale = outInc / inc;

    // The work buffer is free between analysis and synthesis.
    double *const deviation = cd.dblbuf;
    double *const advances = cd.dblbuf + count + 1;

    double prevInstability = 0.0;
    bool prevDirection = false;
    int distance = 0;
    double distacc = 0.0;
    if (!phaseReset && reachesPastInput(cd)) {
        phaseDeviations(deviation, advances, cd.phase, cd.prevPhase,
                        omegaStep, advanceScale, count + 1);
        lockToPeaks(cd.mag, cd.phase, advances, cd.unwrappedPhase, count);
        vcopy(cd.prevError, deviation, count + 1);
        vcopy(cd.prevPhase, cd.phase, count + 1);
    } else if (!phaseReset) {
        // The usual frame, with no bin reset: the same rule without the
        // reset tests, in passes that vectorise.
        const PhaseLockBands bands { count, limit0, limit1, limit2,
                                     laminar, bandlimited, bandlow, bandhigh };
        distacc = lockPhases(bands, omegaStep, advanceScale, cd.mag, cd.phase,
                             cd.unwrappedPhase, cd.prevPhase, cd.prevError,
                             advances, cd.lockChange, cd.lockCandidates);
    } else {
        phaseDeviations(deviation, advances, cd.phase, cd.prevPhase,
                        omegaStep, advanceScale, count + 1);
    }
    for (int i = phaseReset ? count : -1; i >= 0; --i) {

        bool resetThis = phaseReset;

        if (resetThis && bandlimited) {
            // Mixed transients keep the band from 150 Hz to 1 kHz intact.
            if (i > bandlow && i < bandhigh) {
                resetThis = false;
                fullReset = false;
            }
        } else if (resetThis && unityReset) {
            if (i <= bandlow) {
                resetThis = false;
                fullReset = false;
            }
        }

        const double p = cd.phase[i];
        double perr = 0.0;
        double outphase = p;

        int mi = 8;
        if (i <= limit0) mi = 0;
        else if (i <= limit1) mi = 1;
        else if (i <= limit2) mi = 3;

        if (!resetThis) {

            perr = deviation[i];

            const double instability = std::fabs(perr - cd.prevError[i]);
            const bool direction = (perr > cd.prevError[i]);

            bool inherit = false;
            if (laminar) {
                if (distance >= mi || i == count) {
                    inherit = false;
                } else if (bandlimited && (i == bandhigh || i == bandlow)) {
                    inherit = false;
                } else if (instability > prevInstability &&
                           direction == prevDirection &&
                           cd.mag[i + 1] >= cd.mag[i]) {
                    inherit = true;
                }
            }

            double advance = advances[i];

            if (inherit) {
                const double inherited =
                    cd.unwrappedPhase[i + 1] - cd.prevPhase[i + 1];
                const double own = cd.unwrappedPhase[i] + advance - p;
                outphase = p + blendedOffset(inherited, own, distance);
                distacc += distance;
                ++distance;
            } else {
                outphase = cd.unwrappedPhase[i] + advance;
                distance = 0;
            }

            prevInstability = instability;
            prevDirection = direction;

        } else {
            distance = 0;
        }

        cd.prevError[i] = perr;
        cd.prevPhase[i] = p;
        cd.phase[i] = outphase;
        cd.unwrappedPhase[i] = outphase;
    }

    log(3, "mean inheritance distance", distacc / count);

    if (fullReset) unchanged = true;
    cd.unchanged = unchanged;

    if (unchanged) {
        log(2, "frame unchanged on channel", double(channel));
    }
}

void
R2Stretcher::formantShiftChunk(size_t channel)
{
    ChannelData &cd = *m_channelData[channel];

    double *const mag = cd.mag;
    double *const envelope = cd.envelope;
    double *const dblbuf = cd.dblbuf;

    const int sz = int(m_fftSize);
    const int hs = sz / 2;
    const double factor = 1.0 / sz;

    cd.fft->inverseCepstral(mag, dblbuf);

    // Keep the low quefrencies only: the smooth spectral envelope.
    const int cutoff = std::min(sz, std::max(1, int(m_sampleRate / 700)));

    dblbuf[0] /= 2;
    dblbuf[cutoff - 1] /= 2;

    for (int i = cutoff; i < sz; ++i) {
        dblbuf[i] = 0.0;
    }

    vscale(dblbuf, factor, cutoff);

    // The work buffer is at least twice the FFT size; its upper part
    // takes the imaginary output we do not need.
    double *const spare = dblbuf + sz;
    cd.fft->forward(dblbuf, envelope, spare);

    vexp(envelope, hs + 1);
    for (int i = 0; i <= hs; ++i) {
        mag[i] /= envelope[i];
    }

    if (m_pitchScale > 1.0) {
        // Source bins lie at or above their targets: walk upward.
        for (int target = 0; target <= hs; ++target) {
            const int source = int(lrint(target * m_pitchScale));
            if (source > hs) {
                envelope[target] = 0.0;
            } else {
                envelope[target] = envelope[source];
            }
        }
    } else {
        for (int target = hs - 1; target >= 0; --target) {
            const int source = int(lrint(target * m_pitchScale));
            envelope[target] = envelope[source];
        }
    }

    for (int i = 0; i <= hs; ++i) {
        mag[i] *= envelope[i];
    }

    cd.unchanged = false;
}

void
R2Stretcher::synthesiseChunk(size_t channel, size_t shiftIncrement)
{
    if ((m_options & TS::OptionFormantPreserved) && (m_pitchScale != 1.0)) {
        formantShiftChunk(channel);
    }

    ChannelData &cd = *m_channelData[channel];

    const int fsz = int(m_fftSize);
    const int hs = fsz / 2;
    const int wsz = int(m_sWindowSize);

    // Parseval: the one-sided bin powers, the ends counted once, over
    // the FFT size give the windowed frame's energy.
    const double *const mag = cd.mag;
    const double binPower = 2.0 * sumOfSquares(mag, hs + 1) -
        mag[0] * mag[0] - mag[hs] * mag[hs];
    const double power = binPower / (double(fsz) * m_aWindowEnergy);
    const double drifted = drift(cd.framesSinceReset);
    cd.freshLevel.addExpected((1.0 - drifted) * power);
    cd.level.addExpected(drifted * power);
    // Followed over some thousand frames, seconds: the material's
    // character, not its notes. A share that came and went with each note
    // would move each channel's level on its own, and the stereo image
    // with it. So slow a measure needs only every 128th frame.
    if (cd.noiseShare < 0.0) {
        cd.noiseShare = noiseShare(mag, hs, cd.dblbuf);
    } else if (++cd.noiseFrames == 128) {
        cd.noiseShare += (noiseShare(mag, hs, cd.dblbuf) - cd.noiseShare) / 8.0;
        cd.noiseFrames = 0;
    }

    double *const dblbuf = cd.dblbuf;
    float *const fltbuf = cd.fltbuf;
    float *const accumulator = cd.accumulator;
    float *const windowAccumulator = cd.windowAccumulator;

    if (!cd.unchanged) {

        // Scale before the inverse rather than after, so the spectrum
        // never holds the full unscaled sum. The envelope is free once
        // formants are done, and the work buffer has room above the frame
        // (it is at least twice the FFT size). The output phases are the
        // unwrapped ones: phase may still hold the analysed.
        double *const re = cd.envelope;
        double *const im = dblbuf + fsz;
        polarToCartesian(re, im, cd.mag, cd.unwrappedPhase, 1.0 / fsz, hs + 1);

        cd.fft->inverse(re, im, dblbuf);

        if (wsz == fsz) {
            // The usual frame: unfold, window and add in one pass.
            const float *const sw = m_swindow->data();
            const float scale = m_awindow->area() * 1.5f;
            overlapAdd(accumulator, windowAccumulator, dblbuf + hs, sw, scale, hs);
            overlapAdd(accumulator + hs, windowAccumulator + hs, dblbuf,
                       sw + hs, scale, hs);
            cd.accumulatorFill = std::max(cd.accumulatorFill, size_t(wsz));
            return;
        } else {
            vzero(fltbuf, wsz);
            int j = (fsz - wsz / 2) % fsz;
            if (j < 0) j += fsz;
            for (int i = 0; i < wsz; ++i) {
                fltbuf[i] += float(dblbuf[j]);
                if (++j == fsz) j = 0;
            }
        }
    }

    if (wsz > fsz) {
        // A synthesis window longer than the FFT repeats the frame
        // cyclically; a sinc at twice the hop interpolates between the
        // repeats.
        const int p = int(shiftIncrement) * 2;
        if (cd.interpolatorScale != p) {
            float *const ip = cd.interpolator;
            const int half = wsz / 2;
            ip[half] = 1.f;
            for (int k = 1; k < half; ++k) {
                const double x = (twoPi * k) / p;
                const float v = float(std::sin(x) / x);
                ip[half + k] = v;
                ip[half - k] = v;
            }
            const double x0 = (twoPi * half) / p;
            ip[0] = float(std::sin(x0) / x0);
            cd.interpolatorScale = p;
        }
        vmultiply(fltbuf, cd.interpolator, wsz);
    }

    m_swindow->apply(fltbuf);
    vadd(accumulator, fltbuf, wsz);
    cd.accumulatorFill = std::max(cd.accumulatorFill, size_t(wsz));

    if (wsz > fsz) {
        vaddProduct(windowAccumulator, cd.interpolator, m_swindow->data(), wsz);
    } else {
        // The sum of analysis x synthesis windows: for Hann at a quarter
        // hop this is 1.5 times the synthesis window scaled by the
        // analysis window's mean.
        const float scale = m_awindow->area() * 1.5f;
        const float *const sw = m_swindow->data();
        for (int i = 0; i < wsz; ++i) {
            windowAccumulator[i] += sw[i] * scale;
        }
    }
}

void
R2Stretcher::writeChunk(size_t channel, size_t shiftIncrement, bool last)
{
    ChannelData &cd = *m_channelData[channel];

    float *const accumulator = cd.accumulator;
    float *const windowAccumulator = cd.windowAccumulator;

    const int si = int(shiftIncrement);

    normalise(accumulator, windowAccumulator, si);
    keepLevel(cd, si);

    const int64_t inputSize = cd.inputSize.load();
    const bool haveTheoretical = (inputSize >= 0);
    size_t theoreticalOut = 0;
    if (haveTheoretical) {
        theoreticalOut = size_t(lrint(double(inputSize) * m_timeRatio));
    }

    RingBuffer<float> &outbuf = *cd.outbuf.load(std::memory_order_relaxed);

    const bool resampledAlready = resampleBeforeStretching();

    if (!resampledAlready &&
        (m_pitchScale != 1.0 || (m_options & TS::OptionPitchHighConsistency)) &&
        cd.resampler) {

        const size_t reqSize = size_t(std::ceil(si / m_pitchScale));
        if (reqSize > cd.resamplebufSize) {
            log(0, "WARNING: R2Stretcher::writeChunk: resizing resampler buffer from and to",
                double(cd.resamplebufSize), double(reqSize));
            cd.setResampleBufSize(reqSize);
        }

        const float *in = accumulator;
        const int outframes = cd.resampler->resample(
            &cd.resamplebuf, int(cd.resamplebufSize),
            &in, si, 1.0 / m_pitchScale, last);

        writeOutput(outbuf, cd.resamplebuf, size_t(outframes), cd.outCount,
                    haveTheoretical, theoreticalOut);

    } else {
        writeOutput(outbuf, accumulator, size_t(si), cd.outCount,
                    haveTheoretical, theoreticalOut);
    }

    const int fill = int(cd.accumulatorFill);
    const int kept = (fill > si) ? fill - si : 0;
    const int cleared = std::min(std::max(fill, si), int(cd.getMaxSize())) - kept;
    vmove(accumulator, accumulator + si, kept);
    vzero(accumulator + kept, cleared);
    vmove(windowAccumulator, windowAccumulator + si, kept);
    vzero(windowAccumulator + kept, cleared);

    if (cd.accumulatorFill > shiftIncrement) {
        cd.accumulatorFill -= shiftIncrement;
    } else {
        cd.accumulatorFill = 0;
        if (cd.draining) {
            log(2, "writeChunk: setting outputComplete to true");
            cd.outputComplete = true;
        }
    }
}

void
R2Stretcher::keepLevel(ChannelData &cd, int hop)
{
    float *const out = cd.accumulator;

    // Hops since the last reset frame reached the output.
    const int delay = levelDelay(m_sWindowSize, hop);
    if (cd.resetPending && cd.framesSinceReset >= delay) {
        cd.hopsSinceReset = 0;
        cd.resetPending = false;
    } else if (cd.hopsSinceReset < std::numeric_limits<int>::max()) {
        ++cd.hopsSinceReset;
    }

    const double energy = sumOfSquares(out, hop);
    const int capacity = int(cd.levelHops.size());
    const int mask = capacity - 1; // a power of two
    cd.levelHead = (cd.levelHead + 1) & mask;
    cd.levelHops[cd.levelHead] = { cd.levelPosition, energy, hop, cd.framesSinceReset };
    cd.levelPosition += hop;
    cd.levelFilled = std::min(cd.levelFilled + 1, capacity);
    const auto record = [&](int back) -> const ChannelData::LevelHop & {
        return cd.levelHops[(cd.levelHead - back) & mask];
    };

    // A frame's power is its window's mean over the input around its
    // centre. It is judged against the same window's mean over the output
    // around the frame's place there, the window mapped through where the
    // neighbouring frames landed: an onset or a decay is smeared alike on
    // both sides, and every frame is judged once, however the hops vary
    // around transients. Each call judges the frame levelLag calls back,
    // and the lag grows whenever that frame's window is not all out yet.
    const int halfFrames = int(m_aWindowSize / (2 * m_increment));
    const double centre = 0.5 * double(m_sWindowSize); // frame start to centre
    const double end = cd.levelPosition;
    const auto framePosition = [&](int back) { return record(back).start + centre; };
    cd.levelLag = std::min(std::max(cd.levelLag, halfFrames), capacity - halfFrames - 1);
    const int lag = cd.levelLag;
    bool judging = !cd.draining && lag >= halfFrames &&
        lag + halfFrames < cd.levelFilled;
    if (judging && framePosition(lag - halfFrames) > end) {
        judging = false;
        if (lag + halfFrames + 1 < capacity) ++cd.levelLag;
    }
    double measured = 0.0;
    if (judging) {
        const double inputSpan = double(m_aWindowSize);
        double energySum = 0.0, lengthSum = 0.0;
        int j = -halfFrames; // the hop's place between frames f+j and f+j+1
        for (int back = lag + halfFrames; back >= 0; --back) {
            const ChannelData::LevelHop &h = record(back);
            const double t = h.start + 0.5 * h.length;
            if (t < framePosition(lag + halfFrames)) continue;
            while (j < halfFrames && t >= framePosition(lag - j - 1)) ++j;
            if (j >= halfFrames) break;
            const double from = framePosition(lag - j);
            const double to = framePosition(lag - j - 1);
            const double x = (j + (t - from) / std::max(to - from, 1.0)) * double(m_increment);
            // Hann squared: cos^4 of pi x over the span, |x| <= span / 2.
            const double c = sinHalfPi(M_PI / 2 - std::fabs(M_PI * x / inputSpan));
            const double w = c * c * c * c;
            energySum += w * h.energy;
            lengthSum += w * h.length;
        }
        // Energy for the frame's own hop in the output; the expected one
        // for the mean hop, so that the judged ratio is output power over
        // input power whatever the hops.
        measured = (lengthSum > 0.0) ? energySum / lengthSum * record(lag).length : 0.0;
    }
    const int nominal = std::max(1, int(std::lround(double(m_increment) * getEffectiveRatio())));

    // After a reset the frames agree; tones drift out of step only
    // gradually, while noise never agrees. Frames are judged in two parts,
    // shared by how far they have drifted, and the gain of each hop is
    // the same share of the two. Draining synthesises nothing: no frame
    // to judge by.
    const double drifted = judging ? drift(record(lag).framesSinceReset) : 0.0;
    const bool unity = atUnity();
    cd.freshLevel.addMeasured((1.0 - drifted) * measured);
    cd.level.addMeasured(drifted * measured);
    SynthesisLevel *const levels[] = { &cd.freshLevel, &cd.level };
    for (SynthesisLevel *level : levels) {
        if (!judging) level->hold(1);
        level->endHop(nominal, lag);
        // A single size: its share is the whole. At a ratio of 1 the
        // output must be the input again.
        level->settle(1.0, unity);
    }

    const double settled = drift(cd.hopsSinceReset);
    const double judged = cd.freshLevel.toGain() +
        settled * (cd.level.toGain() - cd.freshLevel.toGain());
    // A lone tone or sweep is left as it is: what it loses, its frames
    // lose in step, and raising it raises the phase vocoder's artefacts
    // around it as much.
    // None under 3 % of the power outside the peaks, all from 10 %.
    const double noisy = std::min(1.0, std::max(0.0, (cd.noiseShare - 0.03) / 0.07));
    const double g0 = cd.levelGain;
    const double g1 = 1.0 + noisy * (judged - 1.0);
    cd.levelGain = g1;
    if (g0 == 1.0 && g1 == 1.0) return;
    scaleRamped(out, hop, float(g0), float((g1 - g0) / hop));
}

void
R2Stretcher::writeOutput(RingBuffer<float> &to, const float *from, size_t qty,
                         size_t &outCount, bool haveTheoretical,
                         size_t theoreticalOut)
{
    // Offline output starts where the first frame's centre lands, so the
    // stretched signal lines up with the input at sample 0.
    size_t startSkip = 0;
    if (!m_realtime) {
        startSkip = size_t(lrintf(float(m_sWindowSize / 2) / float(m_pitchScale)));
    }

    log(3, "theoreticalOut and outCount", double(theoreticalOut), double(outCount));
    log(3, "startSkip and qty", double(startSkip), double(qty));

    if (outCount > startSkip) {
        // Offline, stop exactly at the stretched input length.
        const size_t position = outCount - startSkip;
        if (haveTheoretical && position <= theoreticalOut &&
            position + qty > theoreticalOut) {
            qty = theoreticalOut - position;
            log(3, "reducing qty to", double(qty));
        }
        log(3, "writing", double(qty));
        const size_t written = (qty > 0) ? size_t(to.write(from, int(qty))) : 0;
        if (written < qty) {
            log(0, "WARNING: writeOutput: buffer overrun: wanted to write and able to write",
                double(qty), double(written));
        }
        outCount += written;
        log(3, "written and new outCount", double(written), double(outCount));
        return;
    }

    if (startSkip < outCount + qty) {
        const size_t offset = startSkip - outCount;
        size_t toWrite = qty - offset;
        // A stream shorter than one block past the skip ends here too.
        if (haveTheoretical && toWrite > theoreticalOut) {
            toWrite = theoreticalOut;
        }
        log(3, "shortening with startSkip", double(startSkip), double(offset));
        const size_t written = (toWrite > 0) ? size_t(to.write(from + offset, int(toWrite))) : 0;
        log(3, "start offset and number written", double(offset), double(written));
        // Count what was skipped and what was written, not what was cut
        // at the end, so that a later call still knows where the end is.
        outCount += offset + written;
        return;
    }

    log(3, "discarding with startSkip", double(startSkip), double(qty));
    outCount += qty;
}

bool
R2Stretcher::processChunkForChannel(size_t c, size_t phaseIncrement,
                                    size_t shiftIncrement, bool phaseReset)
{
    ChannelData &cd = *m_channelData[c];

    if (phaseReset) {
        log(2, "processChunkForChannel: phase reset found, increments",
            double(phaseIncrement), double(shiftIncrement));
    }

    if (!cd.draining) {
        if (phaseReset) {
            cd.framesSinceReset = 0;
            cd.resetPending = true;
        } else if (cd.framesSinceReset < std::numeric_limits<int>::max()) {
            ++cd.framesSinceReset;
        }
        modifyChunk(c, phaseIncrement, phaseReset);
        synthesiseChunk(c, shiftIncrement);
        if (m_log.getDebugLevel() >= 3 && phaseReset) {
            // An audible click marks each reset when tracing.
            const float marker[] = { 1.2f, 0.f, -1.2f, 1.2f, 0.f, -1.2f,
                                     1.2f, 0.f, -1.2f, 1.2f };
            for (int i = 0; i < 10; ++i) cd.accumulator[i] = marker[i];
        }
    }

    bool last = false;

    if (cd.draining) {
        log(2, "draining: accumulator fill and shift increment",
            double(cd.accumulatorFill), double(shiftIncrement));
        log(2, "outbuf read space is",
            double(cd.outbuf.load(std::memory_order_relaxed)->readSpace()));
        if (cd.accumulatorFill == 0) {
            log(2, "draining: accumulator empty");
            cd.outputComplete = true;
            return true;
        }
        if (shiftIncrement == 0) {
            log(0, "WARNING: draining: shiftIncrement == 0, can't handle that in this context: setting to",
                double(m_increment));
            shiftIncrement = m_increment;
        }
        if (shiftIncrement >= cd.accumulatorFill) {
            log(2, "draining: marking as last and reducing shift increment from and to",
                double(shiftIncrement), double(cd.accumulatorFill));
            shiftIncrement = cd.accumulatorFill;
            last = true;
        }
    }

    int required = int(shiftIncrement);
    if (m_pitchScale != 1.0) {
        required = int(double(required) / m_pitchScale) + 1;
    }

    RingBuffer<float> *outbuf = cd.outbuf.load(std::memory_order_relaxed);
    const int ws = outbuf->writeSpace();
    if (ws < required) {
        log(1, "Buffer overrun on output for channel", double(c));
        int newSize = outbuf->capacity() * 2;
        while (newSize - outbuf->readSpace() < required) newSize *= 2;
        RingBuffer<float> *newbuf = outbuf->resizedCopy(newSize);
        log(2, "write space and space needed", double(ws), double(required));
        log(2, "resized output buffer from and to",
            double(outbuf->capacity()), double(newbuf->capacity()));
        // Release: the reader must see the copied contents with the
        // pointer. The old buffer may still be in the reader's hands.
        cd.outbuf.store(newbuf, std::memory_order_release);
        m_emergencyScavenger.claim(outbuf);
    }

    writeChunk(c, shiftIncrement, last);

    log(3, "processChunkForChannel: accumulatorFill now; returning",
        double(cd.accumulatorFill), double(last));

    return last;
}

}
