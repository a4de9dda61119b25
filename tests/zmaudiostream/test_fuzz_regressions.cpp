// Inputs on which a reader once crashed, hung, leaked or drew a sanitizer
// report, kept under fuzz-regressions/<target>/. A file's last extension
// says what reading it must now give: "refused" (the reader throws) or
// "read" (it opens and reads to the end).
#include "ReadWholeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytesOf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}

TEST(FuzzRegressions, EachFindingIsReadAsExpected)
{
    struct Target { const char *folder, *extension; };
    const Target targets[] = { { "wav", "wav" }, { "opus", "opus" }, { "ffmpeg", "m4a" } };
    int replayed = 0;
    for (const auto &t : targets) {
        const fs::path folder = fs::path(FUZZ_REGRESSION_DIR) / t.folder;
        if (!fs::is_directory(folder)) continue;
        for (const auto &entry : fs::directory_iterator(folder)) {
            const fs::path path = entry.path();
            SCOPED_TRACE(path.string());
            const std::string outcome = path.extension().string();
            ASSERT_TRUE(outcome == ".refused" || outcome == ".read");
            const auto bytes = bytesOf(path);
            EXPECT_EQ(fuzzread::readWholeFile(bytes.data(), bytes.size(), t.extension),
                      outcome == ".read");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no findings under " << FUZZ_REGRESSION_DIR;
}
