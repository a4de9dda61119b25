/*
 * Puts a byte buffer into a scratch file with the wanted extension, opens that path through the
 * stream factory and pulls blocks until one comes back short. Each extension has one scratch file,
 * kept in a static map and rewritten on every call, so the write has to finish before the path is
 * opened. A standard exception from the reader becomes a false result, whereas a scratch file
 * failure aborts the process.
 */
#include "ReadWholeFile.h"

#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/ProtectedFile.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace fuzzread {

namespace {

constexpr size_t blockFrames = 256; // the document's block size

// A file on a memory-backed file system, rewritten for every input: the
// readers open paths, and the disk would dominate the run otherwise.
class ScratchFile
{
public:
    explicit ScratchFile(const std::string &extension)
    {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string suffix = "." + extension;
        std::string pattern = std::string(dir) + "/tessaly-fuzz-XXXXXX" + suffix;
        // mkstemps replaces the X's in place, so it needs a writable, null-terminated copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        m_fd = mkstemps(name.data(), int(suffix.size()));
        if (m_fd < 0) {
            std::perror("mkstemps");
            std::abort();
        }
        m_path = name.data();
    }
    ~ScratchFile()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const std::string &path() const { return m_path; }

    void write(const uint8_t *data, size_t size)
    {
        // Without this, a 100-byte input after a 500-byte one would keep 400 stale bytes at its
        // end.
        if (ftruncate(m_fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            // The explicit offset makes the descriptor's own position irrelevant, and a partial
            // write resumes at done.
            ssize_t n = pwrite(m_fd, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
};

}

bool readWholeFile(const uint8_t *data, size_t size, const std::string &extension)
{
    static std::map<std::string, std::unique_ptr<ScratchFile>> files;
    auto &file = files[extension];
    if (!file) file = std::make_unique<ScratchFile>(extension);
    file->write(data, size);

    // Batch asks this of every media file before it reads one.
    if (extension != "wav" && extension != "opus") {
        (void)brindlewick::isProtectedAudioFile(file->path());
    }

    std::unique_ptr<brindlewick::AudioReadStream> stream;
    try {
        stream.reset(brindlewick::AudioReadStreamFactory::createReadStream(file->path()));
        if (!stream || stream->getChannelCount() == 0) return false;
        (void)stream->getTrackName();
        (void)stream->getArtistName();
        std::vector<float> block(blockFrames * stream->getChannelCount());
        // The samples are discarded; a stream of exactly 512 frames takes a third call, returning
        // 0, to end.
        while (stream->getInterleavedFrames(blockFrames, block.data()) == blockFrames) {
        }
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

}
