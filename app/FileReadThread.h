// Decodes the open file into the document, one block at a time, so that
// playback of the beginning can start while the rest loads.
#pragma once

#include <QThread>

#include <atomic>
#include <functional>

namespace brindlewick { class AudioReadStream; }

namespace Vantor {

class AudioDocument;

class FileReadThread : public QThread
{
    Q_OBJECT

public:
    enum State { Reading = 0, Complete = 1, Cancelled = 2, DecodingFailed = 3, OutOfMemory = 4 };

    // clearData empties the document under the owner's locks; it is called
    // when memory runs out.
    FileReadThread(AudioDocument &document, brindlewick::AudioReadStream *stream,
                   std::function<void()> clearData, QObject *parent = nullptr);

    int getState() const { return m_state.load(std::memory_order_acquire); }
    void cancel() { m_state.store(Cancelled, std::memory_order_release); }

protected:
    void run() override;

private:
    AudioDocument &m_document;
    brindlewick::AudioReadStream *m_stream;
    std::function<void()> m_clearData;
    std::atomic<int> m_state{Reading};
};

}
