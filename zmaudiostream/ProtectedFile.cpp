#include "ProtectedFile.h"

#include "FFmpegLibraries.h"
#include "FileCheck.h"

namespace brindlewick {

namespace {

// Only the containers that carry rights-managed audio: anything else is
// not worth probing and must not reach other demuxers by its content.
const char *const protectableFormats = "mov,mp4,m4a,3gp,3g2,mj2,asf";

constexpr uint32_t tag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 |
           uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

bool isEncryptedSampleEntry(uint32_t codecTag)
{
    switch (codecTag) {
    case tag('d', 'r', 'm', 's'): // FairPlay audio
    case tag('d', 'r', 'm', 'i'): // FairPlay video
    case tag('e', 'n', 'c', 'a'): // common encryption, audio
    case tag('e', 'n', 'c', 'v'):
    case tag('p', '6', '0', '8'): // FairPlay, later kind
        return true;
    default:
        return false;
    }
}

bool hasEncryptionSideData(const ffmpeg::Api &ff, const AVStream *stream)
{
#if BRINDLEWICK_FFMPEG_SIDE_DATA_IN_PARAMETERS
    return ff.av_packet_side_data_get(stream->codecpar->coded_side_data,
                                      stream->codecpar->nb_coded_side_data,
                                      AV_PKT_DATA_ENCRYPTION_INIT_INFO) != nullptr;
#else
    return ff.av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr;
#endif
}

}

bool isProtectedAudioFile(const std::string &path)
{
    if (pathKind(path) != PathKind::Regular) return false;
    // Without the libraries nothing can be opened, protected or not.
    const ffmpeg::Api *api = ffmpeg::api();
    if (!api) return false;
    const ffmpeg::Api &ff = *api;

    AVDictionary *options = nullptr;
    ff.av_dict_set(&options, "format_whitelist", protectableFormats, 0);
    ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext *format = nullptr;
    const std::string url = "file:" + path;
    const int r = ff.avformat_open_input(&format, url.c_str(), nullptr, &options);
    ff.av_dict_free(&options);
    if (r < 0) return false;

    // The ASF reader keeps the protection object's fields as metadata.
    bool protectedAudio = ff.av_dict_get(format->metadata, "ASF_Protection_Type", nullptr, 0) != nullptr;
    for (unsigned i = 0; i < format->nb_streams && !protectedAudio; ++i) {
        const AVStream *s = format->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        protectedAudio = isEncryptedSampleEntry(s->codecpar->codec_tag) || hasEncryptionSideData(ff, s);
    }
    ff.avformat_close_input(&format);
    return protectedAudio;
}

const std::vector<std::string> &getProtectedOnlyFileExtensions()
{
    static const std::vector<std::string> extensions { "m4p" };
    return extensions;
}

}
