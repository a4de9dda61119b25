#include "FixedTempoEstimator.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace Korrin {

FixedTempoEstimator::FixedTempoEstimator(float inputSampleRate) :
    Vamp::Plugin(inputSampleRate)
{
}

FixedTempoEstimator::~FixedTempoEstimator() = default;

bool FixedTempoEstimator::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    if (channels != 1) return false;
    m_stepSize = stepSize;
    m_blockSize = blockSize;
    m_detectionLength = size_t(m_maxSeconds * m_inputSampleRate / float(stepSize));
    m_previousPower.assign(blockSize / 2, 0.f);
    m_detection.assign(m_detectionLength, 0.f);
    m_detection.clear();
    m_detection.reserve(m_detectionLength);
    m_count = 0;
    m_candidates.clear();
    m_start = m_latest = Vamp::RealTime::zeroTime;
    return true;
}

void FixedTempoEstimator::reset()
{
    std::fill(m_previousPower.begin(), m_previousPower.end(), 0.f);
    m_detection.clear();
    m_count = 0;
    m_candidates.clear();
    m_start = m_latest = Vamp::RealTime::zeroTime;
}

FixedTempoEstimator::ParameterList FixedTempoEstimator::getParameterDescriptors() const
{
    ParameterList list;
    auto add = [&](const char *id, float min, float max, float def) {
        ParameterDescriptor d;
        d.identifier = id;
        d.minValue = min;
        d.maxValue = max;
        d.defaultValue = def;
        d.isQuantized = false;
        list.push_back(d);
    };
    add("min", 10, 360, 50);
    add("max", 10, 360, 190);
    add("maxlen", 2, 40, 10);
    return list;
}

float FixedTempoEstimator::getParameter(std::string id) const
{
    if (id == "min") return m_minTempo;
    if (id == "max") return m_maxTempo;
    if (id == "maxlen") return m_maxSeconds;
    return 0.f;
}

void FixedTempoEstimator::setParameter(std::string id, float value)
{
    if (id == "min") m_minTempo = value;
    else if (id == "max") m_maxTempo = value;
    else if (id == "maxlen") m_maxSeconds = value;
}

FixedTempoEstimator::OutputList FixedTempoEstimator::getOutputDescriptors() const
{
    OutputList list;
    OutputDescriptor d;
    d.identifier = "tempo";
    d.hasFixedBinCount = true;
    d.binCount = 1;
    d.hasKnownExtents = false;
    d.isQuantized = false;
    d.sampleType = OutputDescriptor::VariableSampleRate;
    d.sampleRate = m_inputSampleRate;
    d.hasDuration = true;
    list.push_back(d);
    d.identifier = "candidates";
    d.hasFixedBinCount = false;
    list.push_back(d);
    return list;
}

FixedTempoEstimator::FeatureSet
FixedTempoEstimator::process(const float *const *input, Vamp::RealTime t)
{
    if (m_stepSize == 0) return {};
    if (m_count == 0) m_start = t;
    m_latest = t;

    if (m_count == m_detectionLength) {
        calculate();
        ++m_count;
        return assemble();
    }
    if (m_count > m_detectionLength) return {};

    // Spectral flux of power: how much the spectrum changed since the
    // previous block.
    const float *spectrum = input[0];
    float value = 0.f;
    const size_t half = m_blockSize / 2;
    for (size_t i = 1; i < half; ++i) {
        const float re = spectrum[i * 2], im = spectrum[i * 2 + 1];
        const float p = re * re + im * im;
        value += std::fabs(p - m_previousPower[i]);
        m_previousPower[i] = p;
    }
    m_detection.push_back(value);
    ++m_count;
    return {};
}

FixedTempoEstimator::FeatureSet FixedTempoEstimator::getRemainingFeatures()
{
    if (m_count > m_detectionLength) return {};
    calculate();
    ++m_count;
    return assemble();
}

void FixedTempoEstimator::calculate()
{
    if (!m_candidates.empty()) return;
    const size_t n = m_detection.size();
    // Under about a second of audio says nothing about a tempo.
    if (n < m_detectionLength / 9 && n < size_t(m_inputSampleRate / float(m_stepSize))) return;
    m_candidates = estimate(m_detection.data(), int(n), int(m_inputSampleRate), int(m_stepSize));
}

std::vector<float> FixedTempoEstimator::estimate(const float *x, int n, int rate, int step)
{
    const float minTempo = 50.f, maxTempo = 190.f;
    const int m = n / 2;
    std::vector<float> candidates;
    if (m < 3) return candidates;
    auto bpm = [&](int k) { return 60.f / (float(step) * float(k) / float(rate)); };

    // Normalised autocorrelation, as plain sums.
    std::vector<float> a(size_t(m), 0.f);
    for (int k = 0; k < m; ++k) {
        double s = 0.0;
        for (int j = 0; j + k < n; ++j) s += double(x[j]) * x[j + k];
        a[size_t(k)] = float(s / double(n - k));
    }

    std::vector<float> T(static_cast<size_t>(m)), E(static_cast<size_t>(m), 0.f);
    for (int k = 0; k < m; ++k) T[size_t(k)] = bpm(k);

    for (int k = 1; k < m - 1; ++k) {
        E[size_t(k)] = a[size_t(k)];
        int h = 1;
        for (float mu : {0.5f, 2.f, 4.f, 8.f}) {
            const int c = int(float(k) * mu + 0.5f);
            if (c < 0 || c >= m) continue;
            int best = -1, low = -1;
            for (int j = c - 1; j <= c + 1; ++j) {
                if (j < 0 || j >= m) continue;
                if (best < 0 || a[size_t(j)] > a[size_t(best)]) best = j;
                if (low < 0 || a[size_t(j)] < a[size_t(low)]) low = j;
            }
            E[size_t(k)] += a[size_t(best)] / 5.f;
            const bool peak = (best == 0 || a[size_t(best)] > a[size_t(best - 1)]) &&
                (best == m - 1 || a[size_t(best)] > a[size_t(best + 1)]);
            if (peak && a[size_t(best)] > a[size_t(low)] * 1.05f) {
                T[size_t(k)] += bpm(best) * mu;
                ++h;
            }
        }
        T[size_t(k)] /= float(h);
        const float d = std::fabs(130.f - bpm(k)) / 90.f;
        E[size_t(k)] *= std::max(0.f, 1.f - std::pow(d, 2.4f));
    }

    std::map<float, int> peaks;
    const int from = int((60.f / maxTempo) * float(rate) / float(step));
    const int to = int((60.f / minTempo) * float(rate) / float(step));
    for (int k = std::max(from, 1); k <= to && k + 1 < m; ++k) {
        if (E[size_t(k)] > E[size_t(k - 1)] && E[size_t(k)] > E[size_t(k + 1)]) {
            peaks[E[size_t(k)]] = k;
        }
    }
    for (auto it = peaks.rbegin(); it != peaks.rend() && candidates.size() < 10; ++it) {
        const float t = T[size_t(it->second)];
        candidates.push_back(t > 0.f ? t : bpm(it->second));
    }
    return candidates;
}

FixedTempoEstimator::FeatureSet FixedTempoEstimator::assemble() const
{
    FeatureSet fs;
    if (m_candidates.empty()) return fs;
    Feature f;
    f.hasTimestamp = true;
    f.timestamp = m_start;
    f.hasDuration = true;
    f.duration = m_latest - m_start;
    f.values.push_back(m_candidates[0]);
    char label[40];
    std::snprintf(label, sizeof label, "%.1f bpm", double(m_candidates[0]));
    f.label = label;
    fs[0].push_back(f);

    Feature c = f;
    c.label.clear();
    c.values.assign(m_candidates.begin(),
                    m_candidates.begin() + long(std::min<size_t>(10, m_candidates.size())));
    fs[1].push_back(c);
    return fs;
}

}
