// A window of fixed length over which frames are overlap-added, sliding
// along a buffer twice that long: moving it on by a hop is then an index
// step, with one copy back to the start every few hops instead of a
// shift every hop. Past the window's end the buffer is always zero.
#pragma once

#include "dsp/Allocators.h"

#include <vector>

namespace Tessaly {

class SlidingAccumulator
{
public:
    explicit SlidingAccumulator(int length);

    double *window() { return m_buffer.data() + m_offset; }
    const double *window() const { return m_buffer.data() + m_offset; }

    // Drops the first n samples of the window and appends n zeros.
    void advance(int n);
    void reset();

private:
    std::vector<double, brindlewick::StlAllocator<double>> m_buffer;
    int m_length;
    int m_offset;
};

}
