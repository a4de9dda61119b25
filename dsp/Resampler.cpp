/*
 * Forwards resampling calls to an implementation object that the constructor picks from the
 * quality setting and owns through m_d. Construction either leaves m_d set, aborts the process or
 * lets the implementation's exception out, so the forwarding methods use m_d unchecked. Ratio
 * checks, output limits and interleaving all happen behind that pointer.
 */
#include "Resampler.h"

#include "ResamplerSRC.h"

#include <cstdlib>
#include <iostream>

namespace brindlewick {

namespace {
const int methodLibsamplerate = 1;
}

// Without a stated limit, a final call is held to the same output bound as the others.
Resampler::Resampler(Parameters parameters, int channels) :
    Resampler(parameters, channels, OutputLimit::EveryCall)
{
}

Resampler::Resampler(Parameters parameters, int channels, OutputLimit limit)
{
    // parameters is a by-value copy, so the caller's struct keeps its 0.
    if (parameters.initialSampleRate == 0.0) {
        parameters.initialSampleRate = 44100.0;
    }

    switch (parameters.quality) {
    case Best:
    case FastestTolerable:
    case Fastest:
        m_method = methodLibsamplerate;
        break;
    default:
        std::cerr << "Resampler::Resampler: No implementation available!"
                  << std::endl;
        std::abort();
    }

    if (m_method == methodLibsamplerate) {
        m_d.reset(new Resamplers::D_SRC(parameters.quality,
                                        parameters.ratioChange,
                                        channels,
                                        parameters.initialSampleRate,
                                        parameters.maxBufferSize,
                                        parameters.debugLevel,
                                        limit));
    }

    // Reached only if a case above sets a method that has no construction branch.
    if (!m_d) {
        std::cerr << "Resampler::Resampler: Internal error: No implementation selected"
                  << std::endl;
        std::abort();
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and Resampler.h only
// declares that class.
Resampler::~Resampler() = default;

int Resampler::resample(float *const *out, int outcount,
                        const float *const *in, int incount,
                        double ratio, bool final)
{
    return m_d->resample(out, outcount, in, incount, ratio, final);
}

int Resampler::resampleInterleaved(float *out, int outcount,
                                   const float *in, int incount,
                                   double ratio, bool final)
{
    return m_d->resampleInterleaved(out, outcount, in, incount, ratio, final);
}

int Resampler::getChannelCount() const
{
    return m_d->getChannelCount();
}

double Resampler::getEffectiveRatio(double ratio) const
{
    return m_d->getEffectiveRatio(ratio);
}

void Resampler::reset()
{
    m_d->reset();
}

}
