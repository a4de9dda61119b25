// The outline of a recording for the position bar: the peak magnitude of
// every fixed run of frames, per channel and of the channels' mix, kept at
// several resolutions so that any number of pixel columns is a cheap
// reduction that never touches the samples again.
//
// One thread appends (the file reader, as blocks arrive); any thread may
// read columns meanwhile. One lock guards both: an append holds it for one
// block's arithmetic and a reader for a few dozen buckets per column, so
// neither side waits long.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Vantor {

class PeakSummary
{
public:
    // Frames per finest bucket, and buckets of one level per bucket of the
    // next coarser one.
    static constexpr int kBucketFrames = 256;
    static constexpr int kFanOut = 16;

    // The peaks of all channels or of their mix (the mean of the
    // channels, as a mono listener hears them).
    static constexpr int kMix = -1;

    PeakSummary() = default;
    PeakSummary(const PeakSummary &) = delete;
    PeakSummary &operator=(const PeakSummary &) = delete;

    // Forgets everything and starts a recording of `channels` channels.
    void reset(int channels);

    // Adds `frames` interleaved frames that follow those added before.
    // Any count is accepted; a run shorter than a bucket waits for the next
    // call, or for finish().
    void addFrames(const float *interleaved, int frames);

    // The recording has ended: a partly filled last bucket counts.
    void finish();

    int getChannelCount() const;
    int64_t getFrameCount() const;

    // Changes on every append, reset and finish: a drawing cached against
    // an older value is stale.
    uint64_t getGeneration() const;

    // The peak of each of `columns` equal parts of frames 0 ... `frames`
    // (frames beyond what has arrived read as silence) for `channel` or
    // kMix. `out` is resized to `columns`.
    void getColumns(int columns, int64_t frames, int channel, std::vector<float> &out) const;

private:
    struct Level {
        std::vector<float> peaks;   // bucket by bucket, tracks interleaved
        std::vector<float> pending; // the bucket being gathered, per track
        int pendingCount = 0;       // finer buckets (or frames) in it
    };

    int tracks() const { return m_channels > 1 ? m_channels + 1 : m_channels; }
    void closeBucket(size_t level);
    float peakOver(size_t level, int64_t from, int64_t to, int track) const;

    mutable std::mutex m_mutex;
    int m_channels = 0;
    int64_t m_frames = 0;
    uint64_t m_generation = 0;
    std::vector<Level> m_levels;
};

}
