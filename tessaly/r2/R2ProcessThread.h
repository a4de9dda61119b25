// Offline worker for one channel: analyses and synthesises whatever input
// the caller's thread has written to the channel's input ring.
#pragma once

#include "Condition.h"
#include "R2Stretcher.h"
#include "Thread.h"

#include <atomic>

namespace Tessaly {

class R2Stretcher::ProcessThread : public Thread
{
public:
    ProcessThread(R2Stretcher *s, size_t channel);
    ~ProcessThread() override;

    // Wakes the worker after new input was written.
    void signalDataAvailable();

    // Asks the worker to return at its next wake-up.
    void abandon();

    size_t getChannel() const { return m_channel; }

protected:
    void run() override;

private:
    R2Stretcher *m_s;
    size_t m_channel;
    Condition m_dataAvailable;
    std::atomic<bool> m_abandoning;
};

}
