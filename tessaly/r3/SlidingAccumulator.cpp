/*
 * Slides by raising the offset until the moved window would overrun the buffer, then copies the
 * surviving samples to the front and zeroes everything after them.
 */
#include "SlidingAccumulator.h"

#include "dsp/VectorOps.h"

namespace Tessaly {

SlidingAccumulator::SlidingAccumulator(int length) :
    m_buffer(std::size_t(length) * 2, 0.0),
    m_length(length),
    m_offset(0)
{
}

void
SlidingAccumulator::advance(int n)
{
    if (n <= 0) return;
    const int capacity = int(m_buffer.size());
    double *a = m_buffer.data();
    if (n >= m_length) {
        vzero(a, capacity);
        m_offset = 0;
        return;
    }
    // With length 4 and capacity 8, a second advance(3) gives 3 + 3 + 4 = 10, so one sample moves
    // to the front.
    if (m_offset + n + m_length > capacity) {
        vmove(a, a + m_offset + n, m_length - n);
        vzero(a + m_length - n, capacity - (m_length - n));
        m_offset = 0;
        return;
    }
    m_offset += n;
}

void
SlidingAccumulator::reset()
{
    vzero(m_buffer.data(), int(m_buffer.size()));
    m_offset = 0;
}

}
