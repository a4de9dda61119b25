#include "Thread.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace Tessaly {

Thread::Thread() :
    m_running(false)
{
}

Thread::~Thread()
{
    // Derived classes must have waited already: run() may touch their
    // members. This only stops a forgotten thread from terminating us.
    wait();
}

void
Thread::start()
{
    try {
        m_thread = std::thread([this]() { run(); });
    } catch (const std::system_error &) {
        std::cerr << "ERROR: thread creation failed" << std::endl;
        std::exit(1);
    }
    m_running = true;
}

void
Thread::wait()
{
    if (m_running) {
        m_thread.join();
        m_running = false;
    }
}

}
