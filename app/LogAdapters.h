// Routes the messages of the time-stretch library and of the audio device
// layer into the debug log.
#pragma once

#include "RingBuffer.h"

#include "tessaly/TessalyStretcher.h"
#include "zmaudioio/AudioFactory.h"

#include <atomic>
#include <thread>

namespace Vantor {

class AFLogCallback : public brindlewick::AudioFactory::LogCallback
{
public:
    void log(std::string text) const override;
};

class TessalyLogCallback : public Tessaly::TessalyStretcher::Logger
{
public:
    // With deferOtherThreads, a message from any thread but the creating
    // one (the audio callback's stretcher) is queued without waiting or
    // allocating, and written by the next flush() or log call on the
    // creating thread; a message that finds the queue busy or full is
    // counted and dropped. Otherwise every message is written at once.
    explicit TessalyLogCallback(bool deferOtherThreads = false);
    ~TessalyLogCallback() override;

    void log(const char *message) override;
    void log(const char *message, double value) override;
    void log(const char *message, double firstValue, double secondValue) override;

    // Creating thread only.
    void flush();

    TessalyLogCallback(const TessalyLogCallback &) = delete;
    TessalyLogCallback &operator=(const TessalyLogCallback &) = delete;

private:
    struct Entry {
        char message[112];
        double a;
        double b;
        int values;
    };
    void write(const Entry &e);
    void deliver(const char *message, int values, double a, double b);

    const bool m_defer;
    const std::thread::id m_owner;
    Korrin::RingBuffer<Entry> m_queue;
    std::atomic_flag m_writing = ATOMIC_FLAG_INIT;
    std::atomic<int> m_dropped{0};
};

// Tells the program when the set of sound devices or a default device
// changes. This platform offers no such notice: the monitor only records
// the functions it was given.
class AudioDeviceMonitor
{
public:
    using Callback = void (*)(void *context);

    static void registerCallback(Callback listChanged, Callback defaultInputChanged,
                                 Callback defaultOutputChanged, void *context);

    // The functions last registered (for tests).
    struct Registration {
        Callback listChanged = nullptr;
        Callback defaultInputChanged = nullptr;
        Callback defaultOutputChanged = nullptr;
        void *context = nullptr;
    };
    static Registration getRegistration();
};

}
