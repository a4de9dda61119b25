/*
 * Runs whole signals through an R2Stretcher, gathers the output as one growing vector per channel,
 * and keeps the engine's log messages for tests to search. The offline and real-time drivers share
 * two helpers: one takes whatever is ready after each process call, the other keeps polling after
 * the final block until available() goes negative. The streamed driver pads the input, runs the
 * real-time driver and trims the result. Lengths are read from input[0], so there must be at least
 * one channel and the others must be as long.
 */
#include "R2TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace r2test {

using Tessaly::R2Stretcher;
using Tessaly::StretcherLog;

StretcherLog
CapturingLog::make(int debugLevel)
{
    // The lambdas hold a bare this, so the CapturingLog must outlive every engine that logs
    // through the result. The numeric arguments are dropped and only the text is kept.
    return StretcherLog(
        [this](const char *m) { add(m); },
        [this](const char *m, double) { add(m); },
        [this](const char *m, double, double) { add(m); },
        debugLevel);
}

void
CapturingLog::add(const char *message)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.emplace_back(message);
}

bool
CapturingLog::contains(const std::string &text) const
{
    // count takes the lock itself; locking m_mutex here as well would lock a non-recursive mutex
    // twice.
    return count(text) > 0;
}

size_t
CapturingLog::count(const std::string &text) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return size_t(std::count_if(m_messages.begin(), m_messages.end(),
                                [&](const std::string &m) {
                                    return m.find(text) != std::string::npos;
                                }));
}

std::vector<std::string>
CapturingLog::messages() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

void
CapturingLog::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.clear();
}

Signal
mono(const std::vector<float> &x)
{
    return Signal{ x };
}

Signal
stereo(const std::vector<float> &left, const std::vector<float> &right)
{
    return Signal{ left, right };
}

namespace {

void
retrieveAvailable(R2Stretcher &s, Signal &out, std::vector<float *> &ptrs,
                  std::vector<std::vector<float>> &scratch)
{
    for (;;) {
        const int avail = s.available();
        // Zero (nothing ready yet) and negative (the end) both stop here; drain asks again to tell
        // them apart.
        if (avail <= 0) return;
        for (size_t c = 0; c < out.size(); ++c) {
            scratch[c].resize(size_t(avail));
            // Taken after the resize, which may move the storage.
            ptrs[c] = scratch[c].data();
        }
        const size_t got = s.retrieve(ptrs.data(), size_t(avail));
        for (size_t c = 0; c < out.size(); ++c) {
            out[c].insert(out[c].end(), scratch[c].begin(),
                          scratch[c].begin() + long(got));
        }
        // Nothing was delivered although frames were reported, so stop rather than spin.
        if (got == 0) return;
    }
}

void
drain(R2Stretcher &s, Signal &out, std::vector<float *> &ptrs,
      std::vector<std::vector<float>> &scratch)
{
    // Bounded, so that an engine that never reports the end fails the
    // test instead of hanging it. Workers may still be busy: wait a
    // little whenever nothing is ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        retrieveAvailable(s, out, ptrs, scratch);
        const int avail = s.available();
        if (avail < 0) return;
        if (avail == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}

Signal
runOffline(const Signal &input, size_t sampleRate, int options,
           double timeRatio, double pitchScale, size_t blockSize,
           StretcherLog log)
{
    const size_t channels = input.size();
    const size_t n = input[0].size();
    R2Stretcher s(sampleRate, channels, options, timeRatio, pitchScale, log);

    std::vector<const float *> in(channels);
    std::vector<float *> ptrs(channels);
    std::vector<std::vector<float>> scratch(channels);
    Signal out(channels);

    size_t pos = 0;
    // The test comes last so that an empty input still makes one call, with zero frames and the
    // final flag set. For 10000 frames in blocks of 4096 the calls carry 4096, 4096 and 1808
    // frames, and only the last is final. blockSize must be above zero or pos never moves.
    do {
        const size_t k = std::min(blockSize, n - pos);
        for (size_t c = 0; c < channels; ++c) in[c] = input[c].data() + pos;
        s.study(in.data(), k, pos + k == n);
        pos += k;
    } while (pos < n);

    pos = 0;
    do {
        const size_t k = std::min(blockSize, n - pos);
        for (size_t c = 0; c < channels; ++c) in[c] = input[c].data() + pos;
        s.process(in.data(), k, pos + k == n);
        pos += k;
        retrieveAvailable(s, out, ptrs, scratch);
    } while (pos < n);

    drain(s, out, ptrs, scratch);
    return out;
}

Signal
runRealTime(R2Stretcher &s, const Signal &input)
{
    const size_t channels = input.size();
    const size_t n = input[0].size();

    std::vector<const float *> in(channels);
    std::vector<float *> ptrs(channels);
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(1 << 16));
    Signal out(channels);
    for (auto &c : out) c.reserve(size_t(double(n) * 4) + 65536);

    size_t pos = 0;
    while (pos < n) {
        const size_t want = s.getSamplesRequired();
        // When want is 0 the block is empty and pos stays put, so progress then rests on the
        // retrieval below.
        const size_t k = std::min(want, n - pos);
        for (size_t c = 0; c < channels; ++c) in[c] = input[c].data() + pos;
        s.process(in.data(), k, pos + k == n);
        pos += k;
        retrieveAvailable(s, out, ptrs, scratch);
    }
    drain(s, out, ptrs, scratch);
    return out;
}

Signal
runStreamed(R2Stretcher &s, const Signal &input)
{
    const size_t pad = s.getPreferredStartPad();
    const size_t delay = s.getStartDelay();
    // Counted from the input without its pad: 1000 frames at a ratio of 1.5 keep 1500.
    const size_t length = size_t(std::lrint(double(input[0].size()) * s.getTimeRatio()));
    Signal padded(input.size());
    for (size_t c = 0; c < input.size(); ++c) {
        padded[c].assign(pad, 0.f);
        padded[c].insert(padded[c].end(), input[c].begin(), input[c].end());
    }
    Signal out = runRealTime(s, padded);
    for (std::vector<float> &channel : out) {
        // Capped so that an output shorter than the delay is emptied instead of erased past its
        // end. The resize below only ever shortens, so missing frames stay visible to the test.
        const size_t from = std::min(delay, channel.size());
        channel.erase(channel.begin(), channel.begin() + long(from));
        channel.resize(std::min(channel.size(), length));
    }
    return out;
}

}
