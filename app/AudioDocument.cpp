#include "AudioDocument.h"

#include <new>

namespace Vantor {

AudioDocument::AudioDocument(int blockSize) :
    m_blockSize(blockSize),
    m_lastBlockFrames(blockSize)
{
}

AudioDocument::~AudioDocument()
{
    clear();
}

void AudioDocument::setFormat(int sampleRate, int channelCount)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    m_peaks->reset(channelCount);
}

int AudioDocument::getBlockCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return int(m_blocks.size());
}

int64_t AudioDocument::getTotalFrames() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_blocks.empty()) return 0;
    return int64_t(m_blocks.size() - 1) * m_blockSize + m_lastBlockFrames;
}

int AudioDocument::getLastBlockFrames() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lastBlockFrames;
}

bool AudioDocument::appendBlock(float *block, int frames)
{
    // Outside the document lock: playback never waits for the outline.
    if (m_peaksEnabled) {
        m_peaks->addFrames(block, frames);
        if (frames < m_blockSize) m_peaks->finish();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (frames > 0) {
        m_blocks.push_back(block);
    } else {
        releaseBlock(block);
    }
    if (frames < m_blockSize) {
        // A final read of nothing after full blocks: the last stored block
        // was full.
        m_lastBlockFrames = (frames == 0 && !m_blocks.empty()) ? m_blockSize : frames;
        return true;
    }
    return false;
}

const float *AudioDocument::getBlock(int index) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return getBlockLocked(index);
}

const float *AudioDocument::getBlockLocked(int index) const
{
    if (index < 0 || index >= int(m_blocks.size())) return nullptr;
    return m_blocks[size_t(index)];
}

void AudioDocument::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (float *b : m_blocks) releaseBlock(b);
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    // Blocks of a new load are full until its end says otherwise; a stale
    // count from the previous file would misreport the total while loading.
    m_lastBlockFrames = m_blockSize;
    m_peaks->reset(m_channelCount);
}

float *AudioDocument::allocateBlock() const
{
    const size_t n = size_t(m_blockSize) * size_t(m_channelCount > 0 ? m_channelCount : 1);
    return new (std::nothrow) float[n]();
}

void AudioDocument::releaseBlock(float *block)
{
    delete[] block;
}

}
