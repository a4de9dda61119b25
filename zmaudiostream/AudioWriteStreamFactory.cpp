/*
 * Chooses an encoder by looking the path's extension up in the write-stream registry and has that
 * registry construct the stream. Both functions run the registration first, because the URI lookup
 * and the tag list read what it put there.
 */
#include "AudioWriteStreamFactory.h"

#include "AudioReadStreamFactory.h"
#include "Exceptions.h"
#include "StreamRegistration.h"

namespace brindlewick {

AudioWriteStream *AudioWriteStreamFactory::createWriteStream(std::string path,
                                                             size_t channels,
                                                             size_t sampleRate)
{
    registerWriteStreams();
    auto *registry = WriteStreamRegistry::getInstance();

    // Saving always produces a file: anything but a known extension is
    // written as WAV.
    std::string uri;
    try {
        uri = registry->getURIFor(AudioReadStreamFactory::extensionOf(path));
    } catch (const UnknownTagException &) {
        uri = registry->getURIFor("wav");
    }

    AudioWriteStream *stream =
        registry->create(uri, AudioWriteStream::Target(path, channels, sampleRate));
    // A null result becomes an exception here, so callers never receive a null pointer.
    if (!stream) throw FailedToWriteFile(path);
    return stream;
}

std::vector<std::string> AudioWriteStreamFactory::getSupportedFileExtensions()
{
    registerWriteStreams();
    return WriteStreamRegistry::getInstance()->getTags();
}

}
