// Per-channel steps of one Finer hop: multi-resolution analysis, formant
// correction, pre-kick handling and overlap-add synthesis.

#include "R3Stretcher.h"

#include "R3ChannelData.h"
#include "R3ScaleData.h"

#include "../TessalyStretcher.h"

#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Tessaly {

// Peeks one window of queued input, turns it into magnitudes and phases for each FFT size, applies
// formant correction if asked for, and finally fills cd.guidance. The rest of the hop works from
// those arrays in a fixed order: phase advance, adjustPreKick, synthesiseChannel,
// closeSynthesisLevels, mixChannel. The input is left in the queue here; consume() skips it by one
// hop afterwards, so successive windows overlap.
void
R3Stretcher::analyseChannel(int c, int inhop, int prevInhop, int prevOuthop)
{
    ChannelData &cd = *m_channelData[c];
    const Guide::Configuration &config = m_guideConfiguration;
    const int longest = config.longestFftSize;
    const int classify = config.classificationFftSize;
    const int w = windowSourceSize();

    double *source = cd.windowSource.data();
    // Near the end of the stream the queue holds less than w samples; the zeroed tail lets the
    // last frames be analysed like the others.
    const int available = std::min(cd.inbuf->readSpace(), w);
    cd.inbuf->peek(source, available);
    vzero(source + available, w - available);

    // Each frame is windowed and FFT-shifted in one pass.
    for (auto &s : cd.scales) {
        const int size = s.first;
        if (size == classify) continue;
        const ScaleData &sd = *m_scaleData.at(size);
        // Each size is centred in the longest frame so that their spectra describe the same
        // moment. With longest 4096 and size 1024, reading starts at sample 1536.
        vmultiplySwappingHalves(s.second->frame.data(), source + (longest - size) / 2,
                                sd.analysisWindow.data(), size);
    }

    ChannelScaleData &cls = *cd.classificationScale;
    const ScaleData &clsScale = *m_scaleData.at(classify);
    const int clsBins = cls.bufSize;
    bool haveClassificationSpectrum = false;

    // Bins in clsLo..clsHi, both ends included, need phases; the rest need magnitudes alone.
    // Without a band limit of this size the range covers the whole spectrum.
    int clsLo = 0, clsHi = clsBins - 1;
    for (int b = 0; b < config.fftBandLimitCount; ++b) {
        if (config.fftBandLimits[b].fftSize == classify) {
            clsLo = config.fftBandLimits[b].b0min;
            clsHi = std::min(config.fftBandLimits[b].b1max, clsBins - 1);
        }
    }

    if (m_useReadahead) {
        // The look-ahead frame sits one hop later than the current one, so it is where the current
        // frame will be once consume() has skipped inhop samples.
        vmultiplySwappingHalves(cd.readahead.frame.data(), source + (longest - classify) / 2 + inhop,
                                clsScale.analysisWindow.data(), classify);

        if (inhop == prevInhop && cd.haveReadahead) {
            // Last hop's look-ahead frame is this hop's frame: reuse its
            // spectrum rather than transforming the same samples again.
            // When the look-ahead rewrites every bin below, the arrays can
            // change places instead of being copied.
            if (clsLo == 0 && clsHi == clsBins - 1) {
                std::swap(cls.mag, cd.readahead.mag);
                std::swap(cls.phase, cd.readahead.phase);
            } else {
                vcopy(cls.mag.data(), cd.readahead.mag.data(), clsBins);
                vcopy(cls.phase.data(), cd.readahead.phase.data(), clsBins);
            }
            // Look-ahead magnitudes are kept as the transform gave them, so the 1/size factor that
            // the loop below gives the other spectra is applied at this point.
            vscale(cls.mag.data(), 1.0 / classify, clsBins);
            haveClassificationSpectrum = true;
        } else {
            vmultiplySwappingHalves(cls.frame.data(), source + (longest - classify) / 2,
                                    clsScale.analysisWindow.data(), classify);
        }

        // The classification spectrum serves as scratch space for the look-ahead transform. If the
        // current frame still needs its own transform, the loop below overwrites it.
        double *spectrum = cls.spectrum.data();
        m_scaleData.at(classify)->fft.forwardInterleaved(cd.readahead.frame.data(), spectrum);
        double *mag = cd.readahead.mag.data();
        double *phase = cd.readahead.phase.data();
        vcartesianInterleavedToMagnitudes(mag, spectrum, clsLo);
        vcartesianInterleavedToPolar(mag + clsLo, phase + clsLo, spectrum + 2 * clsLo,
                                     clsHi - clsLo + 1);
        vcartesianInterleavedToMagnitudes(mag + clsHi + 1, spectrum + 2 * (clsHi + 1),
                                          clsBins - clsHi - 1);
        cd.haveReadahead = true;
    } else {
        vmultiplySwappingHalves(cls.frame.data(), source + (longest - classify) / 2,
                                clsScale.analysisWindow.data(), classify);
        // What it holds is from before the hop grew; never reuse it later.
        cd.haveReadahead = false;
    }

    for (int b = 0; b < config.fftBandLimitCount; ++b) {
        const Guide::BandLimits &limits = config.fftBandLimits[b];
        const int size = limits.fftSize;
        // The spectrum was taken over from the look-ahead, already scaled; cls.frame was not
        // filled this hop, so transforming it would replace good values with stale ones.
        if (size == classify && haveClassificationSpectrum) continue;
        ChannelScaleData &scale = *cd.scales.at(size);
        ScaleData &sd = *m_scaleData.at(size);
        const int bins = scale.bufSize;
        const int lo = std::max(limits.b0min, 0);
        const int hi = std::min(limits.b1max, bins - 1);

        double *spectrum = scale.spectrum.data();
        sd.fft.forwardInterleaved(scale.frame.data(), spectrum);
        // Polar conversion is limited to the bins this size may be used for. The offset into the
        // spectrum is doubled because it holds interleaved real and imaginary parts.
        vcartesianInterleavedToPolar(scale.mag.data() + lo, scale.phase.data() + lo,
                                     spectrum + 2 * lo, hi - lo + 1);
        if (size == classify) {
            // The classifier and guide see every bin at this size.
            vcartesianInterleavedToMagnitudes(scale.mag.data(), spectrum, lo);
            vcartesianInterleavedToMagnitudes(scale.mag.data() + hi + 1, spectrum + 2 * (hi + 1),
                                              bins - hi - 1);
            vscale(scale.mag.data(), 1.0 / size, bins);
        } else {
            vscale(scale.mag.data() + lo, 1.0 / size, hi - lo + 1);
        }
    }

    // The envelope has to be measured before adjustFormant() changes any magnitudes, because the
    // classification magnitudes it is taken from are among those changed.
    if (m_parameters.options & TessalyStretcher::OptionFormantPreserved) {
        analyseFormant(c);
        adjustFormant(c);
    }

    const int classifiedBins = int(cd.classification.size());
    vcopy(cd.classification.data(), cd.nextClassification.data(), classifiedBins);
    cd.classifier->classify(m_useReadahead ? cd.readahead.mag.data() : cls.mag.data(),
                            cd.nextClassification.data());
    // The three segmentations move along by one hop before the newest is made. The copies must run
    // in this order, or the previous one would be lost.
    cd.prevSegmentation = cd.segmentation;
    cd.segmentation = cd.nextSegmentation;
    cd.nextSegmentation = cd.segmenter->segment(cd.nextClassification.data());

    const double timeRatio = getTimeRatio();
    const double pitchScale = getPitchScale();
    // What counts is the product, the ratio between output and input hop: time ratio 2 with pitch
    // scale 0.5 is unity too. This runs per channel, so with two channels the count grows by 2
    // each hop.
    if (std::fabs(pitchScale * timeRatio - 1.0) < 0.0000001) {
        ++m_unityCount;
    } else {
        m_unityCount = 0;
    }

    // Bin 0 is left out so that a constant offset in the input does not count as level.
    const double meanMagnitude = vsum(cls.mag.data() + 1, classify / 2) / double(classify / 2);

    const bool together = (m_parameters.options & TessalyStretcher::OptionChannelsTogether) != 0;
    // With two channels processed together, channel 1 carries half the left-right difference. That
    // is zero for a mono source, so its silence says nothing about the sound as a whole.
    const bool detectSilence = !(together && m_parameters.channels == 2 && c == 1);

    const double *current = m_useReadahead ? cls.mag.data() : cls.previousMag.data();
    const double *previous = cls.previousMag.data();
    // Without look-ahead the frame just analysed takes the part of the next one, in step with
    // nextSegmentation, which was made from the same magnitudes.
    const double *next = m_useReadahead ? cd.readahead.mag.data() : cls.mag.data();

    m_guide.updateGuidance(timeRatio * pitchScale, prevOuthop,
                           current, previous, next,
                           cd.segmentation, cd.prevSegmentation, cd.nextSegmentation,
                           meanMagnitude, m_unityCount, isRealTime(), together,
                           detectSilence, cd.guidance, cls.phase.data(), inhop);
}

void
R3Stretcher::analyseFormant(int c)
{
    ChannelData &cd = *m_channelData[c];
    FormantState &f = *cd.formant;
    const int size = f.fftSize;
    ScaleData &sd = *m_scaleData.at(size);
    const ChannelScaleData &cls = *cd.classificationScale;

    sd.fft.inverseCepstral(cls.mag.data(), f.cepstrum.data());

    // Keep only the quefrencies slower than the pitch of a high voice:
    // what is left is the envelope, not the harmonics.
    const int cutoff = std::max(1, int(std::floor(m_parameters.sampleRate / 650.0)));
    double *cep = f.cepstrum.data();
    // One side of the symmetric cepstrum is kept, so the transform yields half the log envelope,
    // provided the unpaired first coefficient is halved as well. Squaring after the exponential
    // makes up for that half.
    cep[0] /= 2.0;
    cep[cutoff - 1] /= 2.0;
    vzero(cep + cutoff, size - cutoff);
    // Neither the inverse nor the forward transform is normalised, so the pair needs one division
    // by size.
    vscale(cep, 1.0 / size, cutoff);

    sd.fft.forward(cep, f.envelope.data(), f.scratch.data());
    const int bins = size / 2 + 1;
    double *env = f.envelope.data();
    vexp(env, bins);
    vsquare(env, bins);
    // The cap turns an infinite result of the exponential into a finite one, so that
    // adjustFormant() does not divide infinity by infinity.
    for (int i = 0; i < bins; ++i) env[i] = std::min(env[i], 1.0e10);
}

// Moves the spectral envelope without moving the harmonics: each bin is multiplied by the envelope
// at the position it should sound like, divided by the envelope where it is. Relies on
// analyseFormant() having filled the envelope in the same hop.
void
R3Stretcher::adjustFormant(int c)
{
    ChannelData &cd = *m_channelData[c];
    const FormantState &f = *cd.formant;
    const double *env = f.envelope.data();
    const int classify = f.fftSize;
    const int half = classify / 2;
    const double rate = m_parameters.sampleRate;

    double targetFactor = getFormantScale();
    // A formant scale of 0 means "undo the pitch shift". At pitch scale 2 the factor is 0.5, so
    // bin 100 takes the envelope level of bin 200, the place the shift will move it to.
    if (targetFactor == 0.0) targetFactor = 1.0 / getPitchScale();

    auto envelopeAt = [&](double x, bool source) -> double {
        const int lo = int(std::floor(x));
        // Past the top of the spectrum there is no source energy, hence 0, while a bin's own level
        // holds the last value so that the division stays defined.
        if (lo > half) return source ? 0.0 : env[half];
        const int hi = int(std::ceil(x));
        if (hi > half) return env[lo];
        // Linear interpolation: x = 10.25 takes three quarters of bin 10 and one quarter of bin
        // 11.
        const double frac = x - lo;
        return env[lo] * (1.0 - frac) + env[hi] * frac;
    };

    const Guide::Configuration &config = m_guideConfiguration;
    for (int b = 0; b < config.fftBandLimitCount; ++b) {
        const Guide::BandLimits &limits = config.fftBandLimits[b];
        const int size = limits.fftSize;
        ChannelScaleData &scale = *cd.scales.at(size);
        // Bins from 10 kHz up keep their magnitudes. For size 2048 at 48000 Hz the first untouched
        // bin is 426.
        const int cutoffBin = int(std::floor(size * 10000.0 / rate));
        const int end = std::min(std::min(limits.b1max, cutoffBin), scale.bufSize);
        // Converts a bin of this size to the envelope's resolution: with a 2048-point envelope,
        // bin 100 of size 4096 reads position 50.
        const double binRatio = double(classify) / double(size);
        double *mag = scale.mag.data();
        for (int j = std::max(limits.b0min, 0); j < end; ++j) {
            const double own = envelopeAt(j * binRatio, false);
            if (own <= 0.0) continue;
            const double from = envelopeAt(j * binRatio / targetFactor, true);
            // The limits, about 35.6 dB either way, keep deep gaps in the envelope from producing
            // extreme gains.
            const double factor = std::min(60.0, std::max(1.0 / 60.0, from / own));
            mag[j] *= factor;
        }
    }
}

// Runs after the phase advance, which therefore sees the magnitudes as analysed, and before
// synthesis. synthesiseChannel() then makes the held magnitudes the previous ones, so growth held
// in one hop stays held in the next for as long as the guidance asks for it.
void
R3Stretcher::adjustPreKick(int c)
{
    ChannelData &cd = *m_channelData[c];
    const Guide::Guidance &g = cd.guidance;

    if (g.pendingReset.present) {
        // Frames that see an onset before its reset would each place it
        // somewhere else: hold their growth back so that only the frames
        // from the reset on, which agree, carry it.
        const double rate = m_parameters.sampleRate;
        for (int b = 0; b < g.fftBandCount; ++b) {
            const Guide::FftBand &band = g.fftBands[b];
            ChannelScaleData &scale = *cd.scales.at(band.fftSize);
            // The part of the band that the pending reset covers. If the two do not overlap, from
            // lies above to and the loop does nothing.
            const double f0 = std::max(band.f0, g.pendingReset.f0);
            const double f1 = std::min(band.f1, g.pendingReset.f1);
            const int from = std::max(0, int(std::lround(band.fftSize * f0 / rate)));
            const int to = std::min(scale.bufSize - 1, int(std::lround(band.fftSize * f1 / rate)));
            double *mag = scale.mag.data();
            const double *prev = scale.previousMag.data();
            for (int i = from; i <= to; ++i) mag[i] = std::min(mag[i], prev[i]);
        }
    }

    if (isSingleWindow()) return;

    const int size = g.fftBands[0].fftSize;
    const auto it = cd.scales.find(size);
    if (it == cd.scales.end()) return;
    ChannelScaleData &scale = *it->second;
    const double rate = m_parameters.sampleRate;

    const int from = std::max(0, int(std::lround(size * g.preKick.f0 / rate)));
    const int to = std::min(scale.bufSize - 1, int(std::lround(size * g.preKick.f1 / rate)));

    double *mag = scale.mag.data();
    const double *prev = scale.previousMag.data();
    double *reserve = scale.kickReserve.data();

    if (g.preKick.present) {
        // Hold back growth just before a kick, so that the energy lands
        // on the kick instead of smearing ahead of it.
        for (int i = from; i <= to; ++i) {
            const double diff = mag[i] - prev[i];
            if (diff > 0.0) {
                // Stored, not added up: prev is already the held level, so the new difference
                // includes the earlier one. From level 1, a rise to 3 reserves 2, and a further
                // rise to 4 reserves 3.
                reserve[i] = diff;
                mag[i] -= diff;
            }
        }
    } else if (g.kick.present) {
        for (int i = from; i <= to; ++i) {
            mag[i] += reserve[i];
            // Clearing the reserve ensures that the same energy is not paid out again at a later
            // kick.
            reserve[i] = 0.0;
        }
    }
}

namespace {

// mix += gain * from, the gain going in a straight line from g0 to g1
// over the n samples.
void addRamped(float *mix, const double *from, int n, double g0, double g1)
{
    // Both gains at exactly 1 is the plain case and needs no multiplication.
    if (g0 == 1.0 && g1 == 1.0) {
        vadd(mix, from, n);
        return;
    }
    // The last sample gets exactly g1, so a ramp that starts from there joins without a step. From
    // 1 to 2 over 4 samples the gains are 1.25, 1.5, 1.75 and 2.
    const double step = (g1 - g0) / n;
    for (int i = 0; i < n; ++i) mix[i] += float(from[i] * (g0 + step * (i + 1)));
}

}

// Rebuilds each band from its magnitudes and advanced phases, adds it to that size's accumulator,
// and finishes the first outhop samples. layWindows() must have run for this hop, since the
// division at the end needs the current frame in the window sum.
void
R3Stretcher::synthesiseChannel(int c, int outhop)
{
    ChannelData &cd = *m_channelData[c];
    const Guide::Guidance &g = cd.guidance;
    const int longest = m_guideConfiguration.longestFftSize;
    const double rate = m_parameters.sampleRate;

    for (int b = 0; b < g.fftBandCount; ++b) {
        const Guide::FftBand &band = g.fftBands[b];
        const int size = band.fftSize;
        ChannelScaleData &scale = *cd.scales.at(size);
        ScaleData &sd = *m_scaleData.at(size);
        const int bins = scale.bufSize;

        // This hop's magnitudes become the previous ones by changing
        // places; the gained copy for synthesis goes to the other array,
        // whose bins the next analysis rewrites. Bins outside this size's
        // analysed range are never written, so both arrays hold zeros
        // there.
        std::swap(scale.previousMag, scale.mag);

        // The bins used are lowBin up to but not including highBin. The clamps keep the count from
        // going negative, so a band narrower than one bin is simply empty.
        int lowBin = std::min(int(std::lround(size * band.f0 / rate)), bins - 1);
        int highBin = int(std::lround(size * band.f1 / rate));
        if (highBin > 0 && highBin % 2 == 0) --highBin;
        highBin = std::min(highBin, bins - 1);
        highBin = std::max(lowBin, highBin);

        double *mag = scale.mag.data();
        double *spectrum = scale.spectrum.data();
        const double *outPhase = scale.outPhase.data();

        // Parseval: the one-sided bin powers of a frame scaled by 1/size
        // sum to the windowed frame's energy over 2 size.
        sd.level.addExpected(2.0 * size *
                             vsumOfSquares(scale.previousMag.data() + lowBin, highBin - lowBin) /
                             sd.analysisWindowEnergy);

        // The spectrum still holds analysis data. Bins outside the band must be cleared, or other
        // sizes' share of the sound would be added twice.
        vzero(spectrum, 2 * lowBin);
        vzero(spectrum + 2 * highBin, 2 * (bins - highBin));
        // Halving the hop makes twice as many frames overlap at each sample, so the gain has to
        // follow the hop.
        const double gain = double(outhop) / sd.windowScaleFactor;
        vscale(mag + lowBin, scale.previousMag.data() + lowBin, gain, highBin - lowBin);
        vpolarToCartesianInterleaved(spectrum + 2 * lowBin, mag + lowBin,
                                     outPhase + lowBin, highBin - lowBin);

        // The frame stays in FFT order: the overlap-add reads its halves
        // exchanged.
        double *frame = scale.frame.data();
        sd.fft.inverseInterleavedOverwriting(spectrum, frame);

        const int synthesisSize = sd.synthesisWindow.size();
        // Both offsets centre the synthesis window, which may be shorter than the frame: one
        // places it in the accumulator, the other picks the middle of the frame.
        vaddProductSwappedHalves(scale.accumulator.window() + (longest - synthesisSize) / 2,
                                 frame, size, (size - synthesisSize) / 2,
                                 sd.synthesisWindow.data(), synthesisSize);
    }

    // The finished hop gets no more frames: divide it by the overlap-add's
    // actual gain. Where few frames cover it (the very start) the gain is
    // held to at most 2.
    for (auto &s : cd.scales) {
        double *out = s.second->accumulator.window();
        ScaleData &sd = *m_scaleData.at(s.first);
        if (sd.dividesByWindowSum) {
            const double *sum = sd.windowSum.window();
            for (int i = 0; i < outhop; ++i) out[i] /= std::max(sum[i], 0.5);
        }
        sd.level.addMeasured(vsumOfSquares(out, outhop));
    }
}

// The window sum belongs to a size, not to a channel, so consume() calls this once per hop, before
// the channels are synthesised.
void
R3Stretcher::layWindows(int outhop)
{
    const int longest = m_guideConfiguration.longestFftSize;
    for (auto &s : m_scaleData) {
        ScaleData &sd = *s.second;
        if (!sd.dividesByWindowSum) continue;
        const int synthesisSize = int(sd.windowProduct.size());
        // Must match the gain and centring in synthesiseChannel(), since dividing by this sum is
        // meant to cancel them.
        const double gain = double(outhop) / sd.windowScaleFactor;
        double *sum = sd.windowSum.window() + (longest - synthesisSize) / 2;
        const double *product = sd.windowProduct.data();
        for (int i = 0; i < synthesisSize; ++i) sum[i] += gain * product[i];
    }
}

// Called once per hop, after the channels have added their expected and measured energies and
// before mixChannel() reads the gains that settle here.
void
R3Stretcher::closeSynthesisLevels(int outhop)
{
    const int longest = m_guideConfiguration.longestFftSize;
    // The finished hop is centred half a longest frame, less half a hop,
    // behind the newest frame's centre.
    const int delay = int(std::lround(double(longest - outhop) / (2.0 * outhop)));
    bool onset = false;
    for (const auto &cd : m_channelData) {
        const Guide::Guidance &g = cd->guidance;
        onset = onset || g.phaseReset.present || g.pendingReset.present ||
                g.kick.present || g.preKick.present;
    }
    double total = 0.0;
    for (auto &s : m_scaleData) {
        ScaleData &sd = *s.second;
        // Until the frames that saw the onset have passed the output.
        if (onset) sd.level.hold(2 * delay + 2);
        sd.level.endHop(outhop, delay);
        total += sd.level.expectedEnergy();
    }
    const bool unity = m_unityCount > 0;
    for (auto &s : m_scaleData) {
        SynthesisLevel &level = s.second->level;
        // Needs a second loop because each size's share depends on the total over the sizes. A
        // silent total gives share 0 instead of a division by zero.
        level.settle(total > 0.0 ? level.expectedEnergy() / total : 0.0, unity);
    }
}

// Sums the finished hop of each size into mixdown and moves the accumulators on. prepareInput()
// uses the same mixdown buffer for incoming samples, but those are queued before consume() gets
// here.
void
R3Stretcher::mixChannel(int c, int outhop, bool draining)
{
    ChannelData &cd = *m_channelData[c];
    const int longest = m_guideConfiguration.longestFftSize;

    float *mixdown = cd.mixdown.data();
    vzero(mixdown, outhop);
    for (auto &s : cd.scales) {
        ChannelScaleData &scale = *s.second;
        const SynthesisLevel &level = m_scaleData.at(s.first)->level;
        addRamped(mixdown, scale.accumulator.window(), outhop, level.fromGain(), level.toGain());
        scale.accumulator.advance(outhop);

        if (draining) {
            // Once the input is used up, this counts down what is left to play: from 4096 at 512
            // per hop it reaches 0 after 8 hops, which ends the loop in consume(). While input
            // remains it is set back to a full frame.
            if (scale.accumulatorFill > outhop) {
                const int reduced = scale.accumulatorFill - outhop;
                m_log.log(2, "draining: reducing accumulatorFill from, to",
                          scale.accumulatorFill, reduced);
                scale.accumulatorFill = reduced;
            } else {
                scale.accumulatorFill = 0;
            }
        } else {
            scale.accumulatorFill = longest;
        }
    }
}

}
