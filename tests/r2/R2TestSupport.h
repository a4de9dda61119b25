// Drivers that run an R2Stretcher the way the facade and the application
// do, and a logger that records what the engine reports.
#pragma once

#include "r2/R2Stretcher.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace r2test {

using Signal = std::vector<std::vector<float>>; // one vector per channel

// Records every message; safe to call from worker threads.
class CapturingLog
{
public:
    // A StretcherLog at the given debug level that records into this.
    Tessaly::StretcherLog make(int debugLevel = 0);

    bool contains(const std::string &text) const;
    size_t count(const std::string &text) const;
    std::vector<std::string> messages() const;
    void clear();

private:
    void add(const char *message);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

Signal mono(const std::vector<float> &x);
Signal stereo(const std::vector<float> &left, const std::vector<float> &right);

// Studies and processes the whole input in blocks, retrieving as it goes,
// then drains until available() reports the end.
Signal runOffline(const Signal &input, size_t sampleRate, int options,
                  double timeRatio, double pitchScale,
                  size_t blockSize = 4096,
                  Tessaly::StretcherLog log = Tessaly::StretcherLog(
                      nullptr, -1));

// Feeds exactly getSamplesRequired() each time, as the playback path
// does, then flushes.
Signal runRealTime(Tessaly::R2Stretcher &stretcher, const Signal &input);

// The same, led in by the preferred start pad of silence with the start
// delay dropped, as the playback path does, so that the output lines up
// with the input; cut to the input length times the time ratio.
Signal runStreamed(Tessaly::R2Stretcher &stretcher, const Signal &input);

}
