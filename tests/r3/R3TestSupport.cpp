/*
 * Builds R3Stretchers with a recording logger attached, runs whole signals through them, and makes
 * and locates impulses. Both drivers retrieve into one buffer holding the channels back to back,
 * then append to a vector per channel. The offline run marks its last block as final and drains
 * once more; the real-time run never sends a final block and stops when the input is used up, so
 * output still held by the engine at that point is not returned.
 */
#include "R3TestSupport.h"

#include <algorithm>
#include <cmath>

namespace r3test {

std::vector<RecordingLogger::Entry> RecordingLogger::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<RecordingLogger::Entry> RecordingLogger::find(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> out;
    for (const auto &e : m_entries) {
        // Matches the text anywhere in the message and keeps the order in which entries were
        // logged.
        if (e.message.find(text) != std::string::npos) out.push_back(e);
    }
    return out;
}

void RecordingLogger::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

void RecordingLogger::add(const char *message, int values, double a, double b)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back({message, values, a, b});
}

Engine makeEngine(double rate, int channels, int options, double ratio,
                  double pitch, int debugLevel)
{
    Engine e;
    e.logger = std::make_shared<RecordingLogger>();
    // The stretcher's log and the returned Engine share this logger, so a test can read what its
    // own engine reported.
    Tessaly::StretcherLog log(e.logger, debugLevel);
    e.stretcher.reset(new Tessaly::R3Stretcher(
        Tessaly::R3Stretcher::Parameters(rate, channels, options), ratio, pitch, log));
    return e;
}

Channels runOffline(Tessaly::R3Stretcher &s, const Channels &input, size_t block)
{
    const size_t channels = input.size();
    const size_t n = input[0].size();
    std::vector<const float *> in(channels);
    for (size_t c = 0; c < channels; ++c) in[c] = input[c].data();
    // The study pass takes the whole signal in one final call; only the process pass is cut into
    // blocks.
    s.study(in.data(), n, true);

    Channels output(channels);
    std::vector<float> buf; // channels x available, one after another
    std::vector<float *> out(channels);
    auto drain = [&]() {
        int avail;
        while ((avail = s.available()) > 0) {
            buf.resize(channels * size_t(avail));
            // Worked out afresh each time, since the resize may move the buffer and the spacing
            // follows avail: with 512 frames ready, channel 1 starts at 512.
            for (size_t c = 0; c < channels; ++c) out[c] = buf.data() + c * size_t(avail);
            const size_t got = s.retrieve(out.data(), size_t(avail));
            for (size_t c = 0; c < channels; ++c) {
                output[c].insert(output[c].end(), out[c], out[c] + got);
            }
            if (got == 0) break;
        }
    };
    size_t pos = 0;
    do {
        const size_t k = std::min(block, n - pos);
        for (size_t c = 0; c < channels; ++c) in[c] = input[c].data() + pos;
        // Advanced before the call so that pos >= n marks this block as the last; the channel
        // pointers were already set from the old position. An empty input still gets one final
        // call of zero frames.
        pos += k;
        s.process(in.data(), k, pos >= n);
        drain();
    } while (pos < n);
    drain();
    return output;
}

Channels runOffline(double rate, const Channels &input, double ratio,
                    double pitch, int options)
{
    Engine e = makeEngine(rate, int(input.size()), options, ratio, pitch);
    return runOffline(*e.stretcher, input);
}

Channels runRealTime(Tessaly::R3Stretcher &s, const Channels &input,
                     size_t maxBlock, const std::function<void(size_t)> &beforeBlock)
{
    const size_t channels = input.size();
    const size_t n = input[0].size();
    Channels output(channels);
    std::vector<const float *> in(channels);
    std::vector<float *> out(channels);
    std::vector<float> buf; // channels x available, one after another
    size_t pos = 0;
    while (pos < n) {
        // Told how many input frames have been fed so far. A turn that only retrieves leaves pos
        // alone, so the same value can be passed more than once.
        if (beforeBlock) beforeBlock(pos);
        size_t k = s.getSamplesRequired();
        if (k > 0 || s.available() <= 0) {
            // Feeds at least one frame, or a stretcher that asks for none and has nothing ready
            // would stall the loop. With a maxBlock of 1024, a request for 3000 becomes 1024, and
            // 100 if only that many remain. maxBlock must be above zero.
            k = std::min(std::min(std::max(k, size_t(1)), maxBlock), n - pos);
            for (size_t c = 0; c < channels; ++c) in[c] = input[c].data() + pos;
            s.process(in.data(), k, false);
            pos += k;
        }
        const int avail = s.available();
        if (avail <= 0) continue;
        buf.resize(channels * size_t(avail));
        for (size_t c = 0; c < channels; ++c) out[c] = buf.data() + c * size_t(avail);
        const size_t got = s.retrieve(out.data(), size_t(avail));
        for (size_t c = 0; c < channels; ++c) {
            output[c].insert(output[c].end(), out[c], out[c] + got);
        }
    }
    return output;
}

std::vector<float> impulseTrain(size_t n, const std::vector<size_t> &positions, float amplitude)
{
    std::vector<float> x(n, 0.f);
    for (size_t p : positions) {
        // Positions beyond the end are skipped, and a repeated position is set, not added, so it
        // does not grow louder.
        if (p < n) x[p] = amplitude;
    }
    return x;
}

size_t peakIndex(const std::vector<float> &x, size_t from, size_t to)
{
    // The result is an index into x, not an offset from the start of the range. Ties keep the
    // earliest sample, and an empty range returns from unchanged without reading x.
    to = std::min(to, x.size());
    size_t best = from;
    for (size_t i = from; i < to; ++i) {
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    }
    return best;
}

}
