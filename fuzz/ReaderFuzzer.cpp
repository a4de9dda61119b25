// One fuzz target per reader; FUZZ_EXTENSION names the file type, so the
// factory picks the reader as it would for a file of that name.
#include "ReadWholeFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzread::readWholeFile(data, size, FUZZ_EXTENSION);
    return 0;
}
