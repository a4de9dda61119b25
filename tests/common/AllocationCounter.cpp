/*
 * Counts the heap allocations and mutex locks that a thread makes while an AllocationCounter is
 * active on it. Replacements for the C allocation functions, pthread_mutex_lock and operator new
 * add to thread-local totals, then call the C library. A counter remembers the totals at its start
 * and reports the difference. In address or thread sanitizer builds the C replacements are left
 * out, so only operator new is counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTUTIL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces its sanitizers this way. The test is nested because a preprocessor without
// __has_feature could not parse it on the line above.
#define TESTUTIL_SANITIZED 1
#endif
#endif

namespace {
// Plain thread_locals: initialised statically, so touching them from inside
// an allocator never allocates.
thread_local bool t_active = false;
// Running total for the thread, never set back to zero; counters only use differences.
thread_local std::size_t t_count = 0;
thread_local std::size_t t_locks = 0;

// Set while a stack is printed: an allocation made by the tracing is still counted but starts no
// second trace.
thread_local bool t_tracing = false;

// TESTUTIL_ALLOC_TRACE=1 prints a stack for every counted allocation, to
// find who allocates on a path that must not.
bool traceWanted()
{
    // Must first run with counting off. Otherwise an allocation in the warm-up would re-enter this
    // initialiser through note().
    static const bool wanted = [] {
        const char *v = std::getenv("TESTUTIL_ALLOC_TRACE");
        if (v && *v == '1') {
            void *warm[1];
            backtrace(warm, 1); // loads the unwinder before any counting
            return true;
        }
        return false;
    }();
    return wanted;
}

void note()
{
    if (!t_active) return;
    ++t_count;
    if (t_tracing || !traceWanted()) return;
    t_tracing = true;
    void *frames[32];
    const int n = backtrace(frames, 32);
    static const char header[] = "--- allocation on a counted path:\n";
    // Written straight to the descriptor, as stdio might allocate.
    [[maybe_unused]] ssize_t w = ::write(2, header, sizeof header - 1);
    backtrace_symbols_fd(frames, n, 2);
    t_tracing = false;
}
}

#if !defined(TESTUTIL_SANITIZED)
extern "C" {
// glibc's internal names reach the real allocator without coming back to the wrappers.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);

void *malloc(std::size_t n) { note(); return __libc_malloc(n); }
void *calloc(std::size_t a, std::size_t b) { note(); return __libc_calloc(a, b); }
void *realloc(void *p, std::size_t n) { note(); return __libc_realloc(p, n); }
int posix_memalign(void **out, std::size_t align, std::size_t n)
{
    note();
    void *p = __libc_memalign(align, n);
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}
void *aligned_alloc(std::size_t align, std::size_t n) { note(); return __libc_memalign(align, n); }

// The C library's own entry point, exported beside the public name under
// its first version; the executable's definition wins over the library's
// for every caller.
int testutil_libc_mutex_lock(pthread_mutex_t *);
__asm__(".symver testutil_libc_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
int pthread_mutex_lock(pthread_mutex_t *m)
{
    // Only pthread_mutex_lock is replaced, so a trylock is not counted.
    if (t_active) ++t_locks;
    return testutil_libc_mutex_lock(m);
}
}
#endif

namespace {
void *allocate(std::size_t n)
{
    note();
    // operator new must return a non-null pointer even for size zero, while malloc(0) may return
    // null.
    if (n == 0) n = 1;
    void *p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *allocateAligned(std::size_t n, std::size_t align)
{
    note();
    if (n == 0) n = 1;
    void *p = nullptr;
    // posix_memalign rejects alignments smaller than a pointer: 4 becomes 8 on a 64-bit system.
    if (align < sizeof(void *)) align = sizeof(void *);
    if (::posix_memalign(&p, align, n) != 0) throw std::bad_alloc();
    return p;
}
}

// The malloc wrapper above counts too, so undo its count for operator new.
#if !defined(TESTUTIL_SANITIZED)
#define TESTUTIL_UNCOUNT() do { if (t_active) --t_count; } while (0)
#else
#define TESTUTIL_UNCOUNT() do {} while (0)
#endif

// One new counts once: from 5, allocate() makes it 6, malloc 7, and the macro brings it back to 6.
void *operator new(std::size_t n) { void *p = allocate(n); TESTUTIL_UNCOUNT(); return p; }
void *operator new[](std::size_t n) { void *p = allocate(n); TESTUTIL_UNCOUNT(); return p; }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    try { void *p = allocate(n); TESTUTIL_UNCOUNT(); return p; } catch (...) { return nullptr; }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    try { void *p = allocate(n); TESTUTIL_UNCOUNT(); return p; } catch (...) { return nullptr; }
}
void *operator new(std::size_t n, std::align_val_t a) { void *p = allocateAligned(n, std::size_t(a)); TESTUTIL_UNCOUNT(); return p; }
void *operator new[](std::size_t n, std::align_val_t a) { void *p = allocateAligned(n, std::size_t(a)); TESTUTIL_UNCOUNT(); return p; }
// free also releases posix_memalign blocks, so the aligned forms need nothing special.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace testutil {

AllocationCounter::AllocationCounter() : m_start(t_count), m_lockStart(t_locks), m_wasActive(t_active)
{
    traceWanted(); // its one-time set-up allocates: before counting starts
    t_active = true;
}

AllocationCounter::~AllocationCounter()
{
    // Restoring the old state lets counters nest: an outer one goes on counting, and includes what
    // the inner one saw.
    t_active = m_wasActive;
}

std::size_t AllocationCounter::count() const { return t_count - m_start; }

std::size_t AllocationCounter::lockCount() const { return t_locks - m_lockStart; }

void AllocationCounter::reset()
{
    m_start = t_count;
    m_lockStart = t_locks;
}

bool AllocationCounter::countsMalloc()
{
#if defined(TESTUTIL_SANITIZED)
    return false;
#else
    return true;
#endif
}

bool AllocationCounter::countsLocks()
{
    // Both kinds of wrapper sit in the same conditional block, so they are present or absent
    // together.
    return countsMalloc();
}

}
