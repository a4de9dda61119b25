// Deferred deletion of objects another thread may still be reading, such
// as an output ring buffer replaced by a larger one while the caller's
// thread is inside retrieve(). Objects are deleted only after a grace
// period, or when the scavenger itself goes.
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace Tessaly {

template <typename T>
class Scavenger
{
public:
    using Clock = long (*)();

    // The clock returns whole seconds; tests pass their own.
    Scavenger(int sec = 10, int defaultObjectListSize = 4,
              Clock clock = &systemSeconds) :
        m_objects(std::size_t(defaultObjectListSize),
                  ObjectTimePair(nullptr, 0)),
        m_sec(sec),
        m_lastExcess(0),
        m_claimed(0),
        m_scavenged(0),
        m_clock(clock)
    {
    }

    ~Scavenger()
    {
        for (auto &pair : m_objects) {
            delete pair.first;
            pair.first = nullptr;
        }
        clearExcess();
    }

    Scavenger(const Scavenger &) = delete;
    Scavenger &operator=(const Scavenger &) = delete;

    // Called by any thread that replaces an object; several workers may
    // do so at once.
    void claim(T *t)
    {
        const long now = m_clock();
        std::lock_guard<std::mutex> slotGuard(m_slotMutex);
        for (auto &pair : m_objects) {
            if (pair.first == nullptr) {
                pair.first = t;
                pair.second = now;
                ++m_claimed;
                return;
            }
        }
        std::lock_guard<std::mutex> guard(m_excessMutex);
        m_excess.push_back(t);
        m_lastExcess = now;
    }

    // Called by the thread that reads the objects, at a moment when it
    // holds none of them.
    void scavenge(bool clearNow = false)
    {
        std::lock_guard<std::mutex> slotGuard(m_slotMutex);
        if (m_claimed == m_scavenged) return;

        const long now = m_clock();
        bool deleted = false;
        for (auto &pair : m_objects) {
            if (pair.first != nullptr &&
                (clearNow || pair.second + m_sec < now)) {
                delete pair.first;
                pair.first = nullptr;
                ++m_scavenged;
                deleted = true;
            }
        }

        bool clearExcessNow = deleted;
        {
            std::lock_guard<std::mutex> guard(m_excessMutex);
            if (m_lastExcess + m_sec < now) clearExcessNow = true;
        }
        if (clearNow || clearExcessNow) clearExcess();
    }

    int getClaimedCount() const
    {
        std::lock_guard<std::mutex> slotGuard(m_slotMutex);
        return m_claimed;
    }
    int getScavengedCount() const
    {
        std::lock_guard<std::mutex> slotGuard(m_slotMutex);
        return m_scavenged;
    }

    static long systemSeconds()
    {
        using namespace std::chrono;
        return long(duration_cast<seconds>(
                        system_clock::now().time_since_epoch()).count());
    }

private:
    using ObjectTimePair = std::pair<T *, long>;

    void clearExcess()
    {
        std::lock_guard<std::mutex> guard(m_excessMutex);
        for (T *t : m_excess) delete t;
        m_excess.clear();
    }

    std::vector<ObjectTimePair> m_objects;
    mutable std::mutex m_slotMutex;
    int m_sec;

    std::list<T *> m_excess;
    long m_lastExcess;
    std::mutex m_excessMutex;

    int m_claimed;
    int m_scavenged;
    Clock m_clock;
};

}
