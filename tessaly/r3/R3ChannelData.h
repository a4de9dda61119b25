// Per-channel state of the Finer engine: the input window, the spectra of
// every FFT size, classification and guidance, and the input and output
// queues. Allocated once at construction.
#pragma once

#include "R3Stretcher.h"
#include "SlidingAccumulator.h"

#include "dsp/Allocators.h"
#include "dsp/RingBuffer.h"

#include <map>
#include <memory>
#include <vector>

namespace Tessaly {

using R3DoubleVector = std::vector<double, StlAllocator<double>>;
using R3FloatVector = std::vector<float, StlAllocator<float>>;
using R3IntVector = std::vector<int, StlAllocator<int>>;

// Spectra and output accumulator of one channel at one FFT size.
struct R3Stretcher::ChannelScaleData
{
    int fftSize;
    int bufSize; // bins
    R3DoubleVector frame;
    // (re, im) pairs: the analysed spectrum as the FFT writes it, then
    // the one to resynthesise, which the inverse FFT overwrites.
    R3DoubleVector spectrum;
    R3DoubleVector mag;
    R3DoubleVector phase;
    R3DoubleVector outPhase;
    R3DoubleVector previousMag;
    R3DoubleVector kickReserve;
    // Overlap-added output, one longest frame long whatever this size.
    SlidingAccumulator accumulator;
    int accumulatorFill;

    ChannelScaleData(int fftSize, int longestFftSize);
    void reset();
};

// Spectral envelope at the classification size, for formant correction.
struct R3Stretcher::FormantState
{
    int fftSize;
    R3DoubleVector cepstrum;
    R3DoubleVector envelope;
    R3DoubleVector scratch;

    explicit FormantState(int fftSize);
};

struct R3Stretcher::ChannelData
{
    std::map<int, std::shared_ptr<ChannelScaleData>> scales;
    R3DoubleVector windowSource;

    // Classification-size spectrum one input hop ahead.
    struct Readahead {
        R3DoubleVector frame;
        R3DoubleVector mag;
        R3DoubleVector phase;
        explicit Readahead(int classificationFftSize);
    } readahead;
    bool haveReadahead;

    std::unique_ptr<BinClassifier> classifier;
    R3IntVector classification;
    R3IntVector nextClassification;
    std::unique_ptr<BinSegmenter> segmenter;
    BinSegmenter::Segmentation segmentation;
    BinSegmenter::Segmentation prevSegmentation;
    BinSegmenter::Segmentation nextSegmentation;
    Guide::Guidance guidance;

    // Mid/side input on its way in, or one synthesised hop on its way out.
    R3FloatVector mixdown;
    R3FloatVector resampled;
    std::unique_ptr<RingBuffer<float>> inbuf;
    std::unique_ptr<RingBuffer<float>> outbuf;
    std::unique_ptr<FormantState> formant;

    // Quick access to the two sizes every hop touches.
    ChannelScaleData *classificationScale;
    ChannelScaleData *longestScale;

    ChannelData(const BinSegmenter::Parameters &segmenterParameters,
                const BinClassifier::Parameters &classifierParameters,
                const Guide::Configuration &configuration,
                int windowSourceSize,
                int ringBufferSize,
                int resampledSize);

    // Empties the queues and forgets the analysis history.
    void reset();
};

}
