// A joinable worker thread with a virtual run(), as used by the R2
// engine's per-channel workers.
#pragma once

#include <thread>

namespace Tessaly {

class Thread
{
public:
    Thread();
    virtual ~Thread();

    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Starts run() on a new thread. A machine that cannot start a thread
    // cannot run the engine at all, so failure ends the process.
    void start();

    // Joins the thread if it was started and not yet joined.
    void wait();

protected:
    virtual void run() = 0;

private:
    std::thread m_thread;
    bool m_running;
};

}
