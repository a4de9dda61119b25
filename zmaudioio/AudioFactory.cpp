/*
 * Creates device objects, lists playback devices and carries log text, with PortAudioIO as the one
 * implementation behind it. createCallbackPlayTarget goes through createCallbackIO with no record
 * target, which selects playback mode. A device object opens its stream inside its constructor, so
 * success is judged afterwards, and a failed object is deleted once its error text has been taken.
 */
#include "AudioFactory.h"

#include "PortAudioIO.h"

#include <iostream>
#include <mutex>
#include <stdexcept>

namespace brindlewick {

namespace {

// A function-local static is built on first use, and thread-safely, so log() works even while
// other static objects are still being constructed.
std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}

AudioFactory::LogCallback *s_logCallback = nullptr; // guarded by logMutex()

}

std::vector<std::string> AudioFactory::getImplementationNames()
{
    return { "port" };
}

std::string AudioFactory::getImplementationDescription(const std::string &implementation)
{
    if (implementation == "") return "(auto)";
    if (implementation == "jack") return "JACK Audio Connection Kit";
    if (implementation == "pulse") return "PulseAudio Server";
    if (implementation == "port") return "PortAudio Driver";
    return "(unknown)";
}

std::vector<std::string> AudioFactory::getPlaybackDeviceNames(const std::string &implementation)
{
    if (implementation == "port") {
        return PortAudioIO::getPlaybackDeviceNames();
    }
    return {};
}

SystemPlaybackTarget *AudioFactory::createCallbackPlayTarget(ApplicationPlaybackSource *source,
                                                             const Preference &preference,
                                                             std::string &errorString)
{
    if (!source) {
        throw std::logic_error("ApplicationPlaybackSource must be provided");
    }
    SystemAudioIO *io = createCallbackIO(nullptr, source, preference, errorString);
    return io; // the playback part of it
}

SystemAudioIO *AudioFactory::createCallbackIO(ApplicationRecordTarget *target,
                                              ApplicationPlaybackSource *source,
                                              const Preference &preference,
                                              std::string &errorString)
{
    if (preference.implementation == "" || preference.implementation == "port") {
        PortAudioIO::Mode mode = PortAudioIO::Mode::Duplex;
        // The missing side decides the mode: a null target gives Playback, a null source Record,
        // and both present Duplex.
        if (!target) mode = PortAudioIO::Mode::Playback;
        else if (!source) mode = PortAudioIO::Mode::Record;
        auto *io = new PortAudioIO(mode, target, source,
                                   preference.recordDevice, preference.playbackDevice);
        if (io->isRecordSourceOK() && io->isTargetOK()) {
            return io;
        }
        std::cerr << "WARNING: AudioFactory::createCallbackIO: Failed to open PortAudio I/O"
                  << std::endl;
        // The text must be fetched before the object that holds it is deleted.
        errorString = io->getStartupErrorText();
        delete io;
    } else {
        errorString = "Requested audio driver is not compiled in";
    }
    std::cerr << "WARNING: AudioFactory::createIO: No suitable implementation available"
              << std::endl;
    return nullptr;
}

void AudioFactory::setLogCallback(LogCallback *callback)
{
    std::lock_guard<std::mutex> guard(logMutex());
    s_logCallback = callback;
}

void AudioFactory::log(const std::string &text)
{
    std::lock_guard<std::mutex> guard(logMutex());
    if (s_logCallback) {
        // The callback runs with the mutex held, which keeps messages from overlapping and means
        // the old callback is idle once setLogCallback returns. A callback must therefore not call
        // log() or setLogCallback() itself, as the mutex is not recursive.
        s_logCallback->log(text);
    } else {
        std::cerr << text << '\n' << std::flush;
    }
}

}
