/*
 * Builds and resets the buffers of one channel. The channel constructor sizes the queues and work
 * arrays from its arguments, then makes one spectral store per FFT size in the guide's band limits
 * and keeps plain pointers to two of them. Resetting a channel puts classifications, segmentations
 * and guidance back to their starting values, then resets each store.
 */
#include "R3ChannelData.h"

#include "dsp/VectorOps.h"

namespace Tessaly {

// bufSize is declared ahead of the arrays, so it is set before they are sized from it: an fftSize_
// of 2048 gives 1025 bins and 2050 doubles of spectrum.
R3Stretcher::ChannelScaleData::ChannelScaleData(int fftSize_, int longestFftSize) :
    fftSize(fftSize_),
    bufSize(fftSize_ / 2 + 1),
    frame(fftSize_, 0.0),
    spectrum(std::size_t(bufSize) * 2, 0.0),
    mag(bufSize, 0.0),
    phase(bufSize, 0.0),
    outPhase(bufSize, 0.0),
    previousMag(bufSize, 0.0),
    kickReserve(bufSize, 0.0),
    accumulator(longestFftSize),
    accumulatorFill(0)
{
}

// The frame, spectrum, mag, phase and outPhase arrays keep their old contents.
void
R3Stretcher::ChannelScaleData::reset()
{
    vzero(previousMag.data(), bufSize);
    vzero(kickReserve.data(), bufSize);
    accumulator.reset();
    accumulatorFill = 0;
}

R3Stretcher::FormantState::FormantState(int fftSize_) :
    fftSize(fftSize_),
    cepstrum(fftSize_, 0.0),
    envelope(fftSize_ / 2 + 1, 0.0),
    scratch(fftSize_ / 2 + 1, 0.0)
{
}

R3Stretcher::ChannelData::Readahead::Readahead(int classificationFftSize) :
    frame(classificationFftSize, 0.0),
    mag(classificationFftSize / 2 + 1, 0.0),
    phase(classificationFftSize / 2 + 1, 0.0)
{
}

R3Stretcher::ChannelData::ChannelData(const BinSegmenter::Parameters &segmenterParameters,
                                      const BinClassifier::Parameters &classifierParameters,
                                      const Guide::Configuration &configuration,
                                      int windowSourceSize,
                                      int ringBufferSize,
                                      int resampledSize) :
    windowSource(windowSourceSize, 0.0),
    readahead(configuration.classificationFftSize),
    haveReadahead(false),
    classifier(new BinClassifier(classifierParameters)),
    classification(classifierParameters.binCount, int(BinClassifier::Residual)),
    nextClassification(classifierParameters.binCount, int(BinClassifier::Residual)),
    segmenter(new BinSegmenter(segmenterParameters)),
    mixdown(ringBufferSize, 0.f),
    resampled(resampledSize, 0.f),
    inbuf(new RingBuffer<float>(ringBufferSize)),
    outbuf(new RingBuffer<float>(ringBufferSize)),
    formant(new FormantState(configuration.classificationFftSize)),
    classificationScale(nullptr),
    longestScale(nullptr)
{
    for (int b = 0; b < configuration.fftBandLimitCount; ++b) {
        const int size = configuration.fftBandLimits[b].fftSize;
        // Band limits with the same FFT size share one entry, the later store replacing the
        // earlier.
        scales[size] = std::make_shared<ChannelScaleData>(size, configuration.longestFftSize);
    }
    // Taken after the loop, as replacing an entry could free the store pointed to. The map keeps
    // ownership, and at() throws if no band limit has this size.
    classificationScale = scales.at(configuration.classificationFftSize).get();
    longestScale = scales.at(configuration.longestFftSize).get();
}

void
R3Stretcher::ChannelData::reset()
{
    // Only the flag is cleared; the readahead arrays keep their contents.
    haveReadahead = false;
    classifier->reset();
    segmentation = BinSegmenter::Segmentation();
    prevSegmentation = BinSegmenter::Segmentation();
    nextSegmentation = BinSegmenter::Segmentation();
    // The crossovers of one hop seed the next; start from the defaults.
    guidance = Guide::Guidance();
    for (auto &c : classification) c = int(BinClassifier::Residual);
    for (auto &c : nextClassification) c = int(BinClassifier::Residual);
    inbuf->reset();
    outbuf->reset();
    // This covers classificationScale and longestScale too, which point into the map.
    for (auto &s : scales) s.second->reset();
}

}
