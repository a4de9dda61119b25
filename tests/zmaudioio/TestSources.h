// Playback sources and a log collector shared by the device-layer tests.
#pragma once

#include "zmaudioio/ApplicationPlaybackSource.h"
#include "zmaudioio/AudioFactory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace zmtest {

// Gathers the device library's log lines while alive.
class LogCollector : public brindlewick::AudioFactory::LogCallback
{
public:
    // The callback is one global slot, and the destructor sets it to null rather than to what was
    // there before. Keep one collector alive at a time, and create it before the calls whose lines
    // matter.
    LogCollector() { brindlewick::AudioFactory::setLogCallback(this); }
    ~LogCollector() override { brindlewick::AudioFactory::setLogCallback(nullptr); }

    void log(std::string text) const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(std::move(text));
    }

    // Returns a copy made under the lock, so a test can walk it while further lines arrive.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

    // Counts matching lines, not occurrences: a line holding the fragment twice counts once.
    int count(const std::string &fragment) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return int(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string &l) {
            return l.find(fragment) != std::string::npos;
        }));
    }

    bool has(const std::string &fragment) const { return count(fragment) > 0; }

private:
    // Mutable because log() is const in the interface yet has to lock and append.
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_lines;
};

// A sine per channel (channel c at frequencies[c]) at `rate`, for
// `toneFrames` frames, then silence. Declares the rate and channel count
// it was given (0 = no preference, as the application does).
class ToneSource : public brindlewick::ApplicationPlaybackSource
{
public:
    // Needs at least one frequency and a nonzero rate, since getSourceSamples() divides by both
    // the list's size and the rate. The declared values are only reported; the tone is computed
    // from `rate`.
    ToneSource(int rate, std::vector<double> frequencies, float amplitude,
               long toneFrames, int declaredRate, int declaredChannels) :
        m_rate(rate), m_frequencies(std::move(frequencies)), m_amplitude(amplitude),
        m_toneFrames(toneFrames), m_declaredRate(declaredRate),
        m_declaredChannels(declaredChannels) {}

    std::string getClientName() const override { return "Tessaly Audio test"; }
    int getApplicationSampleRate() const override { return m_declaredRate; }
    int getApplicationChannelCount() const override { return m_declaredChannels; }

    // These setters just record what the device layer reports. A field still at -1 means its
    // setter was never called.
    void setSystemPlaybackBlockSize(int n) override { blockSize = n; }
    void setSystemPlaybackSampleRate(int r) override { systemRate = r; }
    void setSystemPlaybackChannelCount(int c) override { systemChannels = c; }
    void setSystemPlaybackLatency(int l) override { latency = l; }

    int getSourceSamples(float *const *buffers, int channels, int frames) override
    {
        const long start = m_position.load(std::memory_order_relaxed);
        for (int c = 0; c < channels; ++c) {
            // Channels beyond the list wrap round: with two frequencies, channel 2 repeats the
            // first.
            const double f = m_frequencies[std::size_t(c) % m_frequencies.size()];
            for (int i = 0; i < frames; ++i) {
                // Time counts from the first frame ever requested, so the sine runs on smoothly
                // across blocks. With toneFrames 1000, a request for 64 frames at position 960
                // gets 40 of tone and 24 of silence.
                const long t = start + i;
                buffers[c][i] = t < m_toneFrames
                    ? float(m_amplitude * std::sin(2.0 * M_PI * f * double(t) / m_rate))
                    : 0.0f;
            }
        }
        // A separate load and store, not one atomic step, so only one thread may pull samples at a
        // time. The position keeps advancing through the silence.
        m_position.store(start + frames, std::memory_order_relaxed);
        calls.fetch_add(1, std::memory_order_relaxed);
        lastRequest.store(frames, std::memory_order_relaxed);
        lastChannels.store(channels, std::memory_order_relaxed);
        return frames;
    }

    void setOutputLevels(float left, float right) override
    {
        float peak = std::max(left, right);
        float seen = maxLevel.load(std::memory_order_relaxed);
        // A failed exchange reloads `seen` with the current maximum, so the loop stops once
        // another thread has stored a level at least as high.
        while (peak > seen && !maxLevel.compare_exchange_weak(seen, peak)) {}
    }

    long position() const { return m_position.load(std::memory_order_relaxed); }

    // Written once when the device opens, on the opening thread.
    int blockSize = -1;
    int systemRate = -1;
    int systemChannels = -1;
    int latency = -1;

    // Atomic so that a test can poll these while the playback callback updates them.
    std::atomic<int> calls{0};
    std::atomic<int> lastRequest{0};
    std::atomic<int> lastChannels{0};
    std::atomic<float> maxLevel{0.0f};

private:
    int m_rate;
    std::vector<double> m_frequencies;
    float m_amplitude;
    long m_toneFrames;
    int m_declaredRate;
    int m_declaredChannels;
    std::atomic<long> m_position{0};
};

}
