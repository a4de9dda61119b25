#pragma once

#include "StretcherLog.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Tessaly {

// Chooses the output increment of every analysis chunk: offline for a
// whole studied onset curve, or in real time one chunk at a time. A
// negative increment marks a chunk whose phases are reset.
class StretchCalculator
{
public:
    StretchCalculator(size_t sampleRate, size_t inputIncrement,
                      bool useHardPeaks, const StretcherLog &log);

    struct Peak {
        size_t chunk;
        bool hard;
    };

    // One increment per element of onsetCurve; their magnitudes sum to
    // lrint(onsetCurve.size() * increment * ratio).
    std::vector<int> calculate(double ratio, size_t inputDuration,
                               const std::vector<float> &onsetCurve);

    // Allocates nothing, at any debug level.
    int calculateSingle(double timeRatio, double effectivePitchRatio,
                        float df, size_t inIncrement,
                        size_t analysisWindowSize, size_t synthesisWindowSize,
                        bool alignFrameStarts);

    void setKeyFrameMap(const std::map<size_t, size_t> &mapping);

    void reset();

    void setUseHardPeaks(bool use) { m_useHardPeaks = use; }
    // The analysis window of the chunks: a transient passes through it in
    // window / increment chunks, which offline keep the input's pace.
    void setAnalysisWindowSize(size_t size) { m_windowSize = size; }
    void setDebugLevel(int level);

    std::vector<Peak> getLastCalculatedPeaks() const { return m_peaks; }

private:
    std::vector<Peak> findPeaks(const std::vector<float> &onsetCurve);
    struct FixedPoint {
        size_t chunk;
        size_t target;
        bool hard;
        bool placed = false; // an onset inside the input, at its own time
    };

    std::vector<FixedPoint> fixedPoints(size_t outputDuration, size_t chunks,
                                        const std::vector<Peak> &peaks,
                                        size_t inputDuration);
    void distributeRegion(std::vector<int> &increments, size_t chunks,
                          size_t duration, bool startsWithReset, bool holdPace);
    std::vector<float> smoothDf(const std::vector<float> &df) const;

    size_t m_sampleRate;
    size_t m_increment;
    size_t m_windowSize = 0;
    float m_prevDf;
    double m_prevRatio;
    double m_prevTimeRatio;
    bool m_justReset;
    int m_transientAmnesty;
    int m_transientHold = 0;
    bool m_useHardPeaks;
    int64_t m_inFrameCounter;
    std::pair<int64_t, int64_t> m_frameCheckpoint;
    double m_outFrameCounter;
    std::map<size_t, size_t> m_keyFrameMap;
    std::vector<Peak> m_peaks;
    StretcherLog m_log;
};

}
