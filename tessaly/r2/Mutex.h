// Non-recursive lock with a scoped locker.
#pragma once

#include <mutex>

namespace Tessaly {

class Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

class MutexLocker
{
public:
    // The mutex must not be null, as it is locked at once, and must outlive the locker, which
    // keeps only the pointer and unlocks through it at the end of the scope.
    explicit MutexLocker(Mutex *mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~MutexLocker() { m_mutex->unlock(); }

    MutexLocker(const MutexLocker &) = delete;
    MutexLocker &operator=(const MutexLocker &) = delete;

private:
    Mutex *m_mutex;
};

}
