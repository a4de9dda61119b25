// Reads bytes as a whole audio file through the read-stream factory, every
// frame in the document loader's block size, as opening it in the program
// would. Shared by the fuzz targets and the test that replays their
// findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzread {

// extension picks the reader ("wav", "opus", or a media library tag such
// as "m4a"). True when the file opened and was read to its end; false
// when a reader refused it with an exception.
bool readWholeFile(const uint8_t *data, size_t size, const std::string &extension);

}
