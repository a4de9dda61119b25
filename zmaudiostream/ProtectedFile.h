// Recognising audio files whose stream is encrypted by a rights-management
// scheme: the container opens, but no decoder can make sound of it. Callers
// count such files apart from failures instead of trying to decode them.
#pragma once

#include <string>
#include <vector>

namespace brindlewick {

// True when the file's container says its audio is encrypted: an MP4
// sample entry of an encrypted kind ('drms', 'drmi', 'enca', ...), an MP4
// stream with encryption data, or an ASF file with a content protection
// object. False for clear audio and for anything that cannot be opened.
// Reads only the container's header; safe on any thread.
bool isProtectedAudioFile(const std::string &path);

// Extensions used only for protected audio ("m4p"): no reader is
// registered for them, so they are worth checking although no file of
// them can be read.
const std::vector<std::string> &getProtectedOnlyFileExtensions();

}
