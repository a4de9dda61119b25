// Interrupt and termination handling.
//
// The handler itself only writes the signal number to a pipe: taking the
// log's mutex inside a signal handler could deadlock against the thread it
// interrupted. A watcher thread reads the pipe, writes
// "Signal <n> caught, exiting" to the debug log and ends the process with
// status 0.
#pragma once

#include <initializer_list>

namespace Vantor {

class SignalWatcher
{
public:
    static void install(std::initializer_list<int> signalNumbers);
};

}
