// A lock paired with an auto-reset event. The waiter holds the lock,
// wait() releases it while sleeping and takes it back before returning.
// A signal given while nobody waits is kept until the next wait, so a
// wake-up is never lost between a test and the wait that follows it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace Tessaly {

class Condition
{
public:
    explicit Condition(std::string name);
    ~Condition();

    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    void lock();
    void unlock();

    // Sets the event. Callers hold the lock, so the event flag needs no
    // other protection.
    void signal();

    // Caller holds the lock. Sleeps until signalled, for ever when us is
    // 0, otherwise for us microseconds but at least one millisecond.
    void wait(int us);

    const std::string &getName() const { return m_name; }

private:
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_event;
    bool m_locked;
};

}
