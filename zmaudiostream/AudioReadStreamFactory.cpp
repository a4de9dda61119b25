/*
 * Picks a decoder by file extension: the extension is looked up as a tag in the registry, which
 * gives a URI, and the URI creates the stream. Both registry users call registerReadStreams()
 * before they query it.
 */
#include "AudioReadStreamFactory.h"

#include "Exceptions.h"
#include "StreamRegistration.h"

#include <cctype>

namespace brindlewick {

std::string AudioReadStreamFactory::extensionOf(const std::string &path)
{
    auto dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    // "song.FLAC" gives "flac"; "song." gives an empty string, which createReadStream() treats as
    // "wav".
    std::string extension = path.substr(dot + 1);
    for (auto &c : extension) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

AudioReadStream *AudioReadStreamFactory::createReadStream(std::string path)
{
    registerReadStreams();
    auto *registry = ReadStreamRegistry::getInstance();

    std::string extension = extensionOf(path);
    if (extension.empty()) extension = "wav";

    std::string uri;
    try {
        uri = registry->getURIFor(extension);
    } catch (const UnknownTagException &) {
        // Callers see one exception type, carrying the path, whether the lookup or the creation
        // fails.
        throw UnknownFileType(path);
    }

    AudioReadStream *stream = registry->create(uri, path);
    if (!stream) throw UnknownFileType(path);
    return stream;
}

std::vector<std::string> AudioReadStreamFactory::getSupportedFileExtensions()
{
    registerReadStreams();
    return ReadStreamRegistry::getInstance()->getTags();
}

}
