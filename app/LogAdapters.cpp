/*
 * Turns callbacks from the audio libraries into lines of the debug log. Each stretcher message,
 * with no, one or two values, becomes a fixed-size Entry; it is written at once on the creating
 * thread or without deferral, and otherwise waits in a queue. That queue is emptied by flush(),
 * before the creating thread's next message and on destruction. The device monitor keeps one
 * mutex-guarded registration, replaced as a whole.
 */
#include "LogAdapters.h"

#include "Debug.h"

#include <cstring>
#include <mutex>

namespace Vantor {

void AFLogCallback::log(std::string text) const
{
    Debug::log() << QString::fromStdString(text) << endl;
}

TessalyLogCallback::TessalyLogCallback(bool deferOtherThreads) :
    m_defer(deferOtherThreads),
    m_owner(std::this_thread::get_id()),
    m_queue(deferOtherThreads ? 256 : 0)
{
}

TessalyLogCallback::~TessalyLogCallback()
{
    if (m_defer) flush();
}

void TessalyLogCallback::log(const char *message)
{
    deliver(message, 0, 0.0, 0.0);
}

void TessalyLogCallback::log(const char *message, double value)
{
    deliver(message, 1, value, 0.0);
}

void TessalyLogCallback::log(const char *message, double firstValue, double secondValue)
{
    deliver(message, 2, firstValue, secondValue);
}

void TessalyLogCallback::deliver(const char *message, int values, double a, double b)
{
    Entry e;
    // Copied into the entry because a queued message is written later, when the caller's text may
    // be gone. strncpy adds no terminator to a text that fills the space, so the next line does:
    // at most 111 characters survive.
    std::strncpy(e.message, message ? message : "", sizeof(e.message) - 1);
    e.message[sizeof(e.message) - 1] = '\0';
    e.a = a;
    e.b = b;
    e.values = values;

    if (!m_defer || std::this_thread::get_id() == m_owner) {
        if (m_defer) flush(); // keep the order of what was queued before
        write(e);
        return;
    }
    // Several threads may log at once: one writes, the others drop rather
    // than wait.
    if (m_writing.test_and_set(std::memory_order_acquire)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_queue.writeSpace() > 0) {
        m_queue.write(&e, 1);
    } else {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
    m_writing.clear(std::memory_order_release);
}

void TessalyLogCallback::flush()
{
    while (m_queue.readSpace() > 0) write(m_queue.readOne());
    // Taking the count and zeroing it in one step means a drop that happens meanwhile is reported
    // by the next flush instead of being lost.
    const int dropped = m_dropped.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        Debug::log() << "Tessaly: (" << dropped << " messages from the audio thread dropped)" << endl;
    }
}

void TessalyLogCallback::write(const Entry &e)
{
    switch (e.values) {
    case 0:
        Debug::log() << "Tessaly: " << e.message << endl;
        break;
    case 1:
        Debug::log() << "Tessaly: " << e.message << ": " << e.a << endl;
        break;
    default:
        Debug::log() << "Tessaly: " << e.message << ": (" << e.a << ", " << e.b << ")" << endl;
        break;
    }
}

namespace {
std::mutex g_monitorMutex;
AudioDeviceMonitor::Registration g_registration;
}

void AudioDeviceMonitor::registerCallback(Callback listChanged, Callback defaultInputChanged,
                                          Callback defaultOutputChanged, void *context)
{
    Debug::log() << "AudioDeviceMonitor::registerCallback: Null monitor" << endl;
    std::lock_guard<std::mutex> guard(g_monitorMutex);
    g_registration = { listChanged, defaultInputChanged, defaultOutputChanged, context };
}

AudioDeviceMonitor::Registration AudioDeviceMonitor::getRegistration()
{
    std::lock_guard<std::mutex> guard(g_monitorMutex);
    return g_registration;
}

}
