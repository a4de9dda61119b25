#include "R3ScaleData.h"

namespace Tessaly {

R3Stretcher::ScaleData::ScaleData(const GuidedPhaseAdvance::Parameters &parameters,
                                  bool singleWindowMode_, int longestFftSize,
                                  const StretcherLog &log) :
    fftSize(parameters.fftSize),
    singleWindowMode(singleWindowMode_),
    fft(parameters.fftSize),
    analysisWindow(analysisWindowShape(parameters.fftSize, singleWindowMode_),
                   parameters.fftSize),
    synthesisWindow(synthesisWindowShape(parameters.fftSize, singleWindowMode_),
                    synthesisWindowLength(parameters.fftSize, singleWindowMode_)),
    windowScaleFactor(0.0),
    analysisWindowEnergy(0.0),
    guided(parameters, log),
    // The output hop is centred at most half the longest frame behind
    // the newest frame, and hops are at least one sample.
    level(longestFftSize / 2, synthesisWindow.size()),
    windowProduct(std::size_t(synthesisWindow.size()), 0.0),
    dividesByWindowSum(singleWindowMode_ ||
                       analysisWindowShape(parameters.fftSize, singleWindowMode_) !=
                           synthesisWindowShape(parameters.fftSize, singleWindowMode_)),
    windowSum(longestFftSize)
{
    // Build the plans now so that the first hop allocates nothing.
    fft.initDouble();
    // The phase advance tells this window's leakage from peaks.
    guided.setAnalysisWindow(analysisWindow.data(), analysisWindow.size());

    const int a = analysisWindow.size();
    const int s = synthesisWindow.size();
    const int offset = (a - s) / 2;
    for (int i = 0; i < s; ++i) {
        windowProduct[std::size_t(i)] = analysisWindow.value(i + offset) * synthesisWindow.value(i);
        windowScaleFactor += windowProduct[std::size_t(i)];
    }
    for (int i = 0; i < a; ++i) {
        analysisWindowEnergy += analysisWindow.value(i) * analysisWindow.value(i);
    }
}

WindowType
R3Stretcher::ScaleData::analysisWindowShape(int fftSize, bool singleWindowMode)
{
    if (singleWindowMode) return WindowType::Hann;
    if (fftSize > 1024 && fftSize <= 2048) return WindowType::NiemitaloForward;
    return WindowType::Hann;
}

WindowType
R3Stretcher::ScaleData::synthesisWindowShape(int fftSize, bool singleWindowMode)
{
    if (singleWindowMode) return WindowType::Hann;
    if (fftSize > 1024 && fftSize <= 2048) return WindowType::NiemitaloReverse;
    return WindowType::Hann;
}

int
R3Stretcher::ScaleData::synthesisWindowLength(int fftSize, bool singleWindowMode)
{
    // The long frames only resolve low frequencies; a shorter synthesis
    // window keeps their output from smearing in time.
    if (!singleWindowMode && fftSize > 2048) return fftSize / 2;
    return fftSize;
}

}
