#include "FileReadThread.h"

#include "AudioDocument.h"
#include "Debug.h"

#include "zmaudiostream/AudioReadStream.h"

#include <algorithm>
#include <exception>

namespace Vantor {

FileReadThread::FileReadThread(AudioDocument &document, brindlewick::AudioReadStream *stream,
                               std::function<void()> clearData, QObject *parent) :
    QThread(parent),
    m_document(document),
    m_stream(stream),
    m_clearData(std::move(clearData))
{
}

void FileReadThread::run()
{
    const int blockSize = m_document.getBlockSize();
    const int channels = int(m_stream->getChannelCount());

    while (getState() == Reading) {
        float *block = m_document.allocateBlock();
        if (!block) {
            const int count = m_document.getBlockCount();
            m_clearData();
            Debug::log() << "ERROR: Failed to allocate " << blockSize << " frames across "
                         << channels << " channels (after allocating " << count
                         << " blocks previously)" << endl;
            m_state.store(OutOfMemory, std::memory_order_release);
            return;
        }
        int n = 0;
        try {
            n = int(m_stream->getInterleavedFrames(size_t(blockSize), block));
        } catch (const std::exception &e) {
            AudioDocument::releaseBlock(block);
            Debug::log() << "ERROR: Audio file decoding failed: " << e.what() << endl;
            m_state.store(DecodingFailed, std::memory_order_release);
            return;
        }
        n = std::clamp(n, 0, blockSize);
        std::fill(block + size_t(n) * channels, block + size_t(blockSize) * channels, 0.f);
        if (m_document.appendBlock(block, n)) {
            // Only a reader still reading marks completion: a cancel that
            // raced with the last block stays a cancel.
            int expected = Reading;
            m_state.compare_exchange_strong(expected, Complete, std::memory_order_acq_rel);
        }
    }
    Debug::log() << "Finished reading data" << endl;
}

}
