// The open recording in memory: a list of fixed-size blocks of interleaved
// float frames, appended by the file-reading thread while playback and the
// window read it.
//
// Blocks are never moved or reallocated once stored, so a reader may keep a
// block's pointer without holding the document mutex, provided it holds the
// lock that clear() is serialised with (the Processor's mutex).
#pragma once

#include "PeakSummary.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantor {

class AudioDocument
{
public:
    explicit AudioDocument(int blockSize = 256);
    ~AudioDocument();
    AudioDocument(const AudioDocument &) = delete;
    AudioDocument &operator=(const AudioDocument &) = delete;

    void setFormat(int sampleRate, int channelCount);
    int getSampleRate() const { return m_sampleRate; }
    int getChannelCount() const { return m_channelCount; }
    int getBlockSize() const { return m_blockSize; }

    int getBlockCount() const;
    int64_t getTotalFrames() const;
    int getLastBlockFrames() const;

    // Stores a block of block size x channels samples (ownership passes to
    // the document) holding `frames` valid frames, zero-padded. A short
    // block marks the end of the recording. A block of 0 frames is freed,
    // not stored. Returns true when this was the end.
    bool appendBlock(float *block, int frames);

    // The block at index, or null past the end. The pointer stays valid
    // until clear().
    const float *getBlock(int index) const;

    // Releases every block.
    void clear();

    // For callers that read several blocks under one lock.
    std::mutex &mutex() const { return m_mutex; }
    const float *getBlockLocked(int index) const;
    int getBlockCountLocked() const { return int(m_blocks.size()); }
    int getLastBlockFramesLocked() const { return m_lastBlockFrames; }

    // The outline of what has arrived, for the position bar; gathered by
    // appendBlock (on the reading thread) while enabled, and kept until
    // clear() or setFormat().
    std::shared_ptr<const PeakSummary> getPeakSummary() const { return m_peaks; }
    // Only the load-time benchmark turns it off, to weigh its cost.
    void setPeakSummaryEnabled(bool enabled) { m_peaksEnabled = enabled; }

    // A zero-filled block of the document's size, or null when memory is
    // exhausted.
    float *allocateBlock() const;
    static void releaseBlock(float *block);

private:
    mutable std::mutex m_mutex;
    int m_sampleRate = 0;
    int m_channelCount = 0;
    const int m_blockSize;
    int m_lastBlockFrames;
    std::vector<float *> m_blocks;
    const std::shared_ptr<PeakSummary> m_peaks = std::make_shared<PeakSummary>();
    bool m_peaksEnabled = true;
};

}
