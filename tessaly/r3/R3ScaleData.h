// What all channels share at one FFT size: the transform, the window pair
// with its overlap gain, and the phase advance for that size.
#pragma once

#include "R3Stretcher.h"

#include "dsp/FFT.h"
#include "dsp/Window.h"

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
    GuidedPhaseAdvance guided;

    ScaleData(const GuidedPhaseAdvance::Parameters &parameters,
              bool singleWindowMode, const StretcherLog &log);

    static WindowType analysisWindowShape(int fftSize, bool singleWindowMode);
    static WindowType synthesisWindowShape(int fftSize, bool singleWindowMode);
    static int synthesisWindowLength(int fftSize, bool singleWindowMode);
};

}
