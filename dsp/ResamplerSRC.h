// The resampler implementation interface and its libsamplerate converter.
#pragma once

#include "Resampler.h"

// Declared by its tag so that users of this header need not include samplerate.h.
struct SRC_STATE_tag;

namespace brindlewick {

class Resampler::Impl
{
public:
    // Resampler deletes its converter through an Impl pointer, so this must be virtual.
    virtual ~Impl() = default;

    virtual int resample(float *const *out, int outcount,
                         const float *const *in, int incount,
                         double ratio, bool final) = 0;
    virtual int resampleInterleaved(float *out, int outcount,
                                    const float *in, int incount,
                                    double ratio, bool final) = 0;
    virtual int getChannelCount() const = 0;
    virtual double getEffectiveRatio(double ratio) const = 0;
    virtual void reset() = 0;
};

namespace Resamplers {

// For several channels, resample interleaves into m_iin, runs resampleInterleaved into m_iout and
// splits the result back; a single channel goes straight through. With a channel count below 1,
// m_src stays null and both calls return 0.
class D_SRC : public Resampler::Impl
{
public:
    D_SRC(Resampler::Quality quality, Resampler::RatioChange ratioChange,
          int channels, double initialSampleRate, int maxBufferSize,
          int debugLevel, Resampler::OutputLimit limit);
    ~D_SRC() override;

    // m_src and the two buffers are owned raw pointers, which a copy would free twice.
    D_SRC(const D_SRC &) = delete;
    D_SRC &operator=(const D_SRC &) = delete;

    int resample(float *const *out, int outcount,
                 const float *const *in, int incount,
                 double ratio, bool final) override;
    int resampleInterleaved(float *out, int outcount,
                            const float *in, int incount,
                            double ratio, bool final) override;
    int getChannelCount() const override { return m_channels; }
    double getEffectiveRatio(double ratio) const override { return ratio; }
    void reset() override;

private:
    // Output frames a call may produce for this input.
    int limitOutput(int outcount, int incount, double ratio, bool final) const;
    // One libsamplerate call; *used receives the input frames it took.
    int process(float *out, int outcount, const float *in, int incount,
                double ratio, bool final, long *used);
    // Grows an interleave buffer to at least n samples, keeping contents.
    static void ensureSize(float *&buffer, int &size, int n);

    SRC_STATE_tag *m_src = nullptr;
    int m_channels;
    float *m_iin = nullptr;
    float *m_iout = nullptr;
    // Sizes in samples, not frames: a maxBufferSize of 1024 with 2 channels starts them at 2048
    // and 4096.
    int m_iinsize = 0;
    int m_ioutsize = 0;
    // Updated before a call is split, so that the nested call for the second part sees no ratio
    // change and does not split again.
    double m_prevRatio = 1.0;
    bool m_ratioUnset = true;
    // When false, every call sets its ratio at once and none is split.
    bool m_smoothRatios;
    Resampler::OutputLimit m_limit;
    int m_debugLevel;
};

}
}
