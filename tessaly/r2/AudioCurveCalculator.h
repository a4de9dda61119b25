#pragma once

namespace Tessaly {

// Turns one frame's magnitude spectrum (fftSize / 2 + 1 values) into one
// number, such as the likelihood that the frame holds an onset.
class AudioCurveCalculator
{
public:
    struct Parameters {
        Parameters(int sampleRate_, int fftSize_)
            : sampleRate(sampleRate_), fftSize(fftSize_) {}
        int sampleRate;
        int fftSize;
    };

    explicit AudioCurveCalculator(Parameters parameters);
    virtual ~AudioCurveCalculator();

    virtual void setSampleRate(int sampleRate);
    virtual void setFftSize(int fftSize);

    // increment is accepted for the interface's sake; no curve uses it.
    virtual float processFloat(const float *mag, int increment) = 0;
    virtual double processDouble(const double *mag, int increment) = 0;

    virtual double getValueScale() const { return 1.0; }

    virtual void reset() = 0;

    virtual const char *getUnit() const { return ""; }

    int getSampleRate() const { return m_sampleRate; }
    int getFftSize() const { return m_fftSize; }
    int getLastPerceivedBin() const { return m_lastPerceivedBin; }

protected:
    int m_sampleRate;
    int m_fftSize;
    // Bins above about 16 kHz are ignored: little is heard there and much
    // of it is noise.
    int m_lastPerceivedBin;

private:
    void recalculateLastPerceivedBin();
};

}
