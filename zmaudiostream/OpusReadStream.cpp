/*
 * Decodes an Ogg Opus file through opusfile into interleaved 48 kHz floats. The constructor checks
 * and opens the file, reads its tags and sizes two buffers, one for decoded frames and one for the
 * same frames mapped to the channel count found at opening. getFrames() copies from the mapped
 * buffer and calls decodeMore() whenever that is used up.
 */
#include "OpusReadStream.h"

#include "ChannelMapping.h"
#include "Exceptions.h"
#include "FileCheck.h"
#include "PrintableText.h"

#include <opusfile.h>

#include <algorithm>
#include <cstring>

namespace brindlewick {

namespace {
constexpr int opusRate = 48000;
// The largest Opus packet holds 120 ms; opusfile hands out at most one
// packet's worth per call.
constexpr size_t maxPacketFrames = opusRate * 120 / 1000;
constexpr size_t maxOpusChannels = 255;
}

OpusReadStream::OpusReadStream(std::string path) :
    m_path(std::move(path))
{
    PathKind kind = pathKind(m_path);
    if (kind != PathKind::Regular) {
        m_error = "OpusReadStream: Unable to open file (not a regular file)";
        if (kind == PathKind::Special) throw InvalidFileFormat(m_path, "not a regular file");
        throw FileNotFound(m_path);
    }

    int error = 0;
    m_file = op_open_file(m_path.c_str(), &error);
    if (!m_file || error != 0) {
        // The destructor does not run when a constructor throws, so a handle must be released
        // here.
        if (m_file) op_free(m_file);
        m_file = nullptr;
        if (error == 0) error = OP_EFAULT;
        m_error = "OpusReadStream: Unable to open file (error code " +
                  std::to_string(error) + ")";
        if (error == OP_EFAULT) throw FileNotFound(m_path);
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }

    if (const OpusTags *tags = op_tags(m_file, -1)) {
        for (int i = 0; i < tags->comments; ++i) {
            const char *comment = tags->user_comments[i];
            if (!comment) continue;
            // Lengths are given separately: a comment may hold a NUL.
            std::string text(comment, size_t(std::max(0, tags->comment_lengths[i])));
            // Splits at the first '=' only, so "title=a=b" gives the title "a=b". If a key is
            // repeated, the last one wins.
            auto eq = text.find('=');
            if (eq == std::string::npos) continue;
            std::string key = text.substr(0, eq);
            // Shown as they are in titles, logs and the terminal.
            if (key == "title") m_track = printableText(text.substr(eq + 1));
            else if (key == "artist") m_artist = printableText(text.substr(eq + 1));
        }
    }

    m_channelCount = size_t(std::max(0, op_channel_count(m_file, -1)));
    // opusfile always decodes at 48 kHz, whatever rate the source had before encoding.
    m_sampleRate = opusRate;
    ogg_int64_t total = op_pcm_total(m_file, -1);
    m_estimatedFrameCount = (total > 0 && m_channelCount > 0) ? size_t(total) : 0;

    // Room for one packet of the widest link.
    size_t widest = m_channelCount;
    // A chained file may change its channel count from link to link. When it is seekable all links
    // can be inspected; otherwise later ones are unknown, so the largest count is assumed.
    if (op_seekable(m_file)) {
        for (int li = 0; li < op_link_count(m_file); ++li) {
            widest = std::max(widest, size_t(std::max(0, op_channel_count(m_file, li))));
        }
    } else {
        widest = maxOpusChannels;
    }
    m_decoded.resize(maxPacketFrames * std::max<size_t>(widest, 1));
    m_mapped.resize(maxPacketFrames * std::max<size_t>(m_channelCount, 1));
}

OpusReadStream::~OpusReadStream()
{
    if (m_file) op_free(m_file);
}

bool OpusReadStream::decodeMore()
{
    for (;;) {
        int link = -1;
        // The size passed is in floats over all channels, but the result counts frames: 960 stereo
        // frames fill 1920 floats.
        int n = op_read_float(m_file, m_decoded.data(), int(m_decoded.size()), &link);
        if (n == OP_HOLE) continue; // a gap in the data: carry on after it
        if (n == 0) return false;
        if (n < 0) {
            m_error = "OpusReadStream: Failed to read from file (error code " +
                      std::to_string(n) + ")";
            throw InvalidFileFormat(m_path, "error in decoder");
        }
        const OpusHead *head = op_head(m_file, link);
        // Uses the count of the link this packet came from, so a mono link inside a stereo stream
        // is spread to both channels by the mapping below.
        size_t h = head ? size_t(head->channel_count) : m_channelCount;
        if (size_t(n) * m_channelCount > m_mapped.size()) {
            m_mapped.resize(size_t(n) * m_channelCount);
        }
        mapChannels(m_decoded.data(), h, m_mapped.data(), m_channelCount, size_t(n));
        m_mappedFrames = size_t(n);
        m_mappedOffset = 0;
        return true;
    }
}

// Comes up short only when the file ends; a decoder error leaves as an exception from
// decodeMore().
size_t OpusReadStream::getFrames(size_t count, float *frames)
{
    if (!m_file || count == 0 || m_channelCount == 0) return 0;

    const size_t c = m_channelCount;
    size_t got = 0;
    while (got < count) {
        if (m_mappedOffset == m_mappedFrames && !decodeMore()) break;
        size_t n = std::min(count - got, m_mappedFrames - m_mappedOffset);
        std::memcpy(frames + got * c, m_mapped.data() + m_mappedOffset * c,
                    n * c * sizeof(float));
        m_mappedOffset += n;
        got += n;
    }
    return got;
}

}
