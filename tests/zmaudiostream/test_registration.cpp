// This executable references nothing but the two factories. If the
// linker dropped a stream's object file, its extensions would be missing.
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <gtest/gtest.h>

using namespace brindlewick;

TEST(StreamRegistration, EveryReadTagIsRegisteredInSortedOrder)
{
    const std::vector<std::string> expected {
        "aac", "avi", "m4a", "m4v", "mov", "mp3", "mp4", "opus", "wav", "wma" };
    EXPECT_EQ(AudioReadStreamFactory::getSupportedFileExtensions(), expected);
}

TEST(StreamRegistration, EveryWriteTagIsRegistered)
{
    const std::vector<std::string> expected { "opus", "wav" };
    EXPECT_EQ(AudioWriteStreamFactory::getSupportedFileExtensions(), expected);
}
