/*
 * Decodes the first audio stream of a file with FFmpeg and delivers it as interleaved floats at a
 * rate and channel count fixed when the file is opened. The constructor opens the container, picks
 * the stream, opens its decoder and reads the tags. After that getFrames() copies out of a pending
 * buffer and calls decodeMore() when it is empty; that feeds packets to the decoder and passes
 * each decoded frame to convert(), which refills the buffer. Errors go through fail(), which
 * records a text and throws.
 */
#include "FFmpegReadStream.h"

#include "Exceptions.h"
#include "FFmpegLibraries.h"
#include "FileCheck.h"
#include "PrintableText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace brindlewick {

namespace {

// Containers this decoder is registered for. Probing goes by content, so
// without this list a file named .mp3 could reach any of the library's
// hundreds of demuxers.
const char *const allowedFormats = "mp3,aac,asf,avi,mov,mp4,m4a,3gp,3g2,mj2,wav";

// Limits what a file may claim, since buffers are sized as frames times channels.
constexpr int maxChannels = 256;

std::string errorText(const ffmpeg::Api &ff, int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = { 0 };
    ff.av_strerror(code, buf, sizeof buf);
    return buf;
}

// A missing key gives an empty string, which the constructor takes as the cue to look in the
// stream's own tags.
std::string metadataValue(const ffmpeg::Api &ff, const AVDictionary *dict, const char *key)
{
    const AVDictionaryEntry *e = ff.av_dict_get(dict, key, nullptr, 0);
    // Shown as it is in titles, logs and the terminal.
    return e && e->value ? printableText(e->value) : std::string();
}

}

// Owns every FFmpeg object of the stream. Frames from pendingOffset up to pendingFrames are still
// to be delivered; when the two are equal, more must be decoded.
struct FFmpegReadStream::D {
    // Null when the libraries could not be loaded; then nothing below
    // was ever made.
    const ffmpeg::Api *api = ffmpeg::api();
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int streamIndex = -1;

    // Fixed by the constructor. Every converter, including one rebuilt part way through, targets
    // this layout and outRate, so callers see one format throughout.
    AVChannelLayout outLayout {};
    int outRate = 0;
    // What the converter was set up for; decoded frames may change it.
    AVChannelLayout inLayout {};
    int inRate = 0;
    int inFormat = -1;

    // May be larger than pendingFrames needs, because it is sized for the most the converter could
    // produce; its size() is not a measure of valid data.
    std::vector<float> pending;   // converted frames not yet delivered
    size_t pendingFrames = 0;
    size_t pendingOffset = 0;
    bool finished = false;

    // Also runs when the stream's constructor throws, because m_d is complete by then. The free
    // functions accept pointers that are still null, so a partly opened stream needs no special
    // handling.
    ~D() {
        if (!api) return;
        const ffmpeg::Api &ff = *api;
        ff.swr_free(&swr);
        ff.av_frame_free(&frame);
        ff.av_packet_free(&packet);
        ff.avcodec_free_context(&codec);
        ff.avformat_close_input(&format);
        ff.av_channel_layout_uninit(&outLayout);
        ff.av_channel_layout_uninit(&inLayout);
    }
};

FFmpegReadStream::FFmpegReadStream(std::string path) :
    m_path(std::move(path)),
    m_d(std::make_unique<D>())
{
    if (!m_d->api) {
        fail("FFmpegReadStream: FFmpeg's libraries could not be loaded: " + ffmpeg::loadError(),
             "FFmpeg open file", 0);
    }
    const ffmpeg::Api &ff = *m_d->api;

    if (pathKind(m_path) != PathKind::Regular) {
        fail("FFmpegReadStream: Failed to open file: not a regular file", "FFmpeg open file", 0);
    }

    // avformat_open_input takes the entries it uses and leaves the rest in the dictionary, so it
    // has to be freed afterwards whether or not the open succeeded.
    AVDictionary *options = nullptr;
    ff.av_dict_set(&options, "format_whitelist", allowedFormats, 0);
    // Only local files: a path must not be read as a network or
    // concatenation request.
    ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Without the prefix, a name such as "a:b.mp3" could have the part before its colon read as a
    // protocol.
    const std::string url = "file:" + m_path;
    int r = ff.avformat_open_input(&m_d->format, url.c_str(), nullptr, &options);
    ff.av_dict_free(&options);
    // A failed open frees the context and resets the pointer to null, so the destructor has
    // nothing left to close.
    if (r < 0) fail("FFmpegReadStream: Failed to open file", "FFmpeg open file", r);

    r = ff.avformat_find_stream_info(m_d->format, nullptr);
    if (r < 0) {
        fail("FFmpegReadStream: Failed to read stream information",
             "FFmpeg read stream information", r);
    }

    // Takes the first audio stream and marks all others as discarded, so the demuxer can skip the
    // video of a film instead of returning its packets.
    AVStream *stream = nullptr;
    for (unsigned i = 0; i < m_d->format->nb_streams; ++i) {
        AVStream *s = m_d->format->streams[i];
        if (!stream && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream = s;
            m_d->streamIndex = int(i);
        } else {
            s->discard = AVDISCARD_ALL;
        }
    }
    if (!stream) {
        fail("FFmpegReadStream: Failed to select first audio stream: the file has none",
             "FFmpeg select stream", 0);
    }

    const AVCodec *decoder = ff.avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        fail("FFmpegReadStream: No decoder for the audio stream's format",
             "FFmpeg open decoder", 0);
    }
    m_d->codec = ff.avcodec_alloc_context3(decoder);
    if (!m_d->codec) fail("FFmpegReadStream: Out of memory", "FFmpeg open decoder", 0);
    r = ff.avcodec_parameters_to_context(m_d->codec, stream->codecpar);
    if (r >= 0) {
        // The codec parameters do not include the time base, so it is set separately, before the
        // decoder is opened.
        m_d->codec->pkt_timebase = stream->time_base;
        // Report damaged data as an error instead of concealing it with
        // whatever the decoder can make of it.
        m_d->codec->err_recognition |= AV_EF_EXPLODE;
        r = ff.avcodec_open2(m_d->codec, decoder, nullptr);
    }
    if (r < 0) fail("FFmpegReadStream: Failed to open decoder", "FFmpeg open decoder", r);

    const int channels = m_d->codec->ch_layout.nb_channels;
    const int rate = m_d->codec->sample_rate;
    if (channels <= 0 || channels > maxChannels || rate <= 0) {
        fail("FFmpegReadStream: File format could not be converted to PCM stream",
             "FFmpeg media type selection", 0);
    }
    // An unspecified order means only the number of channels is known. The converter needs a real
    // layout, so the default for that number is used, stereo for two channels.
    if (m_d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        ff.av_channel_layout_default(&m_d->outLayout, channels);
    } else if (ff.av_channel_layout_copy(&m_d->outLayout, &m_d->codec->ch_layout) < 0) {
        fail("FFmpegReadStream: File format could not be converted to PCM stream",
             "FFmpeg media type selection", 0);
    }
    m_d->outRate = rate;

    m_d->packet = ff.av_packet_alloc();
    m_d->frame = ff.av_frame_alloc();
    if (!m_d->packet || !m_d->frame) {
        fail("FFmpegReadStream: Out of memory", "FFmpeg media type selection", 0);
    }

    m_channelCount = size_t(channels);
    m_sampleRate = size_t(rate);

    double seconds = 0.0;
    // The stream's duration counts in its own time base, the container's in AV_TIME_BASE units.
    // With a time base of 1/1000, a duration of 2500 is 2.5 s, which at 44100 Hz gives an estimate
    // of 110250 frames.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        seconds = double(stream->duration) * av_q2d(stream->time_base);
    } else if (m_d->format->duration != AV_NOPTS_VALUE && m_d->format->duration > 0) {
        seconds = double(m_d->format->duration) / AV_TIME_BASE;
    }
    // A damaged header may claim anything; a week is beyond any recording.
    if (std::isfinite(seconds) && seconds > 0.0 && seconds < 7 * 24 * 3600.0) {
        m_estimatedFrameCount = size_t(std::llround(seconds * rate));
    }

    // Container tags take precedence; the audio stream's tags are consulted only where the
    // container has none.
    m_track = metadataValue(ff, m_d->format->metadata, "title");
    if (m_track.empty()) m_track = metadataValue(ff, stream->metadata, "title");
    m_artist = metadataValue(ff, m_d->format->metadata, "artist");
    if (m_artist.empty()) m_artist = metadataValue(ff, stream->metadata, "artist");
}

FFmpegReadStream::~FFmpegReadStream() = default;

// Sets m_error before throwing, as the exception carries only the path and operation. A code of 0
// means there is no FFmpeg error to describe; only negative codes add its text.
void FFmpegReadStream::fail(const std::string &message, const std::string &operation,
                            int code)
{
    m_error = message;
    if (code < 0 && m_d->api) m_error += " (" + errorText(*m_d->api, code) + ")";
    throw FileOperationFailed(m_path, operation);
}

// Turns the decoded frame in d.frame into interleaved floats in d.pending, replacing what was
// there. It must therefore be called only when the pending frames have been used up, as
// decodeMore() is. It also releases the frame's data.
void FFmpegReadStream::convert()
{
    D &d = *m_d;
    const ffmpeg::Api &ff = *d.api;
    AVFrame *f = d.frame;

    AVChannelLayout layout {};
    // A frame may lack a usable layout. Its own channel count is used if it has one, otherwise the
    // output's, and the default layout for that count is assumed.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0) {
        int n = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels
                                             : d.outLayout.nb_channels;
        ff.av_channel_layout_default(&layout, n);
    } else {
        ff.av_channel_layout_copy(&layout, &f->ch_layout);
    }

    int rate = f->sample_rate > 0 ? f->sample_rate : d.outRate;
    if (!d.swr || d.inFormat != f->format || d.inRate != rate ||
        ff.av_channel_layout_compare(&d.inLayout, &layout) != 0) {
        // A stream may change its layout or rate part way (chained MP3,
        // broadcast AAC); convert whatever arrives to the stream's own.
        ff.swr_free(&d.swr);
        int r = ff.swr_alloc_set_opts2(&d.swr, &d.outLayout, AV_SAMPLE_FMT_FLT, d.outRate,
                                    &layout, AVSampleFormat(f->format), rate, 0, nullptr);
        if (r >= 0) r = ff.swr_init(d.swr);
        if (r < 0) {
            ff.av_channel_layout_uninit(&layout);
            fail("FFmpegReadStream: Failed to convert decoded audio",
                 "Read from audio file", r);
        }
        ff.av_channel_layout_uninit(&d.inLayout);
        ff.av_channel_layout_copy(&d.inLayout, &layout);
        d.inRate = rate;
        d.inFormat = f->format;
    }
    ff.av_channel_layout_uninit(&layout);

    // An upper bound that includes samples the converter still holds from earlier frames, so the
    // output buffer cannot be too small.
    int room = ff.swr_get_out_samples(d.swr, f->nb_samples);
    if (room < 0) fail("FFmpegReadStream: Failed to convert decoded audio", "Read from audio file", room);
    d.pending.resize(size_t(std::max(room, 1)) * m_channelCount);
    uint8_t *out = reinterpret_cast<uint8_t *>(d.pending.data());
    // extended_data is used instead of data because planar audio with more channels than data has
    // entries keeps its remaining pointers only there. The result may be 0 while a rate conversion
    // is still filling up.
    int n = ff.swr_convert(d.swr, &out, room,
                        const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
    // Released before the result is checked, so the frame is freed on failure too.
    ff.av_frame_unref(f);
    if (n < 0) fail("FFmpegReadStream: Failed to convert decoded audio", "Read from audio file", n);
    d.pendingFrames = size_t(n);
    d.pendingOffset = 0;
}

// Refills the pending buffer and returns true once it holds at least one frame; false means the
// end of the stream. Each round first asks the decoder for a frame and supplies a packet only when
// it asks for input, since one packet may yield several frames or none.
bool FFmpegReadStream::decodeMore()
{
    D &d = *m_d;
    const ffmpeg::Api &ff = *d.api;
    while (!d.finished) {
        int r = ff.avcodec_receive_frame(d.codec, d.frame);
        if (r == 0) {
            convert();
            if (d.pendingFrames > 0) return true;
            // The converter kept all the input for itself, so another frame is needed before
            // anything can be delivered.
            continue;
        }
        if (r == AVERROR_EOF) {
            d.finished = true;
            // A rate conversion holds back a few frames until flushed.
            if (d.swr && ff.swr_get_delay(d.swr, d.outRate) > 0) {
                int room = int(ff.swr_get_delay(d.swr, d.outRate)) + 32;
                d.pending.resize(size_t(room) * m_channelCount);
                uint8_t *out = reinterpret_cast<uint8_t *>(d.pending.data());
                // Null input tells the converter to hand out what it has held back. With finished
                // already set, this happens once.
                int n = ff.swr_convert(d.swr, &out, room, nullptr, 0);
                d.pendingFrames = size_t(std::max(n, 0));
                d.pendingOffset = 0;
                return d.pendingFrames > 0;
            }
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            fail("FFmpegReadStream: Failed to decode audio", "Read from audio file", r);
        }

        // The decoder wants more input.
        for (;;) {
            r = ff.av_read_frame(d.format, d.packet);
            if (r == AVERROR_EOF) {
                // A null packet marks the end of input. The outer loop then collects the frames
                // the decoder still holds until it reports AVERROR_EOF.
                ff.avcodec_send_packet(d.codec, nullptr); // drain the decoder
                break;
            }
            if (r < 0) {
                fail("FFmpegReadStream: Failed to read sample from stream",
                     "Read from audio file", r);
            }
            if (d.packet->stream_index != d.streamIndex) {
                ff.av_packet_unref(d.packet);
                continue;
            }
            r = ff.avcodec_send_packet(d.codec, d.packet);
            ff.av_packet_unref(d.packet);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                fail("FFmpegReadStream: Failed to decode audio", "Read from audio file", r);
            }
            break;
        }
    }
    return false;
}

// Returns fewer frames than asked for only at the end of the stream, because it keeps decoding
// until the request is met.
size_t FFmpegReadStream::getFrames(size_t count, float *frames)
{
    if (count == 0 || m_channelCount == 0) return 0;

    D &d = *m_d;
    const size_t c = m_channelCount;
    size_t got = 0;
    while (got < count) {
        if (d.pendingOffset == d.pendingFrames && !decodeMore()) break;
        size_t n = std::min(count - got, d.pendingFrames - d.pendingOffset);
        // Offsets count frames and are scaled by the channel count: with 2 channels and 100 frames
        // already copied, writing resumes at float 200.
        std::memcpy(frames + got * c, d.pending.data() + d.pendingOffset * c,
                    n * c * sizeof(float));
        d.pendingOffset += n;
        got += n;
    }
    return got;
}

}
