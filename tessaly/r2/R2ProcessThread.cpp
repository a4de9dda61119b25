/*
 * Runs one channel's offline processing on its own thread, in step with the caller's thread
 * through two conditions. The caller signals the worker after writing input; the worker signals
 * m_spaceAvailable after a pass that reports work done, so a waiting caller can go on. The loop
 * ends on the last chunk, on abandonment, or once the input size is known and the ring is empty.
 */
#include "R2ProcessThread.h"

#include "R2ChannelData.h"

#include <string>

namespace Tessaly {

R2Stretcher::ProcessThread::ProcessThread(R2Stretcher *s, size_t channel) :
    m_s(s),
    m_channel(channel),
    m_dataAvailable(std::string("data ") + char('A' + channel)),
    m_abandoning(false)
{
}

R2Stretcher::ProcessThread::~ProcessThread()
{
    wait();
}

void
R2Stretcher::ProcessThread::signalDataAvailable()
{
    m_dataAvailable.lock();
    m_dataAvailable.signal();
    m_dataAvailable.unlock();
}

void
R2Stretcher::ProcessThread::abandon()
{
    m_abandoning = true;
    // Cut short a wait in progress, so that joining is quick.
    signalDataAvailable();
}

void
R2Stretcher::ProcessThread::run()
{
    m_s->log(2, "thread getting going for channel", double(m_channel));

    ChannelData &cd = *m_s->m_channelData[m_channel];

    while (cd.inputSize.load() == -1 || cd.inbuf->readSpace() > 0) {

        bool any = false, last = false;
        m_s->processChunks(m_channel, any, last);

        if (last) break;

        if (any) {
            m_s->m_spaceAvailable.lock();
            m_s->m_spaceAvailable.signal();
            m_s->m_spaceAvailable.unlock();
        }

        // Input and the abandon flag are tested with the lock held, so a signal sent after the
        // test finds the worker already waiting and is not lost.
        m_dataAvailable.lock();
        if (!m_s->testInbufReadSpace(m_channel) && !m_abandoning) {
            m_dataAvailable.wait(50000);
        }
        m_dataAvailable.unlock();

        if (m_abandoning) {
            m_s->log(2, "thread abandoning for channel", double(m_channel));
            return;
        }
    }

    bool any = false, last = false;
    m_s->processChunks(m_channel, any, last);
    m_s->m_spaceAvailable.lock();
    m_s->m_spaceAvailable.signal();
    m_s->m_spaceAvailable.unlock();

    m_s->log(2, "thread done for channel", double(m_channel));
}

}
