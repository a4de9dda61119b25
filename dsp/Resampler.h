// Streaming sample-rate conversion of 32-bit float audio by a ratio that
// may change from call to call, on libsamplerate.
//
// Counts are sample frames; the ratio is output rate / input rate. With
// the max buffer size announced at construction, calls whose input stays
// within it allocate nothing and take no lock; single-channel use needs
// no buffers at all.
#pragma once

#include <memory>

namespace brindlewick {

class Resampler
{
public:
    enum Quality { Best = 0, FastestTolerable = 1, Fastest = 2 };
    enum Dynamism { RatioOftenChanging = 0, RatioMostlyFixed = 1 };
    enum RatioChange { SmoothRatioChange = 0, SuddenRatioChange = 1 };

    struct Parameters {
        Quality quality = FastestTolerable;
        // Carried for callers that state it; the converter does not use it.
        Dynamism dynamism = RatioMostlyFixed;
        RatioChange ratioChange = SmoothRatioChange;
        // 0 means 44100.
        double initialSampleRate = 44100.0;
        // Largest block in frames the caller will pass, so that the
        // interleave buffers of several channels exist before real time.
        int maxBufferSize = 0;
        // > 0 reports the implementation on standard error.
        int debugLevel = 0;
    };

    enum Exception { ImplementationError = 0 };

    // How far one call may draw on output the converter holds beyond what
    // its own input warrants (ceil(in count * ratio) + 5 frames).
    enum class OutputLimit {
        EveryCall,      // the support libraries: final calls too
        NonFinalCalls   // the stretch library: a final call drains the tail
    };

    // A quality other than the three above prints an error and aborts the
    // process. A channel count below 1 prints an error; such an object
    // then produces nothing.
    Resampler(Parameters parameters, int channels);
    Resampler(Parameters parameters, int channels, OutputLimit limit);
    virtual ~Resampler();

    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Channels in separate arrays. Returns the frames written to out.
    int resample(float *const *out, int outcount,
                 const float *const *in, int incount,
                 double ratio, bool final = false);

    // Channels interleaved. Returns the frames written to out.
    int resampleInterleaved(float *out, int outcount,
                            const float *in, int incount,
                            double ratio, bool final = false);

    int getChannelCount() const;
    double getEffectiveRatio(double ratio) const;

    // Clears the converter's history; the next call applies its ratio at
    // once instead of gliding to it.
    void reset();

    class Impl;

private:
    std::unique_ptr<Impl> m_d;
    int m_method = -1;
};

}

namespace Tessaly {

// The stretch library's resampler: the same converter, except that a
// final call may return the converter's whole tail.
class Resampler : public brindlewick::Resampler
{
public:
    Resampler(Parameters parameters, int channels) :
        brindlewick::Resampler(parameters, channels, OutputLimit::NonFinalCalls) { }
};

}
