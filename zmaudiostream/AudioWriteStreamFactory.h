#pragma once

#include "AudioWriteStream.h"

#include <string>
#include <vector>

namespace brindlewick {

class AudioWriteStreamFactory
{
public:
    // Encoder for path (UTF-8) by its extension: "opus" gives an Ogg Opus
    // file, anything else a 24-bit WAV file. Throws FailedToWriteFile when
    // the file cannot be created. The caller owns the stream.
    static AudioWriteStream *createWriteStream(std::string path,
                                               size_t channels,
                                               size_t sampleRate);

    // Writable extensions, sorted.
    static std::vector<std::string> getSupportedFileExtensions();
};

}
