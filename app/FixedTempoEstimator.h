// A tempo estimator written to the Vamp plugin interface and compiled into
// the program: an onset-strength curve from short spectra, autocorrelated,
// enhanced with its own multiples and weighted toward 130 bpm.
#pragma once

#include <vamp-hostsdk/Plugin.h>

#include <vector>

namespace Korrin {

class FixedTempoEstimator : public Vamp::Plugin
{
public:
    explicit FixedTempoEstimator(float inputSampleRate);
    ~FixedTempoEstimator() override;

    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    void reset() override;

    InputDomain getInputDomain() const override { return FrequencyDomain; }

    std::string getIdentifier() const override { return "tempo"; }
    std::string getName() const override { return ""; }
    std::string getDescription() const override { return ""; }
    std::string getMaker() const override { return ""; }
    int getPluginVersion() const override { return 1; }
    std::string getCopyright() const override { return ""; }

    size_t getPreferredStepSize() const override { return 64; }
    size_t getPreferredBlockSize() const override { return 256; }
    size_t getMinChannelCount() const override { return 1; }
    size_t getMaxChannelCount() const override { return 1; }

    ParameterList getParameterDescriptors() const override;
    float getParameter(std::string identifier) const override;
    void setParameter(std::string identifier, float value) override;

    OutputList getOutputDescriptors() const override;

    FeatureSet process(const float *const *inputBuffers, Vamp::RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

    // The analysis on its own: candidate tempi, best first, for a detection
    // function sampled every `step` frames at `rate`.
    static std::vector<float> estimate(const float *values, int n, int rate, int step);

private:
    void calculate();
    FeatureSet assemble() const;

    size_t m_stepSize = 0;
    size_t m_blockSize = 0;
    float m_minTempo = 50.f;
    float m_maxTempo = 190.f;
    float m_maxSeconds = 10.f;
    std::vector<float> m_previousPower;
    std::vector<float> m_detection;
    size_t m_detectionLength = 0;
    size_t m_count = 0;
    std::vector<float> m_candidates;
    Vamp::RealTime m_start;
    Vamp::RealTime m_latest;
};

}
