// Scheduling of the Faster engine: taking input, deciding when each
// channel runs a chunk and with which increments, and handing out output.
#include "R2Stretcher.h"

#include "AudioCurveCalculator.h"
#include "CompoundAudioCurve.h"
#include "R2ChannelData.h"
#include "R2ProcessThread.h"

#include "../StretchCalculator.h"

#include "dsp/Allocators.h"
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace Tessaly {

namespace {
using TS = TessalyStretcher;
}

// Feeds one block of input through the engine and returns once every channel has taken all of it.
// Each pass offers a channel what it has not yet taken, then lets chunks run so that ring space
// frees up for the next pass. Offline, the chunks run here or in the per-channel threads; in real
// time all channels step together through processOneChunk.
void
R2Stretcher::process(const float *const *input, size_t samples, bool final)
{
    log(3, "process entering, samples and final", double(samples), double(final));

    // A finished stretcher takes no more input: the call logs and returns with nothing consumed.
    if (m_mode == ProcessMode::Finished) {
        log(0, "R2Stretcher::process: Cannot process again after final chunk");
        return;
    }

    // First call only: m_mode leaves these two states below, so the stretch calculation, the
    // prefill and the thread creation happen once.
    if (m_mode == ProcessMode::Created || m_mode == ProcessMode::Studying) {

        if (m_mode == ProcessMode::Studying) {
            calculateStretch();
            // Study used channel 0's buffers; start every channel afresh,
            // half a window early so the first frame centres on sample 0.
            log(1, "offline mode: prefilling with", double(m_aWindowSize / 2));
            for (ChannelData *cd : m_channelData) {
                // The reset has to come before the zeros, or it would act on the prefill as well.
                // With a window of 2048, 1024 zeros go in, so the middle of the first frame falls
                // on the first real sample.
                cd->reset();
                cd->inbuf->zero(int(m_aWindowSize / 2));
            }
        }

        // One thread per channel. The set is filled under the same mutex that available() takes
        // before it looks at the channels.
        if (m_threaded) {
            MutexLocker locker(&m_threadSetMutex);
            for (size_t c = 0; c < m_channels; ++c) {
                ProcessThread *thread = new ProcessThread(this, c);
                m_threadSet.insert(thread);
                thread->start();
            }
            log(1, "created threads", double(m_channels));
        }

        m_mode = ProcessMode::Processing;
    }

    // Channels may accept different amounts in a pass, so progress through this block is tracked
    // for each one separately.
    std::fill(m_consumed.begin(), m_consumed.end(), size_t(0));

    bool allConsumed = false;

    // The body runs at least once, so a call with zero samples and final set still records the
    // input size and lets the engine drain.
    while (!allConsumed) {

        allConsumed = true;

        for (size_t c = 0; c < m_channels; ++c) {

            // Offers the channel the rest of its block from where it stopped. If 600 of 1000
            // samples went in on the first pass, the second offers 400 starting at offset 600.
            m_consumed[c] += consumeChannel(c, input, m_consumed[c],
                                            samples - m_consumed[c], final);

            if (c == 0) {
                log(3, "consumed channel 0, consumed and samples now",
                    double(m_consumed[c]), double(samples));
            }

            if (m_consumed[c] < samples) {
                allConsumed = false;
            } else if (final) {
                ChannelData &cd = *m_channelData[c];
                if (c == 0) {
                    log(2, "final is true, setting input size", double(cd.inCount));
                }
                // Until this point inputSize is -1, meaning that the end is unknown. Setting it
                // lets testInbufReadSpace accept a short frame and begin draining, so it must wait
                // until the whole final block is in, and must come before the chunks below are
                // run.
                cd.inputSize = int64_t(cd.inCount);
            }

            // Offline without threads, the channel's chunks run right here, which empties its
            // input ring for the next pass. The two result flags are not needed.
            if (!m_threaded && !m_realtime) {
                bool any = false, last = false;
                processChunks(c, any, last);
            }
        }

        if (m_realtime) {
            // One chunk per pass: the caller asked for as much input as
            // the next chunk needs.
            processOneChunk();
        }

        // Signalling comes after the input and any final input size are in place, so that a woken
        // thread finds them. If input is left over, wait for a thread to make room; the wait is
        // timed, so the loop tries again even when no signal arrives.
        if (m_threaded) {
            for (ProcessThread *thread : m_threadSet) {
                thread->signalDataAvailable();
            }
            m_spaceAvailable.lock();
            if (!allConsumed) {
                m_spaceAvailable.wait(500);
            }
            m_spaceAvailable.unlock();
        }

        log(3, "process looping");
    }

    if (m_realtime) {
        // Run every chunk whose window is in: input left waiting would
        // add latency, as much as the input ring holds, and the ring
        // only ever grows with the largest window met.
        while (haveWholeWindows()) processOneChunk();
    }

    log(3, "process returning");

    if (final) m_mode = ProcessMode::Finished;
}

// Tells the caller how much input to supply next: the largest need found over the channels, or 0
// if each can already run a chunk or still has output to hand out.
size_t
R2Stretcher::getSamplesRequired() const
{
    size_t reqd = 0;

    for (const ChannelData *cd : m_channelData) {

        const size_t rs = size_t(cd->inbuf->readSpace());
        const size_t os = size_t(cd->outbuf.load(std::memory_order_acquire)->readSpace());

        log(3, "getSamplesRequired: ws and rs ", double(rs), double(os));

        // With no output waiting, ask for at least one hop, even if a whole window is already
        // buffered.
        if (os == 0 && reqd == 0) {
            reqd = m_increment;
        }

        if (rs < m_aWindowSize && !cd->draining) {
            // The end of input is not known yet, so ask for what completes a window. With a window
            // of 2048 and 1500 samples buffered, that is 548.
            if (cd->inputSize.load() == -1) {
                reqd = std::max(reqd, m_aWindowSize - rs);
            } else if (rs == 0) {
                reqd = std::max(reqd, m_aWindowSize);
            }
        }
    }

    // Input is resampled on its way in and shrinks by the pitch scale, so more of it is needed to
    // fill the same window. A need of 548 at a scale of 1.5 becomes 822; rounding up avoids
    // falling one sample short.
    if (resampleBeforeStretching() && m_pitchScale > 1.0) {
        reqd = size_t(std::ceil(double(reqd) * m_pitchScale));
    }

    return reqd;
}

// True when every channel could run a full, unpadded frame. It is false with no channels, which
// also ends the loop in process() that relies on it, since processOneChunk would then consume
// nothing.
bool
R2Stretcher::haveWholeWindows() const
{
    for (const ChannelData *cd : m_channelData) {
        if (cd->draining || size_t(cd->inbuf->readSpace()) < m_aWindowSize) return false;
    }
    return !m_channelData.empty();
}

// Decides whether channel c may run a chunk now, and moves it into draining near the end of the
// stream. False means wait for more input; true means go ahead, either with a frame (zero-padded
// if short) or, once draining is set, to empty the accumulator.
bool
R2Stretcher::testInbufReadSpace(size_t c)
{
    ChannelData &cd = *m_channelData[c];
    RingBuffer<float> &inbuf = *cd.inbuf;

    const size_t rs = size_t(inbuf.readSpace());

    if (rs < m_aWindowSize && !cd.draining) {

        // More input may still come, so a short window means waiting. Padding it now would put
        // silence in the middle of the stream.
        if (cd.inputSize.load() == -1) {
            if (!m_threaded) {
                log(2, "Note: read space < chunk size when not all input written",
                    double(rs), double(m_aWindowSize));
            }
            return false;
        }

        if (rs == 0) {
            // The input ended on a chunk boundary, or there never was any:
            // what the accumulator holds must still be written out, and
            // only draining does that.
            log(2, "read space = 0, giving up");
            cd.draining = true;
            return true;
        }

        // Less than half a window is left, so the frame's centre would lie past the end of the
        // input. With a window of 2048, 1024 remaining samples still make a padded frame, while
        // 1023 start the draining.
        if (rs < m_aWindowSize / 2) {
            log(2, "setting draining true with read space and window size",
                double(rs), double(m_aWindowSize));
            log(2, "outbuf read space is",
                double(cd.outbuf.load(std::memory_order_relaxed)->readSpace()));
            log(2, "accumulator fill is", double(cd.accumulatorFill));
            cd.draining = true;
        }
    }

    return true;
}

// Copies the next window into fltbuf but consumes only one hop of it, so successive frames
// overlap. Call it once per chunk: each call moves the input position on.
void
R2Stretcher::peekAnalysisFrame(ChannelData &cd)
{
    RingBuffer<float> &inbuf = *cd.inbuf;
    const int aw = int(m_aWindowSize);
    const int got = inbuf.peek(cd.fltbuf, std::min(inbuf.readSpace(), aw));
    // At the end of the stream the frame runs past the input: read the
    // rest as silence rather than as a stale earlier frame.
    vzero(cd.fltbuf + got, aw - got);
    // The hop is limited to what is left, as the last frames may find fewer samples than one
    // increment.
    inbuf.skip(std::min(int(m_increment), inbuf.readSpace()));
}

// Tells whether the current chunk's frame covers anything before the start or after the end of the
// input. The frame is centred at chunkCount hops and extends half a window each way. With window
// 2048, hop 256 and 10000 input samples, chunks 0 to 3 reach before the start, and chunk 36 (9216
// + 1024 = 10240) is the first to reach past the end.
bool
R2Stretcher::reachesPastInput(const ChannelData &cd) const
{
    if (m_realtime) return false;
    const size_t position = cd.chunkCount * m_increment;
    const size_t half = m_aWindowSize / 2;
    // While this is -1 the end is unknown, and just the test against the start applies.
    const int64_t inputSize = cd.inputSize.load();
    return position < half ||
        (inputSize >= 0 && int64_t(position + half) > inputSize);
}

// Works out one chunk's increments from the current spectra, for use when getIncrements has no
// plan to follow. It moves the detection curves, the silence count and prevIncrement forward, so
// it must run exactly once per chunk, after all channels have been analysed.
void
R2Stretcher::calculateIncrements(size_t &phaseIncrementRtn,
                                 size_t &shiftIncrementRtn,
                                 bool &phaseReset)
{
    // Plain defaults, so that the early returns below still leave the caller with usable values.
    phaseIncrementRtn = m_increment;
    shiftIncrementRtn = m_increment;
    phaseReset = false;

    if (m_channelData.empty()) return;

    ChannelData &cd0 = *m_channelData[0];
    // One decision serves all channels, which makes sense only if they are at the same chunk.
    for (size_t c = 1; c < m_channels; ++c) {
        if (m_channelData[c]->chunkCount != cd0.chunkCount) {
            log(0, "ERROR: R2Stretcher::calculateIncrements: Channels are not in sync",
                double(cd0.chunkCount), double(m_channelData[c]->chunkCount));
            return;
        }
    }

    const int hs = int(m_fftSize / 2);

    // Summing the magnitudes over the channels gives a single onset and silence decision, so the
    // channels keep the same timing. A single channel is read in place without a copy. The hs + 1
    // bins run from DC to Nyquist.
    const double *magnitudes = cd0.mag;
    if (m_channels > 1) {
        double *const sum = m_magnitudeSum.data();
        vcopy(sum, cd0.mag, hs + 1);
        for (size_t c = 1; c < m_channels; ++c) {
            vadd(sum, m_channelData[c]->mag, hs + 1);
        }
        magnitudes = sum;
    }

    const float df = float(m_phaseResetAudioCurve->processDouble(
                               magnitudes, int(m_increment)));
    const bool silent = (m_silentAudioCurve->processDouble(
                             magnitudes, int(m_increment)) > 0.0);

    int incr = m_stretchCalculator->calculateSingle(
        m_timeRatio, 1.0 / m_pitchScale, df, m_increment,
        m_aWindowSize, m_sWindowSize, false);

    // These rings keep a record of recent decisions. When one is full the new value is dropped
    // rather than holding up processing. The increment is stored with its sign.
    if (m_lastProcessPhaseResetDf.writeSpace() > 0) {
        m_lastProcessPhaseResetDf.write(&df, 1);
    }
    if (m_lastProcessOutputIncrements.writeSpace() > 0) {
        m_lastProcessOutputIncrements.write(&incr, 1);
    }

    // The sign carries the phase reset and the size carries the hop: -300 means reset the phases
    // and shift by 300.
    if (incr < 0) {
        phaseReset = true;
        incr = -incr;
    }

    const size_t shiftIncrement = size_t(incr);
    // The phases advance by the hop that led to this chunk, which is the
    // previous chunk's shift.
    const size_t phaseIncrement =
        (cd0.prevIncrement == 0) ? shiftIncrement : cd0.prevIncrement;
    // Kept on channel 0 for all channels. If two chunks in a row shift by 300 and then 320, the
    // second gets a phase increment of 300 and a shift of 320. The first chunk has no predecessor
    // and uses its own shift for both.
    cd0.prevIncrement = shiftIncrement;

    if (silent) ++m_silentHistory;
    else m_silentHistory = 0;

    // Once silence has lasted as many chunks as there are hops in a window (8 for 2048 and 256),
    // each further silent chunk resets the phases, until a chunk that is not silent clears the
    // count.
    if (m_silentHistory >= int(m_aWindowSize / m_increment) && !phaseReset) {
        phaseReset = true;
        log(2, "calculateIncrements: phase reset on silence: silent history",
            double(m_silentHistory));
    }

    phaseIncrementRtn = phaseIncrement;
    shiftIncrementRtn = shiftIncrement;
}

// Looks up a channel's increments for its current chunk in the plan from the study, or derives an
// even plan offline. Real time without a plan returns false, and processOneChunk then calls
// calculateIncrements. Running past the plan's end also returns false but still fills in usable
// values, which processChunks relies on as it ignores the result.
bool
R2Stretcher::getIncrements(size_t channel, size_t &phaseIncrementRtn,
                           size_t &shiftIncrementRtn, bool &phaseReset)
{
    phaseIncrementRtn = m_increment;
    shiftIncrementRtn = m_increment;
    phaseReset = false;

    if (channel >= m_channels) return false;
    if (m_outputIncrements.empty() && m_realtime) return false;

    ChannelData &cd = *m_channelData[channel];

    bool gotData = true;
    int phaseIncrement, shiftIncrement;

    if (m_outputIncrements.empty()) {
        // Offline without a study there are no onsets to place: spread the
        // output evenly, so that it reaches the stretched length however
        // long the input turns out to be.
        const double step = double(m_increment) * getEffectiveRatio();
        // Takes the difference of two rounded positions instead of rounding the step, so rounding
        // errors do not add up. A step of 281.6 gives 282, 281, 282, which totals 845 against an
        // exact 844.8.
        const auto planned = [step](size_t chunk) {
            return int(lrint(double(chunk + 1) * step) - lrint(double(chunk) * step));
        };
        // A chunk's shift is the next chunk's phase increment, so the phases advance by exactly
        // the distance the output moved. The planned branch below keeps the same pairing.
        phaseIncrement = planned(cd.chunkCount);
        shiftIncrement = planned(cd.chunkCount + 1);
    } else {
        // Past the end of the plan, chunkCount is pulled back to the last entry, so that entry's
        // increment is repeated.
        if (cd.chunkCount >= m_outputIncrements.size()) {
            cd.chunkCount = m_outputIncrements.size() - 1;
            gotData = false;
        }
        phaseIncrement = m_outputIncrements[cd.chunkCount];
        shiftIncrement = phaseIncrement;
        if (cd.chunkCount + 1 < m_outputIncrements.size()) {
            shiftIncrement = m_outputIncrements[cd.chunkCount + 1];
        }
    }

    // Only the sign of this chunk's own entry asks for a reset. The next entry's sign is dropped
    // below, because that chunk will see it as its own. With 256 planned for chunk 4 and -300 for
    // chunk 5, chunk 4 shifts by 300 without a reset and chunk 5 resets.
    if (phaseIncrement < 0) {
        phaseIncrement = -phaseIncrement;
        phaseReset = true;
    }
    if (shiftIncrement < 0) {
        shiftIncrement = -shiftIncrement;
    }

    if (shiftIncrement >= int(m_aWindowSize)) {
        log(1, "WARNING: shiftIncrement >= analysis window size",
            double(shiftIncrement), double(m_aWindowSize));
        log(1, "at chunk of total", double(cd.chunkCount),
            double(m_outputIncrements.size()));
    }

    phaseIncrementRtn = size_t(phaseIncrement);
    shiftIncrementRtn = size_t(shiftIncrement);

    // The first frame is centred on the start of the input: its phases
    // are taken as analysed. The others that reach past the input lock to
    // their peaks instead (modifyChunk).
    if (cd.chunkCount == 0) phaseReset = true;
    return gotData;
}

// Runs one chunk on all channels in step, with shared increments. It returns true when the last
// channel processed reports its final chunk, and false otherwise, including when a channel is
// short of input.
bool
R2Stretcher::processOneChunk()
{
    log(3, "R2Stretcher::processOneChunk");

    // All channels are analysed before any increment is chosen, since calculateIncrements sums
    // their magnitudes. A draining channel has no new frame to read.
    for (size_t c = 0; c < m_channels; ++c) {
        if (!testInbufReadSpace(c)) {
            log(2, "processOneChunk: out of input");
            return false;
        }
        ChannelData &cd = *m_channelData[c];
        log(3, "read space and draining",
            double(cd.inbuf->readSpace()), double(cd.draining.load()));
        if (!cd.draining) {
            peekAnalysisFrame(cd);
            analyseChunk(c);
        }
    }

    bool phaseReset = false;
    size_t phaseIncrement, shiftIncrement;
    if (!getIncrements(0, phaseIncrement, shiftIncrement, phaseReset)) {
        calculateIncrements(phaseIncrement, shiftIncrement, phaseReset);
    }

    bool last = false;
    for (size_t c = 0; c < m_channels; ++c) {
        last = processChunkForChannel(c, phaseIncrement, shiftIncrement, phaseReset);
        // Counted once per channel for each chunk, which keeps the channels at the equal counts
        // that calculateIncrements checks for.
        m_channelData[c]->chunkCount++;
    }

    log(3, "R2Stretcher::processOneChunk returning", double(last));
    return last;
}

// Runs chunks for a single channel until it reports its last one or lacks input. Channels need not
// be in step here, as each follows the increments by its own chunkCount. On return, any says
// whether at least one chunk ran and last whether the final one did.
void
R2Stretcher::processChunks(size_t c, bool &any, bool &last)
{
    ChannelData &cd = *m_channelData[c];

    last = false;
    any = false;

    while (!last) {

        if (!testInbufReadSpace(c)) {
            log(2, "processChunks: out of input");
            break;
        }

        any = true;

        if (!cd.draining) {
            peekAnalysisFrame(cd);
        }

        bool phaseReset = false;
        size_t phaseIncrement, shiftIncrement;
        getIncrements(c, phaseIncrement, shiftIncrement, phaseReset);

        if (shiftIncrement <= m_aWindowSize) {

            analyseChunk(c);
            last = processChunkForChannel(c, phaseIncrement, shiftIncrement, phaseReset);

        } else {

            // Too long a hop for one frame to cover: synthesise the same
            // analysed frame several times, a quarter window apart, each
            // advanced from the previous chunk's phases by its own offset.
            const size_t bit = m_aWindowSize / 4;
            log(2, "breaking down overlong increment into chunks from and to",
                double(shiftIncrement), double(bit));

            analyseChunk(c);

            // Synthesis works on these buffers in place, so the analysed frame and the phase state
            // from the previous chunk are saved and put back before each piece. The vector holds
            // mag, phase, prevPhase and unwrappedPhase one after the other, each of length real.
            const size_t real = cd.getRealSize();
            std::vector<float> frame(cd.fltbuf, cd.fltbuf + m_aWindowSize);
            std::vector<double> analysed(4 * real);
            std::vector<double> firstPiece(3 * real);
            vcopy(analysed.data(), cd.mag, int(real));
            vcopy(analysed.data() + real, cd.phase, int(real));
            vcopy(analysed.data() + 2 * real, cd.prevPhase, int(real));
            vcopy(analysed.data() + 3 * real, cd.unwrappedPhase, int(real));
            std::vector<double> analysedError(cd.prevError, cd.prevError + real);
            const bool analysedUnchanged = cd.unchanged;
            bool firstUnchanged = cd.unchanged;

            for (size_t i = 0; i < shiftIncrement; i += bit) {
                vcopy(cd.fltbuf, frame.data(), int(m_aWindowSize));
                vcopy(cd.mag, analysed.data(), int(real));
                vcopy(cd.phase, analysed.data() + real, int(real));
                vcopy(cd.prevPhase, analysed.data() + 2 * real, int(real));
                vcopy(cd.unwrappedPhase, analysed.data() + 3 * real, int(real));
                vcopy(cd.prevError, analysedError.data(), int(real));
                cd.unchanged = analysedUnchanged;

                // The last piece takes the remainder. A shift of 2500 with pieces of 512 gives
                // four of 512 and one of 452, so the output moves by the full shift.
                const size_t thisIncrement = std::min(bit, shiftIncrement - i);
                last = processChunkForChannel(c, phaseIncrement + i,
                                              thisIncrement, phaseReset);
                if (i == 0) {
                    vcopy(firstPiece.data(), cd.prevPhase, int(real));
                    vcopy(firstPiece.data() + real, cd.unwrappedPhase, int(real));
                    vcopy(firstPiece.data() + 2 * real, cd.prevError, int(real));
                    firstUnchanged = cd.unchanged;
                }
                // A reset belongs to the onset at the first piece; repeating it would restart the
                // phases within the same hop.
                phaseReset = false;
            }

            // The next chunk advances from this chunk's own position,
            // which is that of its first piece.
            vcopy(cd.prevPhase, firstPiece.data(), int(real));
            vcopy(cd.unwrappedPhase, firstPiece.data() + real, int(real));
            vcopy(cd.prevError, firstPiece.data() + 2 * real, int(real));
            cd.unchanged = firstUnchanged;
        }

        // The split pieces count as one chunk, because they use up a single hop of input and a
        // single step of the plan.
        cd.chunkCount++;
        log(3, "channel/last", double(c), double(last));
        log(3, "channel/chunkCount", double(c), double(cd.chunkCount));
    }
}

// Returns how many output samples can be retrieved, 0 if none are ready yet, or -1 once the stream
// has ended and been emptied. Without threads this is more than a query: after the final input it
// also runs the remaining chunks.
int
R2Stretcher::available()
{
    log(3, "R2Stretcher::available");

    if (m_threaded) {
        MutexLocker locker(&m_threadSetMutex);
        if (m_channelData.empty()) return 0;
    } else {
        if (m_channelData.empty()) return 0;
    }

    if (!m_threaded) {
        ChannelData &cd0 = *m_channelData[0];
        // Nothing is run before the input size is known; until then process() drives the chunks.
        if (cd0.inputSize.load() >= 0) {
            if (m_realtime) {
                // Flush: the caller has no more input to push chunks
                // through, so run them here.
                while (!cd0.outputComplete) {
                    log(2, "calling processOneChunk from available");
                    if (processOneChunk()) break;
                }
            } else {
                for (size_t c = 0; c < m_channels; ++c) {
                    if (m_channelData[c]->inbuf->readSpace() > 0 ||
                        !m_channelData[c]->outputComplete) {
                        log(2, "calling processChunks from available, channel", double(c));
                        bool any = false, last = false;
                        processChunks(c, any, last);
                    }
                }
            }
        }
    }

    size_t min = 0;
    bool consumed = true;
    bool haveResamplers = false;

    for (size_t c = 0; c < m_channels; ++c) {
        const ChannelData &cd = *m_channelData[c];
        const size_t availIn = size_t(cd.inbuf->readSpace());
        const size_t availOut =
            size_t(cd.outbuf.load(std::memory_order_acquire)->readSpace());
        log(3, "available in and out", double(availIn), double(availOut));
        // The channels are handed out together, so the one with the least output sets the limit.
        if (c == 0 || availOut < min) min = availOut;
        if (!cd.outputComplete) consumed = false;
        if (cd.resampler) haveResamplers = true;
    }

    // Both conditions are needed: complete channels may still have samples to collect, and an
    // empty ring may just be waiting for the next chunk.
    if (min == 0 && consumed) {
        log(2, "R2Stretcher::available: end of stream");
        return -1;
    }

    // With no resampler in any channel, the count is divided by the pitch scale and rounded down:
    // 1000 samples at a scale of 1.5 are reported as 666.
    if (m_pitchScale != 1.0 && !haveResamplers) {
        const int n = int(std::floor(double(min) / m_pitchScale));
        log(3, "R2Stretcher::available (shifting): returning", double(n));
        return n;
    }

    log(3, "R2Stretcher::available (not shifting): returning", double(min));
    return int(min);
}

// Reads up to the requested number of samples per channel and returns the smallest count that a
// channel delivered, which may be less than asked for.
size_t
R2Stretcher::retrieve(float *const *output, size_t samples)
{
    log(3, "R2Stretcher::retrieve", double(samples));

    size_t got = samples;

    for (size_t c = 0; c < m_channels; ++c) {
        // The pointer is atomic, so it is loaded once and the same ring is used for both the space
        // check and the read.
        RingBuffer<float> *outbuf =
            m_channelData[c]->outbuf.load(std::memory_order_acquire);
        const size_t here = std::min(got, size_t(outbuf->readSpace()));
        const size_t gotHere = size_t(outbuf->read(output[c], int(here)));
        if (gotHere < got) {
            // A shortfall on channel 0 just means that less is ready than was requested. On a
            // later channel it means the channels hold different amounts.
            if (c > 0) {
                log(0, "R2Stretcher::retrieve: WARNING: channel imbalance detected");
            }
            got = gotHere;
        }
    }

    // In this mode the first two channels carry sum and difference signals and are turned back
    // into left and right: 0.5 and 0.25 become 0.75 and 0.25. Both values are read before either
    // is overwritten, as the conversion is done in place. Further channels are left as they are.
    if ((m_options & TS::OptionChannelsTogether) && m_channels >= 2 && got > 0) {
        float *const left = output[0];
        float *const right = output[1];
        for (size_t i = 0; i < got; ++i) {
            const float m = left[i];
            const float s = right[i];
            left[i] = m + s;
            right[i] = m - s;
        }
    }

    log(3, "R2Stretcher::retrieve returning", double(got));
    return got;
}

}
