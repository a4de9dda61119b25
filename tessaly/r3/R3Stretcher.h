// The "Finer" engine: multi-resolution analysis, bin classification and
// guided phase advance, all inside the caller's process() call.
#pragma once

#include "BinClassifier.h"
#include "BinSegmenter.h"
#include "Guide.h"
#include "GuidedPhaseAdvance.h"

#include "../ProcessMode.h"
#include "../StretchCalculator.h"
#include "../StretcherLog.h"

#include "dsp/Resampler.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace Tessaly {

class R3Stretcher
{
public:
    struct Parameters {
        double sampleRate;
        int channels;
        int options;
        Parameters(double sampleRate_, int channels_, int options_ = 0)
            : sampleRate(sampleRate_), channels(channels_), options(options_) {}
    };

    // Allocates everything the engine will need; in real-time mode the
    // audio path allocates nothing afterwards as long as process() blocks
    // stay within setMaxProcessSize().
    R3Stretcher(Parameters parameters, double initialTimeRatio,
                double initialPitchScale, const StretcherLog &log);
    ~R3Stretcher();

    R3Stretcher(const R3Stretcher &) = delete;
    R3Stretcher &operator=(const R3Stretcher &) = delete;

    // Back to the freshly constructed state with the current ratios;
    // keeps every buffer.
    void reset();

    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    // 0 means the reciprocal of the pitch scale.
    void setFormantScale(double scale);
    double getTimeRatio() const;
    double getPitchScale() const;
    double getFormantScale() const;

    // Replaces the formant bit of the option word.
    void setFormantOption(int options);
    // Refused: the pitch method fixes the resampler placement.
    void setPitchOption(int options);

    void setKeyFrameMap(const std::map<size_t, size_t> &mapping);
    void setExpectedInputDuration(size_t samples);
    void setMaxProcessSize(size_t samples);
    size_t getProcessSizeLimit() const;

    size_t getPreferredStartPad() const;
    size_t getStartDelay() const;
    size_t getChannelCount() const;

    void study(const float *const *input, size_t samples, bool final);
    size_t getSamplesRequired() const;
    void process(const float *const *input, size_t samples, bool final);

    // Frames ready in the output buffers, or -1 once the final block has
    // been processed and everything retrieved. May be called from the
    // thread that retrieves.
    int available() const;
    size_t retrieve(float *const *output, size_t samples) const;

    void setDebugLevel(int level);

    struct ChannelScaleData;
    struct ChannelData;
    struct FormantState;
    struct ScaleData;

private:
    struct Limits {
        int shortestPreferredOuthop;
        int longestPreferredOuthop;
        int shortestInhop;
        int maxInhopWithReadahead;
        int longestInhop;
        int processSizeLimit;
        Limits(int options, double rate);
    };

    // One pointer per channel, refilled before each multi-channel call so
    // that nothing is allocated to pass plain pointer arrays.
    struct ChannelPointers {
        std::vector<const float *> input;
        std::vector<const double *> mag;
        std::vector<const double *> phase;
        std::vector<const double *> prevMag;
        std::vector<const Guide::Guidance *> guidance;
        std::vector<double *> outPhase;
        std::vector<float *> mixdown;
        std::vector<float *> resampled;
        explicit ChannelPointers(int channels);
    };

    bool isRealTime() const;
    bool isSingleWindow() const;
    bool isMidSide() const;
    int windowSourceSize() const;
    int frameCentre() const;

    void calculateHop();
    void createResampler();
    bool resamplingBefore() const;
    bool resamplingAfter() const;

    int prepareInput(const float *const *input, int offset, int samples);
    void consume(bool final);
    void ensureInbuf(int required, bool warn);
    void ensureOutbuf(int required, bool warn);
    void updateRatioFromKeyFrames();
    void setTargetFor(size_t inputDuration);
    void setTargetAtFinal();

    void analyseChannel(int channel, int inhop, int prevInhop, int prevOuthop);
    void analyseFormant(int channel);
    void adjustFormant(int channel);
    void adjustPreKick(int channel);
    // Lays this hop's window products into each size's window sum.
    void layWindows(int outhop);
    // Overlap-adds one channel's frames and measures the finished hop.
    void synthesiseChannel(int channel, int outhop);
    // Sets each size's level gain from every channel's measures.
    void closeSynthesisLevels(int outhop);
    // The finished hop of every size, at its level, into the mixdown.
    void mixChannel(int channel, int outhop, bool draining);

    StretcherLog m_log;
    Parameters m_parameters;
    const Limits m_limits;
    std::atomic<double> m_timeRatio;
    std::atomic<double> m_pitchScale;
    std::atomic<double> m_formantScale;
    std::vector<std::shared_ptr<ChannelData>> m_channelData;
    std::map<int, std::shared_ptr<ScaleData>> m_scaleData;
    Guide m_guide;
    Guide::Configuration m_guideConfiguration;
    ChannelPointers m_channelPointers;
    std::unique_ptr<StretchCalculator> m_calculator;
    std::unique_ptr<Resampler> m_resampler;
    bool m_useReadahead;
    std::atomic<int> m_inhop;
    int m_prevInhop;
    int m_prevOuthop;
    int m_unityCount;
    int m_startSkip;
    size_t m_studyInputDuration;
    size_t m_suppliedInputDuration;
    size_t m_targetOutputDuration;
    bool m_haveTarget; // a target of 0 frames is a target too
    size_t m_consumedInputDuration;
    size_t m_lastKeyFrameSurpassed;
    size_t m_totalOutputDuration;
    std::map<size_t, size_t> m_keyFrameMap;
    std::atomic<ProcessMode> m_mode;
};

}
