#pragma once

#include "AudioReadStream.h"

#include <string>
#include <vector>

namespace brindlewick {

class AudioReadStreamFactory
{
public:
    // Decoder for path (UTF-8), chosen by its extension: the characters
    // after the last "." of the whole path, lower-cased; none means "wav".
    // Throws UnknownFileType for an extension nobody reads, and passes on
    // whatever the stream's constructor throws. The caller owns the stream.
    static AudioReadStream *createReadStream(std::string path);

    // Readable extensions, sorted.
    static std::vector<std::string> getSupportedFileExtensions();

    // The extension as createReadStream sees it.
    static std::string extensionOf(const std::string &path);
};

}
