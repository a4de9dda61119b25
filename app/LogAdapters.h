// Routes the messages of the time-stretch library and of the audio device
// layer into the debug log.
#pragma once

#include "tessaly/TessalyStretcher.h"
#include "zmaudioio/AudioFactory.h"

namespace Vantor {

class AFLogCallback : public brindlewick::AudioFactory::LogCallback
{
public:
    void log(std::string text) const override;
};

class TessalyLogCallback : public Tessaly::TessalyStretcher::Logger
{
public:
    void log(const char *message) override;
    void log(const char *message, double value) override;
    void log(const char *message, double firstValue, double secondValue) override;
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
