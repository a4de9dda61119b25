// Interrupt and termination handling.
//
// The handler itself only writes the signal number to a pipe: taking the
// log's mutex inside a signal handler could deadlock against the thread it
// interrupted. A watcher thread reads the pipe, writes
// "Signal <n> caught, exiting" to the debug log and ends the process with
// status 0. While a quit handler is set (the event loop runs), the watcher
// asks it to close the program as the user would, so settings are stored
// and the log is closed, and ends the process itself only if that has not
// happened within a few seconds.
#pragma once

#include <functional>
#include <initializer_list>

namespace Vantor {

class SignalWatcher
{
public:
    static void install(std::initializer_list<int> signalNumbers);
    // Called on the watcher thread; must only post work to other threads.
    static void setQuitHandler(std::function<void()> handler);
};

}
