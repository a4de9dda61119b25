// The "Faster" engine: a phase vocoder with a fixed analysis hop and a
// synthesis hop chosen per chunk, transient phase resets and phase
// locking. One object per stream; TessalyStretcher forwards to it.
#pragma once

#include "Condition.h"
#include "Mutex.h"
#include "Scavenger.h"

#include "../ProcessMode.h"
#include "../StretcherLog.h"
#include "../TessalyStretcher.h"

#include "dsp/FFT.h"
#include "dsp/RingBuffer.h"
#include "dsp/SincWindow.h"
#include "dsp/Window.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Tessaly {

class AudioCurveCalculator;
class CompoundAudioCurve;
class StretchCalculator;

class R2Stretcher
{
public:
    R2Stretcher(size_t sampleRate, size_t channels, int options,
                double initialTimeRatio, double initialPitchScale,
                StretcherLog stretcherLog);
    ~R2Stretcher();

    R2Stretcher(const R2Stretcher &) = delete;
    R2Stretcher &operator=(const R2Stretcher &) = delete;

    void reset();

    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    double getTimeRatio() const { return m_timeRatio; }
    double getPitchScale() const { return m_pitchScale; }

    size_t getStartDelay() const;
    size_t getPreferredStartPad() const;

    void setTransientsOption(int options);
    void setDetectorOption(int options);
    void setPitchOption(int options);

    // Bits the facade writes directly, with no checks.
    void setPhaseOption(int options);
    void setFormantOption(int options);
    int getOptions() const { return m_options; }

    void setExpectedInputDuration(size_t samples);
    void setMaxProcessSize(size_t samples);
    void setKeyFrameMap(const std::map<size_t, size_t> &mapping);

    size_t getSamplesRequired() const;

    void study(const float *const *input, size_t samples, bool final);
    void process(const float *const *input, size_t samples, bool final);

    int available();
    size_t retrieve(float *const *output, size_t samples);

    float getFrequencyCutoff(int n) const;
    void setFrequencyCutoff(int n, float f);

    size_t getInputIncrement() const { return m_increment; }
    std::vector<int> getOutputIncrements() const;
    std::vector<float> getPhaseResetCurve() const;
    std::vector<int> getExactTimePoints() const;

    size_t getChannelCount() const { return m_channels; }

    void calculateStretch();

    void setDebugLevel(int level);
    int getDebugLevel() const { return m_log.getDebugLevel(); }

    // Inspection of the sizes chosen for the current ratios and options.
    size_t getFftSize() const { return m_fftSize; }
    size_t getAnalysisWindowSize() const { return m_aWindowSize; }
    size_t getSynthesisWindowSize() const { return m_sWindowSize; }
    size_t getBaseFftSize() const { return m_baseFftSize; }
    size_t getMaxProcessSize() const { return m_maxProcessSize; }
    size_t getOutbufSize() const { return m_outbufSize; }
    bool isThreaded() const { return m_threaded; }
    ProcessMode getMode() const { return m_mode; }

    class ChannelData;
    class ProcessThread;

private:
    // Configuration (R2Stretcher.cpp)
    void calculateSizes();
    void configure();
    void reconfigure();
    bool resampleBeforeStretching() const;
    double getEffectiveRatio() const { return m_timeRatio * m_pitchScale; }
    // Where the output should converge on the input: phases reset from
    // the top down and the level gain is exactly 1.
    bool atUnity() const { return std::fabs(float(getEffectiveRatio()) - 1.f) < 1.e-6f; }
    void createResampler(ChannelData &cd, int maxBufferSize, bool realtime);
    // Takes the windows of the current sizes, which must exist.
    void pickWindows();
    void ensureMagnitudeScratch();
    // Caller holds the thread-set mutex.
    void stopThreads();

    // Per-channel signal path (R2StretcherChannel.cpp)
    size_t consumeChannel(size_t channel, const float *const *input,
                          size_t offset, size_t samples, bool final);
    void analyseChunk(size_t channel);
    void modifyChunk(size_t channel, size_t outputIncrement, bool phaseReset);
    void formantShiftChunk(size_t channel);
    void synthesiseChunk(size_t channel, size_t shiftIncrement);
    void writeChunk(size_t channel, size_t shiftIncrement, bool last);
    // Brings the finished hop at the front of the accumulator to the
    // level its frames' spectra imply.
    void keepLevel(ChannelData &cd, int hop);
    void writeOutput(RingBuffer<float> &to, const float *from, size_t qty,
                     size_t &outCount, bool haveTheoretical,
                     size_t theoreticalOut);
    bool processChunkForChannel(size_t channel, size_t phaseIncrement,
                                size_t shiftIncrement, bool phaseReset);

    // Scheduling (R2StretcherProcess.cpp)
    bool processOneChunk();
    void processChunks(size_t channel, bool &any, bool &last);
    bool testInbufReadSpace(size_t channel);
    bool haveWholeWindows() const;
    void calculateIncrements(size_t &phaseIncrement, size_t &shiftIncrement,
                             bool &phaseReset);
    bool getIncrements(size_t channel, size_t &phaseIncrement,
                       size_t &shiftIncrement, bool &phaseReset);
    void peekAnalysisFrame(ChannelData &cd);
    // Offline, whether the channel's current frame reaches into the half
    // window of zeros put in front of the input, or past its end.
    bool reachesPastInput(const ChannelData &cd) const;

    void log(int level, const char *message) const
    {
        m_log.log(level, message);
    }
    void log(int level, const char *message, double value) const
    {
        m_log.log(level, message, value);
    }
    void log(int level, const char *message, double a, double b) const
    {
        m_log.log(level, message, a, b);
    }

    size_t m_sampleRate;
    size_t m_channels;

    double m_timeRatio;
    double m_pitchScale;

    size_t m_fftSize;
    size_t m_aWindowSize;
    size_t m_sWindowSize;
    size_t m_increment;
    size_t m_outbufSize;

    size_t m_maxProcessSize;
    size_t m_expectedInputDuration;

    bool m_threaded;
    bool m_realtime;
    int m_options;
    StretcherLog m_log;

    ProcessMode m_mode;

    std::map<size_t, Window<float> *> m_windows;
    std::map<size_t, SincWindow<float> *> m_sincs;
    Window<float> *m_awindow;
    SincWindow<float> *m_afilter;
    Window<float> *m_swindow;
    // Sum of the squared analysis window, band-limited as analysis
    // applies it: turns a frame's bin powers into power per sample.
    double m_aWindowEnergy;
    FFT *m_studyFFT;

    Condition m_spaceAvailable;

    std::set<ProcessThread *> m_threadSet;
    Mutex m_threadSetMutex;

    size_t m_inputDuration;
    int m_detectorType;
    std::vector<float> m_phaseResetDf;
    std::vector<bool> m_silence;
    int m_silentHistory;

    std::vector<ChannelData *> m_channelData;

    std::vector<int> m_outputIncrements;

    // Drained by the const inspection queries.
    mutable RingBuffer<int> m_lastProcessOutputIncrements;
    mutable RingBuffer<float> m_lastProcessPhaseResetDf;
    Scavenger<RingBuffer<float>> m_emergencyScavenger;

    CompoundAudioCurve *m_phaseResetAudioCurve;
    AudioCurveCalculator *m_silentAudioCurve;
    StretchCalculator *m_stretchCalculator;

    float m_freq0;
    float m_freq1;
    float m_freq2;

    size_t m_baseFftSize;
    float m_rateMultiple;

    // Scratch owned here so that the audio path allocates nothing: the
    // summed magnitudes of all channels, and per-channel consumed counts.
    std::vector<double> m_magnitudeSum;
    std::vector<size_t> m_consumed;
};

}
