// Drives an R3Stretcher the way the facade and its callers do, and
// records what it logs.
#pragma once

#include "r3/R3Stretcher.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace r3test {

using Channels = std::vector<std::vector<float>>;

// Keeps every message with its values, for tests that check warnings.
class RecordingLogger : public Tessaly::TessalyStretcher::Logger
{
public:
    struct Entry {
        std::string message;
        int values;
        double first;
        double second;
    };
    void log(const char *message, double a, double b) override { add(message, 2, a, b); }
    void log(const char *message, double a) override { add(message, 1, a, 0); }
    void log(const char *message) override { add(message, 0, 0, 0); }

    std::vector<Entry> entries() const;
    // Entries whose message contains text.
    std::vector<Entry> find(const std::string &text) const;
    void clear();

private:
    void add(const char *message, int values, double a, double b);
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

struct Engine {
    std::shared_ptr<RecordingLogger> logger;
    std::unique_ptr<Tessaly::R3Stretcher> stretcher;
};

Engine makeEngine(double rate, int channels, int options, double ratio,
                  double pitch, int debugLevel = 0);

// Offline: study everything, then process in blocks, retrieving between
// them, exactly as a batch caller does.
Channels runOffline(Tessaly::R3Stretcher &s, const Channels &input,
                    size_t block = 4096);
Channels runOffline(double rate, const Channels &input, double ratio,
                    double pitch, int options = 0);

// Real time, as an audio callback does: blocks of at most maxBlock frames
// as getSamplesRequired asks, output drained after every block.
// beforeBlock(input position) may change the ratios. Stops when the input
// is used up (no final block).
Channels runRealTime(Tessaly::R3Stretcher &s, const Channels &input,
                     size_t maxBlock,
                     const std::function<void(size_t)> &beforeBlock = {});

std::vector<float> impulseTrain(size_t n, const std::vector<size_t> &positions,
                                float amplitude = 0.8f);

// Position of the largest absolute sample in [from, to).
size_t peakIndex(const std::vector<float> &x, size_t from, size_t to);

}
