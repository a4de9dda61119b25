// Public interface of the time-stretch library: stretches and pitch-shifts a
// multi-channel stream of 32-bit float samples through one of two engines.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#ifndef TESSALY_EXPORT
#define TESSALY_EXPORT __attribute__((visibility("default")))
#endif

namespace Tessaly {

class TESSALY_EXPORT TessalyStretcher
{
public:
    // Bits of the option word. Each group's default member is 0; bits not
    // listed are ignored.
    enum Option : int {
        OptionProcessOffline       = 0x00000000,
        OptionProcessRealTime      = 0x00000001,

        OptionTransientsCrisp      = 0x00000000,
        OptionTransientsMixed      = 0x00000100,
        OptionTransientsSmooth     = 0x00000200,

        OptionDetectorCompound     = 0x00000000,
        OptionDetectorPercussive   = 0x00000400,
        OptionDetectorSoft         = 0x00000800,

        OptionPhaseLocked          = 0x00000000,
        OptionPhaseIndependent     = 0x00002000,

        OptionThreadingAuto        = 0x00000000,
        OptionThreadingNever       = 0x00010000,
        OptionThreadingAlways      = 0x00020000,

        OptionWindowStandard       = 0x00000000,
        OptionWindowShort          = 0x00100000,
        OptionWindowLong           = 0x00200000,

        OptionSmoothingOff         = 0x00000000,
        OptionSmoothingOn          = 0x00800000,

        OptionFormantShifted       = 0x00000000,
        OptionFormantPreserved     = 0x01000000,

        OptionPitchHighSpeed       = 0x00000000,
        OptionPitchHighQuality     = 0x02000000,
        OptionPitchHighConsistency = 0x04000000,

        OptionChannelsApart        = 0x00000000,
        OptionChannelsTogether     = 0x10000000,

        OptionEngineFaster         = 0x00000000,
        OptionEngineFiner          = 0x20000000
    };

    using Options = int;

    // Receives the engines' messages. May be called from several threads
    // at once (the Faster engine's offline workers).
    class Logger
    {
    public:
        virtual void log(const char *message, double firstValue, double secondValue) = 0;
        virtual void log(const char *message, double value) = 0;
        virtual void log(const char *message) = 0;
        virtual ~Logger() {}
    };

    // Logs to standard error.
    TessalyStretcher(std::size_t sampleRate, std::size_t channels,
                     Options options = 0,
                     double initialTimeRatio = 1.0,
                     double initialPitchScale = 1.0);

    // An empty logger pointer means standard error.
    TessalyStretcher(std::size_t sampleRate, std::size_t channels,
                     std::shared_ptr<Logger> logger,
                     Options options = 0,
                     double initialTimeRatio = 1.0,
                     double initialPitchScale = 1.0);

    ~TessalyStretcher();

    TessalyStretcher(const TessalyStretcher &) = delete;
    TessalyStretcher &operator=(const TessalyStretcher &) = delete;

    void reset();

    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    double getTimeRatio() const;
    double getPitchScale() const;

    // Finer engine only; 0 means the reciprocal of the pitch scale.
    void setFormantScale(double scale);
    double getFormantScale() const;

    // getStartDelay is the same operation under its newer name.
    std::size_t getLatency() const;
    std::size_t getStartDelay() const;
    std::size_t getPreferredStartPad() const;

    // Run-time option setters: each replaces one group of the option word.
    void setTransientsOption(Options options);
    void setDetectorOption(Options options);
    void setPhaseOption(Options options);
    void setFormantOption(Options options);
    void setPitchOption(Options options);

    void setExpectedInputDuration(std::size_t samples);
    void setMaxProcessSize(std::size_t samples);
    std::size_t getProcessSizeLimit() const;
    void setKeyFrameMap(const std::map<std::size_t, std::size_t> &mapping);

    std::size_t getSamplesRequired() const;

    void study(const float *const *input, std::size_t samples, bool final);
    void process(const float *const *input, std::size_t samples, bool final);

    // Output frames ready to retrieve; -1 once everything has been
    // retrieved after the final block.
    int available() const;
    std::size_t retrieve(float *const *output, std::size_t samples) const;

    // Band limits of the Faster engine (n = 0, 1, 2).
    float getFrequencyCutoff(int n) const;
    void setFrequencyCutoff(int n, float frequency);

    std::size_t getInputIncrement() const;
    std::vector<int> getOutputIncrements() const;
    std::vector<float> getPhaseResetCurve() const;
    std::vector<int> getExactTimePoints() const;

    std::size_t getChannelCount() const;

    void calculateStretch();

    // 2 for the Faster engine, 3 for the Finer one.
    int getEngineVersion() const;

    // 0: warnings only (the default); 1: configuration; 2: per call;
    // 3: per chunk. A negative level silences warnings too.
    void setDebugLevel(int level);

    // Level given to stretchers constructed after this call.
    static void setDefaultDebugLevel(int level);

private:
    class Impl;
    Impl *m_d;
};

}
