// What all channels share at one FFT size: the transform, the window pair
// with its overlap gain, and the phase advance for that size.
#pragma once

#include "R3Stretcher.h"

#include "SlidingAccumulator.h"
#include "../SynthesisLevel.h"

#include "dsp/FFT.h"
#include "dsp/Window.h"

#include <vector>

namespace Tessaly {

struct R3Stretcher::ScaleData
{
    int fftSize;
    bool singleWindowMode;
    FFT fft;
    Window<double> analysisWindow;
    Window<double> synthesisWindow;
    // Overlap gain of the window pair; synthesis divides by it.
    double windowScaleFactor;
    // Sum of the squared analysis window: turns a frame's bin powers
    // into power per sample.
    double analysisWindowEnergy;
    GuidedPhaseAdvance guided;
    SynthesisLevel level;
    // Analysis times synthesis window, in the synthesis window's span.
    std::vector<double> windowProduct;
    // Whether the overlap-add divides by the window sum below: where the
    // windows differ in shape (the asymmetric pair ripples by up to 18 %
    // at hops not dividing a quarter of its length), and in single-window
    // mode, whose hops are longer. The standard mode's Hann pairs ripple
    // by under 0.5 % at the hops they are used at.
    bool dividesByWindowSum;
    // The window products of the frames laid down so far, gained as the
    // frames are, sliding along with every channel's accumulator: the
    // overlap-add's gain at each output sample. It is 1 where the hop
    // lets the windows add up to a constant, and ripples where it does
    // not (the asymmetric pair adds up only at hops dividing a quarter
    // of its length).
    SlidingAccumulator windowSum;

    ScaleData(const GuidedPhaseAdvance::Parameters &parameters,
              bool singleWindowMode, int longestFftSize, const StretcherLog &log);

    static WindowType analysisWindowShape(int fftSize, bool singleWindowMode);
    static WindowType synthesisWindowShape(int fftSize, bool singleWindowMode);
    static int synthesisWindowLength(int fftSize, bool singleWindowMode);
};

}
