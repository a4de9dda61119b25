#pragma once

#include "AudioCurveCalculator.h"

namespace Tessaly {

// Fraction of the audible bins whose amplitude rose by at least 3 dB since
// the previous frame.
class PercussiveAudioCurve : public AudioCurveCalculator
{
public:
    explicit PercussiveAudioCurve(Parameters parameters);
    ~PercussiveAudioCurve() override;

    PercussiveAudioCurve(const PercussiveAudioCurve &) = delete;
    PercussiveAudioCurve &operator=(const PercussiveAudioCurve &) = delete;

    // Reallocates the history; not for the audio thread.
    void setFftSize(int fftSize) override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override;
    const char *getUnit() const override { return "bin/total"; }

private:
    double *m_prevMag; // fftSize / 2 + 1 used, m_capacity allocated
    int m_capacity;
};

}
