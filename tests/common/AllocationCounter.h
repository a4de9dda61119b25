// Counts heap allocations made by the current thread while a guard is alive.
// Link testcommon into a test executable and use:
//
//     AllocationCounter counter;
//     ... real-time calls ...
//     EXPECT_EQ(counter.count(), 0u);
//
// operator new (all forms) is always counted. malloc/calloc/realloc are
// counted too, except in sanitizer builds, whose runtimes own those symbols.
// Blocking mutex locks (pthread_mutex_lock, which std::mutex uses; try-locks
// never wait and are not counted) are counted the same way, outside
// sanitizer builds.
#pragma once
#include <cstddef>

namespace testutil {

class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter &) = delete;
    AllocationCounter &operator=(const AllocationCounter &) = delete;

    // Allocations on this thread since construction (or the last reset).
    std::size_t count() const;
    // Blocking mutex locks on this thread, likewise.
    std::size_t lockCount() const;
    void reset();

    // True when malloc-family calls are counted as well as operator new.
    static bool countsMalloc();
    // True when lockCount() sees anything.
    static bool countsLocks();

private:
    std::size_t m_start;
    std::size_t m_lockStart;
    bool m_wasActive;
};

}
