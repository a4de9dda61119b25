// Fixed-capacity queues. RingBufferT is lock-free for one reader thread and
// one writer thread; SingleThreadRingBuffer is its unsynchronised sibling
// for use within one thread.
#pragma once

#include "Allocators.h"
#include "VectorOps.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace brindlewick {

// Where ring-buffer warnings go and what the buffer does to slots it gives
// up. warn() receives one line without its end of line; it may be called
// on the audio thread, so it must not throw.
struct StderrRingBufferPolicy
{
    static constexpr bool clearTakenSlot = false;
    static constexpr bool clearOnDestroy = false;
    static void warn(const char *line) noexcept;
};

template <typename T, typename Policy = StderrRingBufferPolicy>
class RingBufferT
{
public:
    // Holds at most n elements; one slot more is allocated so that
    // writer == reader can only mean "empty".
    explicit RingBufferT(int n)
        : m_buffer(allocate<T, LibraryAllocation>(std::size_t(n < 0 ? 0 : n) + 1)),
          m_writer(0), m_reader(0), m_size((n < 0 ? 0 : n) + 1)
    {
    }

    virtual ~RingBufferT()
    {
        if (Policy::clearOnDestroy) vzero(m_buffer, m_size);
        deallocate(m_buffer);
    }

    RingBufferT(const RingBufferT &) = delete;
    RingBufferT &operator=(const RingBufferT &) = delete;

    int capacity() const { return m_size - 1; }

    // Reader side. Acquire on the writer index pairs with the writer's
    // release, so the elements it counts are visible; our own index needs
    // no ordering.
    int readSpace() const
    {
        const int w = m_writer.load(std::memory_order_acquire);
        const int r = m_reader.load(std::memory_order_relaxed);
        return space(w, r);
    }

    // Writer side. Acquire on the reader index pairs with the reader's
    // release, so a slot it frees has really been read before we refill it.
    int writeSpace() const
    {
        const int w = m_writer.load(std::memory_order_relaxed);
        const int r = m_reader.load(std::memory_order_acquire);
        return space(r, w + 1);
    }

    int read(T *dest, int n)
    {
        return take(dest, n, "read", true);
    }

    // As read, but leaves the elements in place. The destination may be of
    // another arithmetic type (float samples peeked into a double frame).
    template <typename D>
    int peek(D *dest, int n)
    {
        return take(dest, n, "peek", false);
    }

    int skip(int n)
    {
        return take(static_cast<T *>(nullptr), n, "skip", true);
    }

    T readOne()
    {
        // Orderings as in readSpace.
        const int w = m_writer.load(std::memory_order_acquire);
        const int r = m_reader.load(std::memory_order_relaxed);
        if (w == r) {
            Policy::warn("WARNING: RingBuffer::readOne: no sample available");
            return T();
        }
        const T value = m_buffer[r];
        if (Policy::clearTakenSlot) m_buffer[r] = T();
        // Release: our read of the slot happens before the writer may
        // overwrite it.
        m_reader.store(r + 1 == m_size ? 0 : r + 1, std::memory_order_release);
        return value;
    }

    int write(const T *src, int n)
    {
        return put(src, n, "write");
    }

    int zero(int n)
    {
        return put(static_cast<const T *>(nullptr), n, "zero");
    }

    // Empties the buffer. Both sides must be idle.
    void reset()
    {
        // Both sides are idle, so release only orders this against the
        // next hand-over to the reader.
        m_writer.store(m_reader.load(std::memory_order_relaxed), std::memory_order_release);
    }

    // A new buffer of capacity n holding the unread elements in order; this
    // one is left as it was and the caller replaces and deletes it. Both
    // sides must be idle.
    RingBufferT *resizedCopy(int n) const
    {
        RingBufferT *copy = new RingBufferT(n);
        // Acquire: elements the writer published before going idle are
        // visible to the thread making the copy.
        const int w = m_writer.load(std::memory_order_acquire);
        int r = m_reader.load(std::memory_order_acquire);
        for (; r != w; r = (r + 1 == m_size ? 0 : r + 1)) {
            if (copy->write(m_buffer + r, 1) == 0) break;
        }
        return copy;
    }

private:
    // Steps forward from index `from` to index `to`, both in [0, m_size].
    int space(int to, int from) const
    {
        int s = to - from;
        if (s < 0) s += m_size;
        return s;
    }

    template <typename D>
    int take(D *dest, int n, const char *op, bool consume)
    {
        if (n <= 0) return 0;
        // Orderings as in readSpace.
        const int w = m_writer.load(std::memory_order_acquire);
        const int r = m_reader.load(std::memory_order_relaxed);
        const int available = space(w, r);
        if (n > available) {
            warnShort(op, n, available, " available");
            n = available;
        }
        if (n == 0) return 0;
        if (dest) {
            const int here = m_size - r;
            if (n > here) {
                copyOut(dest, m_buffer + r, here);
                copyOut(dest + here, m_buffer, n - here);
            } else {
                copyOut(dest, m_buffer + r, n);
            }
        }
        if (consume) {
            int nr = r + n;
            while (nr >= m_size) nr -= m_size;
            // Release: the elements are copied out before the writer may
            // reuse their slots.
            m_reader.store(nr, std::memory_order_release);
        }
        return n;
    }

    int put(const T *src, int n, const char *op)
    {
        if (n <= 0) return 0;
        // Orderings as in writeSpace.
        const int w = m_writer.load(std::memory_order_relaxed);
        const int r = m_reader.load(std::memory_order_acquire);
        const int room = space(r, w + 1);
        if (n > room) {
            warnShort(op, n, room, nullptr);
            n = room;
        }
        if (n == 0) return 0;
        const int here = m_size - w;
        if (n > here) {
            copyIn(m_buffer + w, src, here);
            copyIn(m_buffer, src ? src + here : nullptr, n - here);
        } else {
            copyIn(m_buffer + w, src, n);
        }
        int nw = w + n;
        while (nw >= m_size) nw -= m_size;
        // Release: a reader that sees the new index also sees the elements.
        m_writer.store(nw, std::memory_order_release);
        return n;
    }

    template <typename D>
    static void copyOut(D *dest, const T *from, int n)
    {
        vconvert(dest, from, n);
    }

    static void copyOut(T *dest, const T *from, int n)
    {
        vcopy(dest, from, n);
    }

    static void copyIn(T *to, const T *src, int n)
    {
        if (src) vcopy(to, src, n);
        else vzero(to, n);
    }

    // Formats into a stack buffer: an overrun must not allocate on the
    // audio thread.
    static void warnShort(const char *op, int requested, int have, const char *tail)
    {
        char line[128];
        if (tail) {
            std::snprintf(line, sizeof(line), "WARNING: RingBuffer::%s: %d requested, only %d%s",
                          op, requested, have, tail);
        } else {
            std::snprintf(line, sizeof(line), "WARNING: RingBuffer::%s: %d requested, only room for %d",
                          op, requested, have);
        }
        Policy::warn(line);
    }

    T *const m_buffer;
    std::atomic<int> m_writer;
    std::atomic<int> m_reader;
    const int m_size;
};

template <typename T>
using RingBuffer = RingBufferT<T, StderrRingBufferPolicy>;

template <typename T>
class SingleThreadRingBuffer
{
public:
    explicit SingleThreadRingBuffer(int n)
        : m_buffer(std::size_t(n < 0 ? 0 : n) + 1, T()),
          m_writer(0), m_reader(0), m_size((n < 0 ? 0 : n) + 1)
    {
    }

    virtual ~SingleThreadRingBuffer() {}

    int capacity() const { return m_size - 1; }

    int readSpace() const
    {
        int s = m_writer - m_reader;
        if (s < 0) s += m_size;
        return s;
    }

    int writeSpace() const
    {
        return capacity() - readSpace();
    }

    T readOne()
    {
        if (m_writer == m_reader) return T();
        const T value = m_buffer[m_reader];
        if (++m_reader == m_size) m_reader = 0;
        return value;
    }

    int writeOne(const T &value)
    {
        if (writeSpace() == 0) return 0;
        m_buffer[m_writer] = value;
        if (++m_writer == m_size) m_writer = 0;
        return 1;
    }

    void reset() { m_reader = m_writer; }

private:
    std::vector<T> m_buffer;
    int m_writer;
    int m_reader;
    int m_size;
};

}

namespace Tessaly {
template <typename T>
using RingBuffer = brindlewick::RingBuffer<T>;
using brindlewick::SingleThreadRingBuffer;
}
