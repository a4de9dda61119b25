#pragma once

#include "AudioCurveCalculator.h"

namespace Tessaly {

// 1 for a frame with nothing above -120 dB in the audible bins, else 0.
class SilentAudioCurve : public AudioCurveCalculator
{
public:
    explicit SilentAudioCurve(Parameters parameters);
    ~SilentAudioCurve() override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override;
    const char *getUnit() const override { return "bool"; }
};

}
