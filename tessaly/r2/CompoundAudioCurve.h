/*
 * Runs each magnitude frame through the inner curves that the current type calls for and makes one
 * value of them. Both precisions share processTyped(), which returns the percussive value as it is
 * in percussive mode and otherwise goes on to processFiltering(). That step compares with the
 * frame before, so frames must arrive in order.
 */
#pragma once

#include "AudioCurveCalculator.h"
#include "HighFrequencyAudioCurve.h"
#include "PercussiveAudioCurve.h"

#include "dsp/MovingMedian.h"

namespace Tessaly {

// The phase-reset curve of the R2 engine: the percussive curve, a peak
// picker on the filtered rise of the high-frequency curve, or both.
class CompoundAudioCurve : public AudioCurveCalculator
{
public:
    enum Type {
        PercussiveDetector = 0,
        CompoundDetector = 1,
        SoftDetector = 2
    };

    explicit CompoundAudioCurve(Parameters parameters);
    ~CompoundAudioCurve() override;

    CompoundAudioCurve(const CompoundAudioCurve &) = delete;
    CompoundAudioCurve &operator=(const CompoundAudioCurve &) = delete;

    void setFftSize(int fftSize) override;

    float processFloat(const float *mag, int increment) override;
    double processDouble(const double *mag, int increment) override;
    void reset() override;

    virtual void setType(int type);
    int getType() const { return m_type; }

private:
    template <typename T> T processTyped(const T *mag, int increment);
    double processFiltering(double percussive, double hf);

    PercussiveAudioCurve m_percussive;
    HighFrequencyAudioCurve m_hf;
    MovingMedian<double> m_hfFilter;
    MovingMedian<double> m_hfDerivFilter;
    int m_type;
    double m_lastHf;
    double m_lastResult;
    // Frames in a row whose result did not fall. Results 1, 2, 3, 4 bring it to 4, so a following
    // 3 outputs 0.5 and clears it.
    int m_risingCount;
};

}
