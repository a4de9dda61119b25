#pragma once

#include "AudioCurveCalculator.h"

namespace Tessaly {

// Magnitudes weighted by bin number: rises sharply with broadband attacks.
class HighFrequencyAudioCurve : public AudioCurveCalculator
{
public:
    explicit HighFrequencyAudioCurve(Parameters parameters);
    ~HighFrequencyAudioCurve() override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override;
    const char *getUnit() const override { return "Vbin"; }
};

}
