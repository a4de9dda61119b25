// Names the device implementations, lists their devices, creates device
// objects and routes the device library's log messages.
#pragma once

#include <string>
#include <vector>

namespace brindlewick {

class ApplicationPlaybackSource;
class ApplicationRecordTarget;
class SystemAudioIO;
class SystemPlaybackTarget;

class AudioFactory
{
public:
    // Empty names mean "default".
    struct Preference {
        std::string implementation;
        std::string recordDevice;
        std::string playbackDevice;
    };

    class LogCallback
    {
    public:
        virtual ~LogCallback() = default;
        virtual void log(std::string text) const = 0;
    };

    static std::vector<std::string> getImplementationNames();
    static std::string getImplementationDescription(const std::string &implementation);

    // Names of the devices that can play, in the implementation's order.
    static std::vector<std::string> getPlaybackDeviceNames(const std::string &implementation);

    // Returns the playback part of a new playback-only device object, owned
    // by the caller, or null with the reason in errorString. A null source
    // is a programming error (std::logic_error).
    static SystemPlaybackTarget *createCallbackPlayTarget(ApplicationPlaybackSource *source,
                                                          const Preference &preference,
                                                          std::string &errorString);

    // Either side may be null; returns null with the reason in errorString.
    static SystemAudioIO *createCallbackIO(ApplicationRecordTarget *target,
                                           ApplicationPlaybackSource *source,
                                           const Preference &preference,
                                           std::string &errorString);

    // The callback is not owned; null sends messages to standard error.
    static void setLogCallback(LogCallback *callback);

    // Any thread. One message per call; calls never overlap.
    static void log(const std::string &text);
};

}
