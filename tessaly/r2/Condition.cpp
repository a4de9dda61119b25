/*
 * Joins a mutex, a condition variable and two flags: m_event holds a signal until wait() consumes
 * it, and m_locked tells unlock() whether there is a lock to release.
 */
#include "Condition.h"

#include <chrono>
#include <utility>

namespace Tessaly {

Condition::Condition(std::string name) :
    m_name(std::move(name)),
    m_event(false),
    m_locked(false)
{
}

Condition::~Condition()
{
    if (m_locked) unlock();
}

void
Condition::lock()
{
    m_mutex.lock();
    m_locked = true;
}

void
Condition::unlock()
{
    if (!m_locked) return;
    m_locked = false;
    m_mutex.unlock();
}

void
Condition::signal()
{
    m_event = true;
    m_condition.notify_all();
}

void
Condition::wait(int us)
{
    std::unique_lock<std::mutex> guard(m_mutex, std::adopt_lock);
    m_locked = false;
    if (us <= 0) {
        m_condition.wait(guard, [this]() { return m_event; });
    } else {
        // Whole milliseconds, rounded down: 2500 gives 2, while 400 gives 0 and is raised to 1.
        int ms = us / 1000;
        if (ms < 1) ms = 1;
        m_condition.wait_for(guard, std::chrono::milliseconds(ms),
                             [this]() { return m_event; });
    }
    // Auto-reset: one signal releases one wait.
    m_event = false;
    // Leaves the mutex held for the caller; the guard would otherwise unlock it on return.
    guard.release();
    m_locked = true;
}

}
