// Per-channel state of the Faster engine: the input and output rings, the
// per-bin phase vocoder state and the overlap-add accumulators. Allocated
// when the engine configures; the audio path only reuses it.
#pragma once

#include "R2Stretcher.h"

#include "../SynthesisLevel.h"

#include "dsp/FFT.h"
#include "dsp/Resampler.h"
#include "dsp/RingBuffer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace Tessaly {

class R2Stretcher::ChannelData
{
public:
    // sizes: every FFT size the engine may switch to without allocating.
    ChannelData(const std::set<size_t> &sizes, size_t windowSize,
                size_t fftSize, size_t outbufSize);
    ~ChannelData();

    ChannelData(const ChannelData &) = delete;
    ChannelData &operator=(const ChannelData &) = delete;

    // Empties the rings and accumulators and clears the phase state,
    // keeping every allocation.
    void reset();

    // Called on reconfiguration; allocates only when the new sizes do not
    // fit the arrays already held.
    void setSizes(size_t windowSize, size_t fftSize);

    // Grows the output ring (never shrinks it). Both sides must be idle.
    void setOutbufSize(size_t outbufSize);

    void setResampleBufSize(size_t size);

    size_t getMaxSize() const { return maxSize; }
    size_t getRealSize() const { return realSize; }

    RingBuffer<float> *inbuf;
    // Replaced by a larger copy if it overruns while the reading thread
    // may be inside retrieve(); that thread loads it with acquire.
    std::atomic<RingBuffer<float> *> outbuf;

    double *mag;
    double *phase;
    double *prevPhase;
    double *prevError;
    double *unwrappedPhase;
    double *envelope;
    // Scratch of the phase locking, per bin: nothing carries over.
    double *lockChange;
    uint64_t *lockCandidates;

    float *accumulator;
    size_t accumulatorFill;
    float *windowAccumulator;
    float *ms;
    float *interpolator;
    int interpolatorScale;

    float unityResetLow;

    // This channel's output level (R2StretcherChannel.cpp, keepLevel):
    // judged in two parts, frames soon after a phase reset and frames
    // that have drifted out of step since. Only the channel's own thread
    // touches any of this.
    SynthesisLevel level;
    SynthesisLevel freshLevel;
    double levelGain; // at the end of the last hop written
    double noiseShare; // of the frames' power outside their peaks; < 0: none yet
    int noiseFrames;   // since it was last measured
    // The latest output hops, one per frame, newest at levelHead.
    struct LevelHop {
        double start;    // output position
        double energy;
        int length;
        int framesSinceReset; // of the frame synthesised with it
    };
    std::vector<LevelHop> levelHops;
    int levelHead;
    int levelFilled;
    double levelPosition; // where the next hop starts
    int levelLag;         // hops back to the frame judged
    int framesSinceReset;
    bool resetPending;    // until the reset frame reaches the output
    int hopsSinceReset;   // since it did

    float *fltbuf;
    double *dblbuf;

    bool unchanged;
    size_t prevIncrement;
    size_t chunkCount;
    size_t inCount;
    std::atomic<int64_t> inputSize;
    size_t outCount;

    std::atomic<bool> draining;
    std::atomic<bool> outputComplete;

    FFT *fft;
    std::map<size_t, FFT *> ffts;

    Resampler *resampler;
    float *resamplebuf;
    size_t resamplebufSize;

private:
    void allocateArrays();
    void releaseArrays();
    FFT *fftFor(size_t fftSize);

    size_t maxSize;
    size_t realSize;
};

}
