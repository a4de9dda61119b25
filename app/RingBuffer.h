// The application's lock-free queue (the live level from the audio callback
// to the window). Same buffer as the support library's, but warnings go to
// the debug log and taken or destroyed samples are cleared.
#pragma once

#include "Debug.h"
#include "dsp/RingBuffer.h"

#include <exception>
#include <iostream>

namespace Korrin {

struct ApplicationRingBufferPolicy
{
    static constexpr bool clearTakenSlot = true;
    static constexpr bool clearOnDestroy = true;

    // Runs on the audio thread: a log that cannot be opened must not throw
    // out of a callback, so the line falls back to standard error.
    static void warn(const char *line) noexcept
    {
        try {
            Vantor::Debug::log() << line << Vantor::endl;
        } catch (const std::exception &) {
            std::cerr << line << '\n';
        }
    }
};

template <typename T>
using RingBuffer = brindlewick::RingBufferT<T, ApplicationRingBufferPolicy>;

}
