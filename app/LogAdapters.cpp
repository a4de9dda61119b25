#include "LogAdapters.h"

#include "Debug.h"

#include <mutex>

namespace Vantor {

void AFLogCallback::log(std::string text) const
{
    Debug::log() << QString::fromStdString(text) << endl;
}

void TessalyLogCallback::log(const char *message)
{
    Debug::log() << "Tessaly: " << message << endl;
}

void TessalyLogCallback::log(const char *message, double value)
{
    Debug::log() << "Tessaly: " << message << ": " << value << endl;
}

void TessalyLogCallback::log(const char *message, double firstValue, double secondValue)
{
    Debug::log() << "Tessaly: " << message << ": (" << firstValue << ", " << secondValue << ")" << endl;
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
