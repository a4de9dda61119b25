/*
 * Writes ring-buffer warnings to standard error, one line each.
 */
#include "RingBuffer.h"

#include <iostream>

namespace brindlewick {

void StderrRingBufferPolicy::warn(const char *line) noexcept
{
    std::cerr << line << '\n';
}

}
