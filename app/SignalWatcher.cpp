/*
 * Turns a signal into a process exit on an ordinary thread. install() opens a pipe, starts a
 * detached thread that blocks on it, and only then registers the handler, so no signal finds the
 * pipe unopened. The first byte read decides the exit.
 */
#include "SignalWatcher.h"

#include "Debug.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace Vantor {

namespace {
int g_pipe[2] = {-1, -1};
std::mutex g_handlerMutex;
std::function<void()> g_quitHandler;

extern "C" void onSignal(int sig)
{
    const unsigned char b = static_cast<unsigned char>(sig);
    // write() is async-signal-safe; if the pipe is full a signal is already
    // on its way to the watcher.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
}

void watch()
{
    unsigned char b = 0;
    for (;;) {
        // A result of -1, as from an interrupted read, goes round again.
        const ssize_t n = ::read(g_pipe[0], &b, 1);
        if (n == 1) break;
        if (n == 0) return;
    }
    try {
        Debug::log() << "Signal " << int(b) << " caught, exiting" << endl;
    } catch (...) {
    }
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerMutex);
        // Copied so that the handler runs without the mutex held.
        handler = g_quitHandler;
    }
    if (handler) {
        handler();
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    // Skips static destructors and atexit functions, which could clash with threads still running.
    std::_Exit(0);
}
}

void SignalWatcher::setQuitHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(g_handlerMutex);
    g_quitHandler = std::move(handler);
}

void SignalWatcher::install(std::initializer_list<int> signalNumbers)
{
    // A second call stops here, so its signal numbers are not added.
    if (g_pipe[0] >= 0) return;
    if (::pipe(g_pipe) != 0) return;
    std::thread(watch).detach();
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : signalNumbers) ::sigaction(s, &sa, nullptr);
}

}
