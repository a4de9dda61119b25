/*
 * Reduces sample blocks to bucket peaks and answers column queries from them. addFrames fills a
 * pending bucket at level 0; each full one is stored and folded into the pending bucket of the
 * level above, which may close in turn. getColumns picks a level to suit the column width, and
 * peakOver falls back to finer levels for what that level cannot cover. The public methods take
 * the one mutex, so the private helpers expect it to be held and must not call the public ones.
 */
#include "PeakSummary.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Vantor {

namespace {

// Raises peaks[0 .. channels) to the magnitudes of `frames` interleaved
// frames, and peaks[channels], when channels > 1, to that of their mean.
// This runs over every sample of every file opened, on the reading
// thread: mono and stereo, nearly every file, take four samples at a time.
void gatherPeaks(const float *x, int frames, int channels, float *peaks)
{
    int i = 0;
#ifdef __SSE2__
    // Negative zero has only the sign bit set, so andnot with it clears the sign and leaves the
    // magnitude.
    const __m128 sign = _mm_set1_ps(-0.f);
    if (channels == 1 && frames >= 4) {
        __m128 peak = _mm_setzero_ps();
        for (; i + 4 <= frames; i += 4) peak = _mm_max_ps(peak, _mm_andnot_ps(sign, _mm_loadu_ps(x + i)));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, peak);
        peaks[0] = std::max({peaks[0], lanes[0], lanes[1], lanes[2], lanes[3]});
    } else if (channels == 2 && frames >= 2) {
        __m128 peak = _mm_setzero_ps();
        __m128 sum = _mm_setzero_ps();
        for (; i + 2 <= frames; i += 2) {
            const __m128 v = _mm_loadu_ps(x + 2 * i); // l r l r
            peak = _mm_max_ps(peak, _mm_andnot_ps(sign, v));
            // Swaps left and right inside each frame, so the addition puts l + r in both lanes of
            // a frame. Lanes 0 and 2 are therefore enough below, and the halving that makes it a
            // mean can wait until the end.
            const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
            sum = _mm_max_ps(sum, _mm_andnot_ps(sign, _mm_add_ps(v, swapped)));
        }
        alignas(16) float lanes[4], sums[4];
        _mm_store_ps(lanes, peak);
        _mm_store_ps(sums, sum);
        peaks[0] = std::max({peaks[0], lanes[0], lanes[2]});
        peaks[1] = std::max({peaks[1], lanes[1], lanes[3]});
        peaks[2] = std::max(peaks[2], std::max(sums[0], sums[2]) * 0.5f);
    }
#endif
    const float mixScale = 1.f / float(channels);
    for (; i < frames; ++i) {
        const float *frame = x + size_t(i) * size_t(channels);
        float sum = 0.f;
        for (int c = 0; c < channels; ++c) {
            peaks[c] = std::max(peaks[c], std::fabs(frame[c]));
            sum += frame[c];
        }
        if (channels > 1) peaks[channels] = std::max(peaks[channels], std::fabs(sum * mixScale));
    }
}

}

void PeakSummary::reset(int channels)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_channels = std::max(0, channels);
    m_frames = 0;
    m_levels.clear();
    m_levels.shrink_to_fit();
    // Counts on across resets rather than returning to zero, so a drawing cached from the previous
    // recording cannot match by chance.
    ++m_generation;
}

void PeakSummary::addFrames(const float *interleaved, int frames)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_channels == 0 || frames <= 0) return;
    const int n = tracks();
    if (m_levels.empty()) {
        m_levels.emplace_back();
        m_levels[0].pending.assign(size_t(n), 0.f);
    }
    int done = 0;
    while (done < frames) {
        // Looked up afresh on every turn, because closeBucket may grow m_levels and move its
        // elements.
        Level &level = m_levels[0];
        // Up to the end of the bucket being gathered.
        const int run = std::min(frames - done, kBucketFrames - level.pendingCount);
        gatherPeaks(interleaved + size_t(done) * size_t(m_channels), run, m_channels, level.pending.data());
        done += run;
        level.pendingCount += run;
        if (level.pendingCount == kBucketFrames) closeBucket(0);
    }
    m_frames += frames;
    ++m_generation;
}

void PeakSummary::finish()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The short bucket is stored as a whole one, so frames added after this would no longer line
    // up with their positions. Coarser levels stay partly gathered; peakOver reads their tail from
    // finer ones.
    if (!m_levels.empty() && m_levels[0].pendingCount > 0) closeBucket(0);
    ++m_generation;
}

void PeakSummary::closeBucket(size_t index)
{
    const size_t n = size_t(tracks());
    Level &level = m_levels[index];
    level.peaks.insert(level.peaks.end(), level.pending.begin(), level.pending.end());
    if (index + 1 == m_levels.size()) {
        m_levels.emplace_back();
        m_levels.back().pending.assign(n, 0.f);
    }
    // emplace_back may have moved the levels: look them up again.
    Level &done = m_levels[index];
    Level &up = m_levels[index + 1];
    for (size_t t = 0; t < n; ++t) up.pending[t] = std::max(up.pending[t], done.pending[t]);
    std::fill(done.pending.begin(), done.pending.end(), 0.f);
    done.pendingCount = 0;
    // Sixteen closed buckets make one above: 256 frames at level 0, 4096 at level 1, 65536 at
    // level 2. The recursion climbs only as far as buckets fill up.
    if (++up.pendingCount == kFanOut) closeBucket(index + 1);
}

int PeakSummary::getChannelCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_channels;
}

int64_t PeakSummary::getFrameCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_frames;
}

uint64_t PeakSummary::getGeneration() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_generation;
}

// from and to count finest buckets. A coarse level serves the whole
// buckets it holds; the edges, and a tail it has not gathered yet, come
// from the next finer level.
float PeakSummary::peakOver(size_t level, int64_t from, int64_t to, int track) const
{
    if (from >= to) return 0.f;
    const size_t n = size_t(tracks());
    const std::vector<float> &peaks = m_levels[level].peaks;
    const int64_t stored = int64_t(peaks.size() / n);
    if (level == 0) {
        float peak = 0.f;
        for (int64_t i = from; i < std::min(to, stored); ++i) {
            peak = std::max(peak, peaks[size_t(i) * n + size_t(track)]);
        }
        return peak;
    }
    int64_t span = 1;
    for (size_t i = 0; i < level; ++i) span *= kFanOut;
    // Rounds inwards to whole coarse buckets. At level 1, from 5 to 40 gives first 1 and last 2:
    // bucket 1 covers 16 to 32, and level 0 supplies 5 to 16 and 32 to 40.
    const int64_t first = (from + span - 1) / span;
    const int64_t last = std::min(to / span, stored);
    if (first >= last) return peakOver(level - 1, from, to, track);
    float peak = std::max(peakOver(level - 1, from, first * span, track),
                          peakOver(level - 1, last * span, to, track));
    for (int64_t i = first; i < last; ++i) {
        peak = std::max(peak, peaks[size_t(i) * n + size_t(track)]);
    }
    return peak;
}

void PeakSummary::getColumns(int columns, int64_t frames, int channel,
                             std::vector<float> &out) const
{
    out.assign(size_t(std::max(0, columns)), 0.f);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (columns <= 0 || frames <= 0 || m_levels.empty()) return;
    int track = channel;
    if (channel == kMix || channel >= m_channels) track = tracks() - 1;
    for (int c = 0; c < columns; ++c) {
        const int64_t from = frames * c / columns;
        const int64_t to = std::max(from + 1, frames * (c + 1) / columns);
        const int64_t first = from / kBucketFrames;
        // Widens the column to whole buckets, so neighbours may share one: frames 333 to 666 read
        // buckets 1 and 2, which span 256 to 768.
        const int64_t last = (to + kBucketFrames - 1) / kBucketFrames;
        size_t level = 0;
        int64_t span = kFanOut;
        // Picks the coarsest level whose bucket is no wider than the column: 40 finest buckets
        // stop at level 1, as 16 fits and 256 does not.
        while (level + 1 < m_levels.size() && span <= last - first) {
            ++level;
            span *= kFanOut;
        }
        out[size_t(c)] = peakOver(level, first, last, track);
    }
}

}
