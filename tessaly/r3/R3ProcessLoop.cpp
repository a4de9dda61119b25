// The data path of the Finer engine: input queues, the hop loop, output
// queues, resampling for pitch shifts, start and end of the stream.

#include "R3Stretcher.h"

#include "R3ChannelData.h"
#include "R3ScaleData.h"

#include "../TessalyStretcher.h"

#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace Tessaly {

namespace {

// Non-finite input would spread through the phase history and the
// median filters and never leave; such samples are treated as silence.
bool allFinite(const float *x, int n)
{
    bool ok = true;
    // Looks at the whole block without stopping early; an empty block counts as finite.
    for (int i = 0; i < n; ++i) ok = ok && std::isfinite(x[i]);
    return ok;
}

void copySanitised(float *dst, const float *src, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = std::isfinite(src[i]) ? src[i] : 0.f;
}

// Percussive band a channel must hear to count as hearing an onset that
// another channel resets for. Steady tones leave slivers of a few bins
// classified percussive; resetting them would break the tone.
const double kTiedPercussionHz = 2000.0;

bool hearsPercussion(const BinSegmenter::Segmentation &s)
{
    // A band from 8000 to 9500 Hz is too narrow to count, one from 8000 to 11000 Hz is wide
    // enough.
    return s.residualStart > s.highPercussiveStart + kTiedPercussionHz;
}

// Channels processed apart each detect onsets on their own, often a hop
// apart or in one channel only, though the source sounds in all of them; a
// reset in one channel alone makes its level jump against the others and
// the source moves in the image. So once one channel resets for an onset,
// a channel still holding its own reset back takes it now, and one that
// hears percussion within a hop either side resets over the same band.
// Silence and unity-ratio resets carry no channel lock: they neither tie
// nor are tied.
void tieOnsetResets(std::vector<std::shared_ptr<R3Stretcher::ChannelData>> &channels)
{
    Guide::Range band;
    for (const auto &cd : channels) {
        const Guide::Range &r = cd->guidance.phaseReset;
        if (!r.present || !cd->guidance.channelLock.present) continue;
        // The first range found is copied whole, which also marks the band as present; later ones
        // widen it. Resets over 0 to 4000 and 2000 to 9000 Hz give 0 to 9000.
        if (!band.present) band = r;
        band.f0 = std::min(band.f0, r.f0);
        band.f1 = std::max(band.f1, r.f1);
    }
    if (!band.present) return;
    for (auto &cd : channels) {
        Guide::Guidance &g = cd->guidance;
        if (!g.channelLock.present) continue;
        if (g.pendingReset.present) {
            // The pending reset keeps its own range. Clearing it matters because adjustPreKick()
            // would otherwise hold back the growth of the very frame that now carries the onset.
            g.phaseReset = g.pendingReset;
            g.pendingReset.present = false;
        } else if (!g.phaseReset.present &&
                   (hearsPercussion(cd->prevSegmentation) || hearsPercussion(cd->segmentation) ||
                    hearsPercussion(cd->nextSegmentation))) {
            g.phaseReset = band;
        }
    }
}

}

// Builds the resampler for the current mode. In offline use, process() calls this before the first
// samples if the pitch scale differs from 1 and none exists yet. The two placement queries below
// answer false until it has run.
void
R3Stretcher::createResampler()
{
    Resampler::Parameters parameters;
    parameters.quality = Resampler::FastestTolerable;
    // In real time the ratio may change while sound is running, so changes are smoothed; offline
    // it is expected to stay put and may change at once.
    if (isRealTime()) {
        parameters.dynamism = Resampler::RatioOftenChanging;
        parameters.ratioChange = Resampler::SmoothRatioChange;
    } else {
        parameters.dynamism = Resampler::RatioMostlyFixed;
        parameters.ratioChange = Resampler::SuddenRatioChange;
    }
    parameters.initialSampleRate = m_parameters.sampleRate;
    // Matches the largest block consume() passes in, since it limits outhop to the longest frame.
    parameters.maxBufferSize = m_guideConfiguration.longestFftSize;
    parameters.debugLevel = 0;

    m_resampler.reset(new Resampler(parameters, m_parameters.channels));

    if (resamplingBefore()) {
        m_log.log(1, "createResampler: resampling before");
    } else if (resamplingAfter()) {
        m_log.log(1, "createResampler: resampling after");
    }
}

// True if pitch is shifted on the way in, which happens in real time alone. Resampling by
// 1/pitchScale before the engine shortens the input for upward shifts and lengthens it for
// downward ones, so the first is the cheap choice and the second the high-quality one.
bool
R3Stretcher::resamplingBefore() const
{
    if (!m_resampler) return false;
    const int options = m_parameters.options;
    const double pitchScale = getPitchScale();
    if (!isRealTime()) return false;
    if (options & TessalyStretcher::OptionPitchHighConsistency) return false;
    const bool highQuality = (options & TessalyStretcher::OptionPitchHighQuality) != 0;
    if (pitchScale > 1.0) return !highQuality;
    if (pitchScale < 1.0) return highQuality;
    return false;
}

// The counterpart of resamplingBefore(); the two are never true together. At pitch scale 2 in real
// time, the high-quality option resamples after and the default before.
bool
R3Stretcher::resamplingAfter() const
{
    if (!m_resampler) return false;
    const int options = m_parameters.options;
    const double pitchScale = getPitchScale();
    if (!isRealTime()) return pitchScale != 1.0;
    // Stays true at pitch scale 1 as well, so that gliding through 1 does not take the resampler
    // out of the path.
    if (options & TessalyStretcher::OptionPitchHighConsistency) return true;
    const bool highQuality = (options & TessalyStretcher::OptionPitchHighQuality) != 0;
    if (pitchScale > 1.0) return highQuality;
    if (pitchScale < 1.0) return !highQuality;
    return false;
}

// Tells the caller how much input the next hop needs. Waiting output yields 0, so it should be
// retrieved first. Channel 0 stands for the rest, as the queues are filled and emptied together.
size_t
R3Stretcher::getSamplesRequired() const
{
    if (m_channelData.empty()) return 0;
    const ChannelData &cd0 = *m_channelData[0];
    if (cd0.outbuf->readSpace() > 0 || m_mode == ProcessMode::Finished) return 0;

    const int rs = cd0.inbuf->readSpace();
    const int w = windowSourceSize();
    m_log.log(2, "getSamplesRequired: read space and window source size", rs, w);
    if (rs >= w) return 0;

    size_t required = size_t(w - rs);
    if (resamplingBefore()) {
        // The queue is counted after resampling, the caller's samples before it: at pitch scale
        // 1.5, a shortage of 1000 needs 1500 input samples. Rounding up avoids ending one sample
        // short.
        const size_t adjusted = size_t(std::ceil(double(required) * getPitchScale()));
        m_log.log(2, "getSamplesRequired: resamplingBefore is true, req and adjusted",
                  double(required), double(adjusted));
        required = adjusted;
    }
    return required;
}

// Queues a block in pieces and runs consume() between them to make room. Offline, the first call
// also fixes the output target, sets the ratio from key frames and queues the padding. A call with
// final set drains the engine, and later calls are refused.
void
R3Stretcher::process(const float *const *input, size_t samples, bool final)
{
    if (m_channelData.empty()) return;

    if (m_mode == ProcessMode::Finished) {
        m_log.log(0, "R3Stretcher::process: Cannot process again after final chunk");
        return;
    }

    // A larger request is cut to the limit and logged; samples past it are not queued.
    int n = int(std::min(samples, size_t(m_limits.processSizeLimit)));
    if (samples > size_t(m_limits.processSizeLimit)) {
        m_log.log(0, "R3Stretcher::process: request exceeds overall limit",
                  double(samples), m_limits.processSizeLimit);
    }

    if (!isRealTime()) {
        if (m_mode == ProcessMode::Studying) {
            // The target has to be set before the key frames are applied, because they replace the
            // time ratio it is computed from and use the target as their end point.
            setTargetFor(m_studyInputDuration);
            m_log.log(1, "study duration and target duration",
                      double(m_studyInputDuration), double(m_targetOutputDuration));
        } else if (m_mode == ProcessMode::Created && m_suppliedInputDuration != 0) {
            setTargetFor(m_suppliedInputDuration);
            m_log.log(1, "supplied duration and target duration",
                      double(m_suppliedInputDuration), double(m_targetOutputDuration));
        }

        if (!m_keyFrameMap.empty()) updateRatioFromKeyFrames();

        // Both modes occur on the first call alone, so padding and start skip are set up once per
        // stream.
        if (m_mode == ProcessMode::Created || m_mode == ProcessMode::Studying) {
            if (getPitchScale() != 1.0 && !m_resampler) createResampler();

            // Centre the first analysis frame on the first input sample,
            // then drop the output that precedes it.
            const int pad = frameCentre();
            m_log.log(1, "offline mode: prefilling with", pad);
            ensureInbuf(pad, true);
            for (auto &cd : m_channelData) {
                const int written = cd->inbuf->zero(pad);
                if (written < pad) {
                    m_log.log(0, "R3Stretcher: WARNING: too few padding samples written",
                              pad, written);
                }
            }
            // The skip is counted at the output, after resampling: a pad of 2048 at pitch scale 2
            // means dropping 1024 samples.
            m_startSkip = int(std::lround(pad / getPitchScale()));
            m_log.log(1, "start skip is", m_startSkip);
        }
    }

    const bool before = resamplingBefore();

    if (n == 0) {
        if (!final) {
            // An empty first block still counts as a start: offline, the padding is queued by now
            // and must not be queued again.
            m_mode = ProcessMode::Processing;
            return;
        }
        m_log.log(2, "process: no samples but final specified, consuming");
        setTargetAtFinal();
        consume(true);
    } else {
        int written = 0;
        const int channels = m_parameters.channels;
        while (true) {
            ChannelData &cd0 = *m_channelData[0];
            // Trying to empty a full queue first may spare the buffer growth below.
            if (cd0.inbuf->writeSpace() == 0) consume(false);

            // Has to come before prepareInput(): growing the queue also resizes mixdown, which
            // would invalidate pointers already taken into it.
            ensureInbuf(n - written, true);

            if (before) {
                for (int c = 0; c < channels; ++c) {
                    m_channelPointers.resampled[c] = m_channelData[c]->resampled.data();
                }
                const int maxOut = std::min(int(cd0.resampled.size()),
                                            cd0.inbuf->writeSpace());
                // The number of input samples that should fill maxOut after resampling: 1000 free
                // places at pitch scale 1.5 take 1500 samples.
                int toResample = std::min(int(std::floor(maxOut * getPitchScale())),
                                          n - written);
                // Rounding down can give 0 for a small maxOut and a low pitch scale; one sample at
                // least keeps the loop moving.
                toResample = std::max(toResample, 1);
                m_log.log(2, "R3Stretcher::process: resamplingBefore is true, resampleInput and maxResampleOutput",
                          toResample, maxOut);
                toResample = prepareInput(input, written, toResample);
                // Advanced before the resampler is called, so that its final flag is already
                // correct for the last piece.
                written += toResample;
                const int produced = m_resampler->resample(
                    m_channelPointers.resampled.data(), maxOut,
                    m_channelPointers.input.data(), toResample,
                    1.0 / getPitchScale(), final && written >= n);
                for (int c = 0; c < channels; ++c) {
                    const int w = m_channelData[c]->inbuf->write(
                        m_channelData[c]->resampled.data(), produced);
                    if (w < produced) {
                        m_log.log(0, "R3Stretcher: WARNING: too few samples written to input buffer from resampler",
                                  produced, w);
                    }
                }
            } else {
                int toWrite = std::min(n - written, cd0.inbuf->writeSpace());
                m_log.log(2, "process: resamplingBefore is false, writing to inbuf from supplied data, former read space and samples being added",
                          cd0.inbuf->readSpace(), toWrite);
                // May return less than was asked for. The remainder is picked up on the next pass
                // through the loop, since written grows by what was really taken.
                toWrite = prepareInput(input, written, toWrite);
                for (int c = 0; c < channels; ++c) {
                    const int w = m_channelData[c]->inbuf->write(
                        m_channelPointers.input[c], toWrite);
                    if (w < toWrite) {
                        m_log.log(0, "R3Stretcher: WARNING: too few samples written to input buffer",
                                  toWrite, w);
                    }
                }
                written += toWrite;
            }

            if (final && written >= n) {
                // Has to precede the draining call, which uses the target to cut the output to
                // length.
                setTargetAtFinal();
                consume(true);
                break;
            }
            consume(false);
            if (written >= n) {
                m_mode = ProcessMode::Processing;
                return;
            }
        }
    }

    m_log.log(1, "final is set, entering Finished mode");
    m_mode = ProcessMode::Finished;
}

// Points m_channelPointers.input at samples ready to queue and returns how many there are, which
// may be fewer than requested. The pointers lead into the caller's buffers or into mixdown, so
// they must be used before mixdown is written or resized again.
int
R3Stretcher::prepareInput(const float *const *input, int offset, int samples)
{
    const int channels = m_parameters.channels;
    if (isMidSide()) {
        const int length = int(m_channelData[0]->mixdown.size());
        if (samples > length) {
            m_log.log(0, "R3Stretcher::prepareInput: WARNING: called with size greater than mixdown buffer length",
                      samples, length);
            samples = length;
        }
        const float *l = input[0] + offset;
        const float *r = input[1] + offset;
        float *mid = m_channelData[0]->mixdown.data();
        float *side = m_channelData[1]->mixdown.data();
        for (int i = 0; i < samples; ++i) {
            const float lv = std::isfinite(l[i]) ? l[i] : 0.f;
            const float rv = std::isfinite(r[i]) ? r[i] : 0.f;
            // Halving here lets retrieve() restore the sides by plain sum and difference: left 0.8
            // and right 0.2 become 0.5 and 0.3, and come back as 0.8 and 0.2.
            mid[i] = (lv + rv) * 0.5f;
            side[i] = (lv - rv) * 0.5f;
        }
        m_channelPointers.input[0] = mid;
        m_channelPointers.input[1] = side;
        return samples;
    }

    for (int c = 0; c < channels; ++c) {
        const float *in = input[c] + offset;
        // Finite input is passed on without a copy.
        if (allFinite(in, samples)) {
            m_channelPointers.input[c] = in;
            continue;
        }
        float *mixdown = m_channelData[c]->mixdown.data();
        const int length = int(m_channelData[c]->mixdown.size());
        // Shortening part way through the channels is fine: earlier ones have at least that many
        // samples prepared, and the smaller count is what gets returned.
        if (samples > length) samples = length;
        copySanitised(mixdown, in, samples);
        m_channelPointers.input[c] = mixdown;
    }
    return samples;
}

// Runs hops for as long as a full source window is queued. With final set it goes on past that,
// first over zero-filled windows and then over silence, until the longest accumulator has been
// emptied too.
void
R3Stretcher::consume(bool final)
{
    const int channels = m_parameters.channels;
    const int longest = m_guideConfiguration.longestFftSize;
    const int w = windowSourceSize();
    const bool after = resamplingAfter();

    // Read once, so that a change from another thread applies to whole
    // calls and the hops and ratios of one call always agree.
    const int inhop = m_inhop;
    const double timeRatio = getTimeRatio();
    const double pitchScale = getPitchScale();
    double effectivePitchRatio = 1.0 / pitchScale;
    if (m_resampler) {
        // The hop calculation uses the ratio the resampler reports as its effective one, so that
        // its output count follows what is really produced.
        effectivePitchRatio = m_resampler->getEffectiveRatio(effectivePitchRatio);
    }

    ChannelData &cd0 = *m_channelData[0];

    while (true) {
        const int readSpace = cd0.inbuf->readSpace();
        m_log.log(2, "consume: read space", readSpace);
        if (readSpace < w) {
            if (!final) break;
            if (readSpace == 0 && cd0.longestScale->accumulatorFill == 0) break;
            if (readSpace == 0) {
                m_log.log(1, "finished reading input, but samples remaining in output accumulator",
                          cd0.longestScale->accumulatorFill);
            }
        }

        // One hop at a time, so that the calculator's count of input and
        // output stays exact however many hops one call makes.
        int outhop = m_calculator->calculateSingle(
            timeRatio, effectivePitchRatio, 1.f, size_t(inhop),
            size_t(longest), size_t(longest), true);
        if (outhop < 1) {
            m_log.log(0, "R3Stretcher::consume: WARNING: outhop calculated as", outhop);
            // A hop of zero would produce nothing and would be divided by in
            // closeSynthesisLevels().
            outhop = 1;
        }
        // The accumulators hold one longest frame; a longer hop could not
        // be taken from them.
        outhop = std::min(outhop, longest);
        if (inhop != m_prevInhop) m_log.log(2, "change in inhop", inhop, m_prevInhop);
        if (outhop != m_prevOuthop) m_log.log(2, "change in outhop", outhop, m_prevOuthop);
        m_log.log(2, "consume: write space and outhop", cd0.outbuf->writeSpace(), outhop);

        // Makes room before any state of this hop changes.
        ensureOutbuf(outhop, true);

        for (int c = 0; c < channels; ++c) {
            // All channels are analysed before anything else happens, because tying onsets and
            // advancing phases both compare channels. The previous hops are passed because they
            // are the distance from the last frame to this one.
            analyseChannel(c, inhop, m_prevInhop, m_prevOuthop);
        }
        // Must run before the phase advance, which acts on the resets, and before adjustPreKick(),
        // which acts on the pending ones.
        if (!isMidSide()) tieOnsetResets(m_channelData);

        // Goes size by size with the channels side by side, so that one call can relate the phases
        // of a size across channels.
        for (auto &s : m_scaleData) {
            const int size = s.first;
            for (int c = 0; c < channels; ++c) {
                ChannelData &cd = *m_channelData[c];
                ChannelScaleData &scale = *cd.scales.at(size);
                m_channelPointers.mag[c] = scale.mag.data();
                m_channelPointers.phase[c] = scale.phase.data();
                m_channelPointers.prevMag[c] = scale.previousMag.data();
                m_channelPointers.guidance[c] = &cd.guidance;
                m_channelPointers.outPhase[c] = scale.outPhase.data();
            }
            // Gets the previous hops for the same reason as the analysis: phases move over the gap
            // that led up to this frame, not the one after it.
            s.second->guided.advance(m_channelPointers.outPhase.data(),
                                     m_channelPointers.mag.data(),
                                     m_channelPointers.phase.data(),
                                     m_channelPointers.prevMag.data(),
                                     m_guideConfiguration,
                                     m_channelPointers.guidance.data(),
                                     isMidSide(),
                                     m_prevInhop, m_prevOuthop);
        }

        for (int c = 0; c < channels; ++c) adjustPreKick(c);

        // Decided before the input is skipped, so the hop that uses the last samples still counts
        // the accumulators as full.
        const bool draining = (readSpace == 0);
        // These steps depend on their order: the window sum before the division by it, the
        // energies of all channels before the gains, and the gains before the mix.
        layWindows(outhop);
        for (int c = 0; c < channels; ++c) synthesiseChannel(c, outhop);
        closeSynthesisLevels(outhop);
        for (int c = 0; c < channels; ++c) mixChannel(c, outhop, draining);
        for (auto &s : m_scaleData) {
            // Waits until the channels are done, since they share this sum, and moves on by the
            // same hop as their accumulators.
            if (s.second->dividesByWindowSum) s.second->windowSum.advance(outhop);
        }

        int count = outhop;
        if (after) {
            for (int c = 0; c < channels; ++c) {
                m_channelPointers.mixdown[c] = m_channelData[c]->mixdown.data();
                m_channelPointers.resampled[c] = m_channelData[c]->resampled.data();
            }
            const bool resampleFinal = final && readSpace < inhop &&
                cd0.longestScale->accumulatorFill <= outhop;
            // At pitch scale 2, a hop of 512 gives about 256 samples, at 0.5 about 1024. The real
            // number is returned and replaces outhop as the count to write.
            count = m_resampler->resample(
                m_channelPointers.resampled.data(), int(cd0.resampled.size()),
                m_channelPointers.mixdown.data(), outhop,
                1.0 / pitchScale, resampleFinal);
        }

        if (!isRealTime() && m_haveTarget) {
            // Output still to be dropped at the start is not part of the
            // target: clamping it would starve a short input of output.
            const size_t target = m_targetOutputDuration + size_t(m_startSkip);
            const size_t total = m_totalOutputDuration;
            if (total + size_t(count) > target) {
                // With target 1000, 200 still to skip and 900 already produced, a block of 512 is
                // cut to 300. The comparison comes first because subtracting a larger total from
                // an unsigned target would wrap around.
                const int reduced = total >= target ? 0 : int(target - total);
                m_log.log(1, "writeCount would take output beyond target",
                          double(target), double(total));
                m_log.log(1, "reducing writeCount from and to", count, reduced);
                count = reduced;
            }
        }

        int advance = inhop;
        if (readSpace < inhop) {
            if (!final) {
                m_log.log(0, "R3Stretcher: WARNING: readSpace < inhop when processing is not yet finished",
                          inhop, readSpace);
            }
            // The last hop may find less than inhop in the queue; when draining, nothing is left
            // and the advance is 0.
            advance = readSpace;
        }

        // A resampler may give back more than one hop's worth.
        if (count > outhop) ensureOutbuf(count, true);

        for (int c = 0; c < channels; ++c) {
            ChannelData &cd = *m_channelData[c];
            const float *from = after ? cd.resampled.data() : cd.mixdown.data();
            const int written = cd.outbuf->write(from, count);
            if (written < count) {
                m_log.log(0, "R3Stretcher: WARNING: too few samples written to output buffer",
                          count, written);
            }
            const int skipped = cd.inbuf->skip(advance);
            if (skipped < advance) {
                m_log.log(0, "R3Stretcher: WARNING: too few samples advanced", advance, skipped);
            }
        }

        // Counts what left the queue, offline padding included; setTargetAtFinal() takes the
        // padding off again.
        m_consumedInputDuration += size_t(advance);
        m_totalOutputDuration += size_t(count);

        // Drops the output that belongs to the padding, spread over as many hops as it takes.
        if (m_startSkip > 0) {
            const int rs = cd0.outbuf->readSpace();
            const int toSkip = std::min(rs, m_startSkip);
            for (auto &cd : m_channelData) {
                const int skipped = cd->outbuf->skip(toSkip);
                if (skipped < toSkip) {
                    m_log.log(0, "R3Stretcher: WARNING: too few samples skipped at output",
                              toSkip, skipped);
                }
            }
            m_startSkip -= toSkip;
            // Dropped samples do not count as output, so the total starts over from what remains.
            // With 1024 to skip and hops of 512, two hops leave it at 0 and the third brings it to
            // 512.
            m_totalOutputDuration = size_t(rs - toSkip);
        }

        // Stored last, because analysis and phase advance of the next hop need the distance just
        // travelled.
        m_prevInhop = inhop;
        m_prevOuthop = outhop;
    }

    m_log.log(2, "consume: write space reduced to", cd0.outbuf->writeSpace());
}

// Reads up to the requested number of samples from each channel and returns how many were
// delivered. If channel 0 has less, the remaining channels are asked for no more than that.
size_t
R3Stretcher::retrieve(float *const *output, size_t samples) const
{
    if (m_channelData.empty()) return 0;
    const int channels = m_parameters.channels;
    int count = int(std::min(samples, size_t(std::numeric_limits<int>::max())));

    m_log.log(2, "retrieve: requested, outbuf has", count,
              m_channelData[0]->outbuf->readSpace());

    for (int c = 0; c < channels; ++c) {
        const int got = m_channelData[c]->outbuf->read(output[c], count);
        if (got < count) {
            if (c > 0) {
                m_log.log(0, "R3Stretcher::retrieve: WARNING: channel imbalance detected");
            }
            count = got;
        }
    }

    if (isMidSide()) {
        float *l = output[0];
        float *r = output[1];
        for (int i = 0; i < count; ++i) {
            // Both values are read before either is written, since the conversion back to left and
            // right works in the caller's buffers.
            const float m = l[i];
            const float s = r[i];
            l[i] = m + s;
            r[i] = m - s;
        }
    }

    m_log.log(2, "retrieve: returning, outbuf now has", count,
              m_channelData[0]->outbuf->readSpace());
    return size_t(count);
}

// Makes sure there is room for required samples, growing the queues of all channels alike so that
// their capacities stay equal. The space is judged by channel 0.
void
R3Stretcher::ensureInbuf(int required, bool warn)
{
    ChannelData &cd0 = *m_channelData[0];
    const int space = cd0.inbuf->writeSpace();
    // Strictly less: an exact fit also leads to growth.
    if (required < space) return;

    if (warn) {
        m_log.log(0, "R3Stretcher::ensureInbuf: WARNING: Forced to increase input buffer size. Either setMaxProcessSize was not properly called, process is being called repeatedly without retrieve, or an internal error has led to an incorrect resampler output calculation. Samples to write and space available",
                  required, space);
    }
    const int oldSize = cd0.inbuf->capacity();
    // At least doubling keeps repeated growth rare: capacity 8192 with 1000 free and 2000 required
    // becomes 16384, not 9192.
    const int newSize = std::max(oldSize + required - space, oldSize * 2);
    m_log.log(warn ? 0 : 2, "R3Stretcher::ensureInbuf: old and new sizes", oldSize, newSize);

    for (auto &cd : m_channelData) {
        // The larger queue is made from the old one before that is released by the assignment.
        std::unique_ptr<RingBuffer<float>> replacement(cd->inbuf->resizedCopy(newSize));
        cd->inbuf = std::move(replacement);
        // Grows along with the queue because prepareInput() may place a whole block here before it
        // is queued.
        cd->mixdown.resize(size_t(newSize), 0.f);
    }
}

// Same growth rule as ensureInbuf(), but for the output queues alone; mixdown and resampled keep
// their size.
void
R3Stretcher::ensureOutbuf(int required, bool warn)
{
    ChannelData &cd0 = *m_channelData[0];
    const int space = cd0.outbuf->writeSpace();
    if (required < space) return;

    if (warn) {
        m_log.log(0, "R3Stretcher::ensureOutbuf: WARNING: Forced to increase output buffer size. Using smaller process blocks or an artificially larger value for setMaxProcessSize may avoid this. Samples to write and space available",
                  required, space);
    }
    const int oldSize = cd0.outbuf->capacity();
    const int newSize = std::max(oldSize + required - space, oldSize * 2);
    m_log.log(warn ? 0 : 2, "R3Stretcher::ensureOutbuf: old and new sizes", oldSize, newSize);

    for (auto &cd : m_channelData) {
        std::unique_ptr<RingBuffer<float>> replacement(cd->outbuf->resizedCopy(newSize));
        cd->outbuf = std::move(replacement);
    }
}

// Ties to even, as the faster engine rounds its output length.
void
R3Stretcher::setTargetFor(size_t inputDuration)
{
    // An exact half goes to the even neighbour under the default rounding mode: 3 samples at ratio
    // 1.5 give 4.5 and so 4.
    m_targetOutputDuration = size_t(std::llrint(double(inputDuration) * getTimeRatio()));
    m_haveTarget = true;
}

// Input whose length was not announced is complete with the final block;
// the prefill is queued or consumed along with it.
void
R3Stretcher::setTargetAtFinal()
{
    // Real-time streams have no set length, and a target that was announced or studied takes
    // precedence.
    if (isRealTime() || m_haveTarget || !m_keyFrameMap.empty()) return;
    const size_t queued = size_t(m_channelData[0]->inbuf->readSpace());
    // Consumed plus queued is everything put in so far, less the padding: 3000 + 3048 - 2048 =
    // 4000 samples. The count is in input samples because nothing is resampled before the queue in
    // offline use.
    const size_t input = m_consumedInputDuration + queued - size_t(frameCentre());
    setTargetFor(input);
    m_log.log(1, "final input duration and target duration",
              double(input), double(m_targetOutputDuration));
}

// Sets the time ratio for the stretch up to the next key frame. process() calls this offline
// before queuing a block, with at least one entry in the map; each call handles one key frame at
// most.
void
R3Stretcher::updateRatioFromKeyFrames()
{
    // Nothing consumed yet: the ratio leads from the start to the first key frame. An entry
    // mapping 1000 to 1500 gives 1.5.
    if (m_consumedInputDuration == 0) {
        const auto first = m_keyFrameMap.begin();
        double ratio = 1.0;
        if (first->first > 0) {
            ratio = double(first->second) / double(first->first);
        } else {
            // An entry at 0 says nothing about speed; take the ratio up to
            // the next key frame (or the end) instead of dividing by 0.
            const auto second = std::next(first);
            const size_t nextSource = second != m_keyFrameMap.end() ?
                second->first : m_studyInputDuration;
            const size_t nextTarget = second != m_keyFrameMap.end() ?
                second->second : m_targetOutputDuration;
            // Guards both the division and the unsigned subtraction; if either condition fails,
            // the ratio stays 1.
            if (nextSource > 0 && nextTarget > first->second) {
                ratio = double(nextTarget - first->second) / double(nextSource);
            }
        }
        m_log.log(1, "initial key-frame map entry ", double(first->first), double(first->second));
        m_log.log(1, "giving initial ratio ", ratio);
        m_timeRatio = ratio;
        // The hop depends on the ratio, so it is renewed with it, before consume() reads m_inhop.
        calculateHop();
        m_lastKeyFrameSurpassed = 0;
        return;
    }

    // The first key frame not yet dealt with. Until the consumed input reaches it, the current
    // ratio stays in force.
    const auto passed = m_keyFrameMap.upper_bound(m_lastKeyFrameSurpassed);
    if (passed == m_keyFrameMap.end() || m_consumedInputDuration < passed->first) return;

    m_log.log(1, "input duration surpasses pending key frame",
              double(m_consumedInputDuration), double(passed->first));

    size_t nextSource = m_studyInputDuration;
    size_t nextTarget = m_targetOutputDuration;
    // Searches from the current position, so key frames already overtaken by a large block are not
    // aimed at. Past the last one, the end of the stream serves as the goal.
    const auto next = m_keyFrameMap.upper_bound(m_consumedInputDuration);
    if (next != m_keyFrameMap.end()) {
        nextSource = next->first;
        nextTarget = next->second;
    }
    m_log.log(1, "current input and output",
              double(m_consumedInputDuration), double(m_totalOutputDuration));
    m_log.log(1, "next key frame input and output", double(nextSource), double(nextTarget));

    double ratio = 1.0;
    if (passed->first < nextSource) {
        const size_t inDiff = nextSource - passed->first;
        // A goal that does not lie ahead in the output would make the unsigned difference wrap or
        // be 0; 1 gives a very small but positive ratio.
        size_t outDiff = 1;
        if (nextTarget > passed->second) {
            outDiff = nextTarget - passed->second;
        } else {
            m_log.log(1, "previous target key frame overruns next key frame (or total output duration)");
        }
        // From 1000 at 1500 to 3000 at 3500, the ratio is 2000 / 2000 = 1.
        ratio = double(outDiff) / double(inDiff);
        m_log.log(1, "diff to next key frame input and output", double(inDiff), double(outDiff));
    } else {
        m_log.log(1, "source key frame overruns following key frame or total input duration");
    }

    m_log.log(1, "new ratio", ratio);
    m_timeRatio = ratio;
    calculateHop();
    // Records the key frame handled here, not the goal, so the following entry is found by the
    // next search.
    m_lastKeyFrameSurpassed = passed->first;
}

}
