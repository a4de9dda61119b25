/*
 * Creates, resizes, clears and frees the buffers one channel works in. Most arrays take their
 * length from maxSize or realSize, so both are set before allocateArrays() runs. The constructor
 * makes the rings, the arrays and the FFTs, then ends in reset(), which needs the rings and arrays
 * in place. setSizes() either clears the phase state where it lies or moves to larger arrays, and
 * the accumulators keep their contents both ways. FFT objects are made on first request and stay
 * in a map until destruction.
 */
#include "R2ChannelData.h"

#include "R2PhaseLock.h"

#include "dsp/Allocators.h"
#include "dsp/VectorOps.h"

#include <algorithm>

namespace Tessaly {

namespace {

// At least n, a power of two: the ring is indexed by masking.
std::size_t levelHopCapacity(int n)
{
    // For n = 5 this goes 1, 2, 4, 8 and returns 8; an n of 0 or 1 returns 1, so the ring is never
    // empty.
    std::size_t capacity = 1;
    while (capacity < std::size_t(n)) capacity *= 2;
    return capacity;
}

}

R2Stretcher::ChannelData::ChannelData(const std::set<size_t> &sizes,
                                      size_t windowSize, size_t fftSize,
                                      size_t outbufSize) :
    inbuf(nullptr),
    outbuf(nullptr),
    mag(nullptr), phase(nullptr), prevPhase(nullptr), prevError(nullptr),
    unwrappedPhase(nullptr), envelope(nullptr),
    lockChange(nullptr), lockCandidates(nullptr),
    accumulator(nullptr), accumulatorFill(0), windowAccumulator(nullptr),
    ms(nullptr), interpolator(nullptr), interpolatorScale(0),
    unityResetLow(16000.f),
    // Room for the hops between the newest frame and the one judged, a
    // window and a half of output apart: enough down to hops of two
    // samples at the largest size.
    level(int(std::max({ windowSize * 2, fftSize,
                         sizes.empty() ? size_t(0) : *sizes.rbegin() }) / 2),
          int(windowSize)),
    freshLevel(level),
    levelGain(1.0),
    noiseShare(-1.0),
    noiseFrames(0),
    levelHops(levelHopCapacity(level.delayCapacity() + 1), LevelHop { 0.0, 0.0, 0, 0 }),
    levelHead(0),
    levelFilled(0),
    levelPosition(0.0),
    levelLag(0),
    framesSinceReset(0),
    resetPending(false),
    hopsSinceReset(0),
    fltbuf(nullptr), dblbuf(nullptr),
    unchanged(true), prevIncrement(0), chunkCount(0), inCount(0),
    inputSize(-1), outCount(0),
    draining(false), outputComplete(false),
    fft(nullptr),
    resampler(nullptr), resamplebuf(nullptr), resamplebufSize(0),
    maxSize(0), realSize(0)
{
    // The set is sorted, so its last element is the largest size. A window and FFT of 2048 with no
    // larger size listed give maxSize 4096 and realSize 2049, the bins from 0 to half of maxSize
    // inclusive.
    maxSize = std::max(windowSize * 2, fftSize);
    if (!sizes.empty()) maxSize = std::max(maxSize, *sizes.rbegin());
    realSize = maxSize / 2 + 1;

    inbuf = new RingBuffer<float>(int(maxSize));
    outbuf.store(new RingBuffer<float>(int(std::max(outbufSize, maxSize))));

    allocateArrays();

    // Made ahead of time, so that a later setSizes() to one of these sizes finds its FFT in the
    // map and allocates none.
    for (size_t size : sizes) fftFor(size);
    fft = fftFor(fftSize);

    reset();
}

R2Stretcher::ChannelData::~ChannelData()
{
    delete resampler;
    deallocate(resamplebuf);
    releaseArrays();
    // The map owns the FFT objects; fft points at one of them and must not be deleted as well.
    for (auto &entry : ffts) delete entry.second;
    delete inbuf;
    delete outbuf.load();
}

void
R2Stretcher::ChannelData::allocateArrays()
{
    mag = allocateZeroed<double>(realSize);
    phase = allocateZeroed<double>(realSize);
    prevPhase = allocateZeroed<double>(realSize);
    prevError = allocateZeroed<double>(realSize);
    unwrappedPhase = allocateZeroed<double>(realSize);
    envelope = allocateZeroed<double>(realSize);
    lockChange = allocateZeroed<double>(realSize);
    // Takes the index of the top bin, realSize - 1, not the number of bins. The set holds one bit
    // per bin, packed into 64-bit words.
    lockCandidates = allocateZeroed<uint64_t>(size_t(lockCandidateWords(int(realSize) - 1)));
    accumulator = allocateZeroed<float>(maxSize);
    windowAccumulator = allocateZeroed<float>(maxSize);
    ms = allocateZeroed<float>(maxSize);
    interpolator = allocateZeroed<float>(maxSize);
    fltbuf = allocateZeroed<float>(maxSize);
    dblbuf = allocateZeroed<double>(maxSize);
}

void
R2Stretcher::ChannelData::releaseArrays()
{
    deallocate(mag);
    deallocate(phase);
    deallocate(prevPhase);
    deallocate(prevError);
    deallocate(unwrappedPhase);
    deallocate(envelope);
    deallocate(lockChange);
    deallocate(lockCandidates);
    deallocate(accumulator);
    deallocate(windowAccumulator);
    deallocate(ms);
    deallocate(interpolator);
    deallocate(fltbuf);
    deallocate(dblbuf);
}

FFT *
R2Stretcher::ChannelData::fftFor(size_t fftSize)
{
    // The caller gets a pointer that the map still owns. A size not seen before is allocated here,
    // so only sizes given to the constructor or used earlier come without that cost.
    auto i = ffts.find(fftSize);
    if (i != ffts.end()) return i->second;
    FFT *f = new FFT(int(fftSize), 0);
    f->initDouble();
    ffts[fftSize] = f;
    return f;
}

void
R2Stretcher::ChannelData::reset()
{
    inbuf->reset();
    outbuf.load(std::memory_order_acquire)->reset();
    // Still null when the constructor calls this.
    if (resampler) resampler->reset();

    vzero(accumulator, int(maxSize));
    vzero(windowAccumulator, int(maxSize));
    // The first output sample is always discarded; a non-zero normaliser
    // keeps it from being a division by zero.
    windowAccumulator[0] = 1.f;

    // Without this a second run after reset would start from the phases
    // the first one left behind.
    vzero(phase, int(realSize));
    vzero(prevPhase, int(realSize));
    vzero(prevError, int(realSize));
    vzero(unwrappedPhase, int(realSize));

    accumulatorFill = 0;
    prevIncrement = 0;
    chunkCount = 0;
    inCount = 0;
    inputSize = -1;
    outCount = 0;
    interpolatorScale = 0;
    level.reset();
    freshLevel.reset();
    levelGain = 1.0;
    noiseShare = -1.0;
    noiseFrames = 0;
    // The entries of levelHops stay as they are; only the head and the fill count go back to the
    // start.
    levelHead = 0;
    levelFilled = 0;
    levelPosition = 0.0;
    levelLag = 0;
    framesSinceReset = 0;
    resetPending = false;
    hopsSinceReset = 0;
    unchanged = true;
    draining = false;
    outputComplete = false;
}

void
R2Stretcher::ChannelData::setSizes(size_t windowSize, size_t fftSize)
{
    const size_t newMax = 2 * std::max(windowSize, fftSize);

    // The gains carry over. The room for hops was made at construction
    // for the largest size.
    level.setSynthesisWindowLength(int(windowSize));
    freshLevel.setSynthesisWindowLength(int(windowSize));

    // The input ring is requested at maxSize here and in the constructor, so its capacity stands
    // for that of the arrays. After a start at 4096, a window of 1024 with an FFT of 2048 needs 2
    // * 2048 = 4096 and stays on this path. maxSize then keeps its value, and the whole arrays are
    // cleared, not just the part the new size uses.
    if (size_t(inbuf->capacity()) >= newMax) {
        fft = fftFor(fftSize);
        vzero(fltbuf, int(maxSize));
        vzero(dblbuf, int(maxSize));
        vzero(mag, int(realSize));
        vzero(phase, int(realSize));
        vzero(prevPhase, int(realSize));
        vzero(prevError, int(realSize));
        vzero(unwrappedPhase, int(realSize));
        return;
    }

    RingBuffer<float> *newbuf = inbuf->resizedCopy(int(newMax));
    delete inbuf;
    inbuf = newbuf;

    // The accumulators carry output in progress across the change.
    float *oldAcc = accumulator;
    // Held in locals because allocateArrays() overwrites the members with new, zeroed arrays.
    float *oldWacc = windowAccumulator;
    accumulator = nullptr;
    windowAccumulator = nullptr;
    const size_t oldMax = maxSize;

    // releaseArrays() would free the accumulators too, so the others are freed one by one. An
    // array added to allocateArrays() needs a line here as well, or its old block leaks on every
    // growth.
    deallocate(mag);
    deallocate(phase);
    deallocate(prevPhase);
    deallocate(prevError);
    deallocate(unwrappedPhase);
    deallocate(envelope);
    deallocate(lockChange);
    deallocate(lockCandidates);
    deallocate(ms);
    deallocate(interpolator);
    deallocate(fltbuf);
    deallocate(dblbuf);

    maxSize = newMax;
    realSize = maxSize / 2 + 1;
    allocateArrays();

    // Copies the old length only; the rest of the larger arrays stays zero from allocation. The
    // phase arrays are not copied, so they start from zero as on the path above.
    vcopy(accumulator, oldAcc, int(oldMax));
    vcopy(windowAccumulator, oldWacc, int(oldMax));
    deallocate(oldAcc);
    deallocate(oldWacc);

    // The interpolator array was just replaced by a zeroed one, so its scale goes back to the
    // value reset() gives it.
    interpolatorScale = 0;
    fft = fftFor(fftSize);
}

void
R2Stretcher::ChannelData::setOutbufSize(size_t outbufSize)
{
    RingBuffer<float> *current = outbuf.load(std::memory_order_acquire);
    if (outbufSize > size_t(current->capacity())) {
        RingBuffer<float> *newbuf = current->resizedCopy(int(outbufSize));
        // The copy is complete before it is published, and the release store pairs with the
        // acquire load, so a thread that sees the new pointer also sees its contents. The old ring
        // is deleted only after the swap.
        outbuf.store(newbuf, std::memory_order_release);
        delete current;
    }
}

void
R2Stretcher::ChannelData::setResampleBufSize(size_t size)
{
    deallocate(resamplebuf);
    // Old contents are not carried over. With the pointer cleared first, an allocation that throws
    // leaves null behind, not a freed block that the destructor would free again.
    resamplebuf = nullptr;
    resamplebuf = allocateZeroed<float>(size);
    resamplebufSize = size;
}

}
