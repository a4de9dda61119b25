/*
 * Turns generated float samples into encoded files on disk. Ogg Opus goes through one libopusenc
 * encoder per file, and chained files are made by encoding the links one by one and joining their
 * bytes. Other formats run through one libavformat loop: open the encoders, write the header, feed
 * the stream that is behind in time, flush, then write the trailer. The FFmpeg objects live in one
 * owner struct, so an exception from a failed step still releases them. Packets reach the muxer
 * through a single drain step that also converts their timestamps.
 */
#include "MediaFixtures.h"

#include "StreamTestUtil.h"

#include <opusenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace streamtest {

// Input is whole frames at sampleRate, and channels must not be zero because it divides the sample
// count. Both libopusenc objects are freed by hand, on the failure path as well as at the end.
void encodeOpus(const std::string &path, const std::vector<float> &interleaved,
                int channels, int sampleRate,
                const std::vector<std::string> &comments, int serial)
{
    OggOpusComments *c = ope_comments_create();
    for (const auto &comment : comments) {
        // Splits at the first '=', so "A=b=c" becomes tag "A" with value "b=c".
        auto eq = comment.find('=');
        if (eq == std::string::npos) {
            // A malformed comment, added as-is.
            ope_comments_add_string(c, comment.c_str());
        } else {
            ope_comments_add(c, comment.substr(0, eq).c_str(), comment.substr(eq + 1).c_str());
        }
    }
    int error = 0;
    // Mapping family 0 covers only mono and stereo; more channels need family 1, which defines the
    // surround layouts.
    OggOpusEnc *enc = ope_encoder_create_file(path.c_str(), c, sampleRate, channels,
                                              channels > 2 ? 1 : 0, &error);
    if (!enc) {
        ope_comments_destroy(c);
        throw std::runtime_error("ope_encoder_create_file failed: " + std::to_string(error));
    }
    // Has to come before the first write, because Ogg pages carry the serial number from the
    // headers on.
    ope_encoder_ctl(enc, OPE_SET_SERIALNO(serial));
    ope_encoder_ctl(enc, OPUS_SET_BITRATE(64000 * channels));
    // Counts samples per channel: 96000 floats in stereo are 48000 frames.
    int frames = int(interleaved.size() / size_t(channels));
    if (frames > 0) ope_encoder_write_float(enc, interleaved.data(), frames);
    // Pushes out the audio still buffered in the encoder; destroying it without this would cut off
    // the end.
    ope_encoder_drain(enc);
    ope_encoder_destroy(enc);
    ope_comments_destroy(c);
}

// Samples of every link are taken to be at 48000 Hz. A link is encoded to a temporary file beside
// the target, read back and appended, so the target is written once, after the last link.
void encodeChainedOpus(const std::string &path, const std::vector<OpusLink> &links)
{
    std::vector<uint8_t> all;
    int serial = 1000;
    for (const auto &link : links) {
        std::string part = path + ".link";
        // Counting up from 1000 gives neighbouring links different serials, which is how a reader
        // tells where one logical stream ends and the next begins.
        encodeOpus(part, link.interleaved, link.channels, 48000, {}, serial++);
        auto bytes = readFile(part);
        std::remove(part.c_str());
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    writeFile(path, all);
}

namespace {

// Owns what one encodeMedia call allocates. Members start as null, which the free functions
// accept, so destruction works after a failure at any stage.
struct Output {
    AVFormatContext *oc = nullptr;
    AVCodecContext *audio = nullptr;
    AVCodecContext *video = nullptr;
    AVStream *audioStream = nullptr;
    AVStream *videoStream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    ~Output() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        if (oc) {
            // avformat_free_context does not close the file, so it is closed here while oc still
            // exists.
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
};

// FFmpeg reports errors as negative values; zero and positive results are successes and pass
// through.
void check(int r, const char *what)
{
    if (r < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = { 0 };
        av_strerror(r, buf, sizeof buf);
        throw std::runtime_error(std::string(what) + ": " + buf);
    }
}

// The outer loop runs over the preferences, so their order decides and not the encoder's: one that
// lists S16 before FLTP still gets FLTP. An encoder that publishes no list gets FLTP as well. The
// result is always one of the six formats fillAudio can write.
AVSampleFormat pickFormat(const AVCodec *codec)
{
    static const AVSampleFormat preferred[] = {
        AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16P,
        AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32 };
    if (!codec->sample_fmts) return AV_SAMPLE_FMT_FLTP;
    for (AVSampleFormat want : preferred) {
        for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == want) return want;
        }
    }
    throw std::runtime_error("no usable sample format for encoder");
}

// Call after every frame sent and again after the flush. EAGAIN means the encoder wants more
// input, EOF that a flushed encoder is empty; both end the loop normally.
void drain(Output &o, AVCodecContext *ctx, AVStream *stream)
{
    for (;;) {
        int r = avcodec_receive_packet(ctx, o.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        check(r, "avcodec_receive_packet");
        // Encoder and stream may count in different units, since the muxer can change the stream's
        // time base when it writes the header. With 1/44100 and 1/1000, a timestamp of 1024
        // becomes 23.
        av_packet_rescale_ts(o.packet, ctx->time_base, stream->time_base);
        o.packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so it can be reused
        // without an unref.
        check(av_interleaved_write_frame(o.oc, o.packet), "av_interleaved_write_frame");
    }
}

// Planar formats hold one plane per channel, indexed by frame; packed ones hold everything in
// plane 0 at i * channels + c. For stereo, frame 3 of channel 1 is plane 1 index 3, or plane 0
// index 7.
void fillAudio(AVFrame *frame, const float *in, int frames, int channels)
{
    const auto fmt = AVSampleFormat(frame->format);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Clamping keeps the integer conversions in range: 1.5 becomes 1.0 and then 32767.
            float x = std::max(-1.f, std::min(1.f, in[i * channels + c]));
            switch (fmt) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float *>(frame->data[c])[i] = x; break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(frame->data[0])[i * channels + c] = x; break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t *>(frame->data[c])[i] = int16_t(std::lrint(x * 32767.f)); break;
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(frame->data[0])[i * channels + c] = int16_t(std::lrint(x * 32767.f)); break;
            // Scaled in double, because a float would round 2147483647 up to 2147483648, which
            // does not fit in int32_t.
            case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t *>(frame->data[c])[i] = int32_t(std::lrint(double(x) * 2147483647.0)); break;
            default: reinterpret_cast<int32_t *>(frame->data[0])[i * channels + c] = int32_t(std::lrint(double(x) * 2147483647.0)); break;
            }
        }
    }
}

}

MediaFormat mediaFormat(const std::string &container, const std::string &codec, int sampleRate,
                        int channels, bool video)
{
    MediaFormat m;
    m.container = container;
    m.codec = codec;
    m.sampleRate = sampleRate;
    m.channels = channels;
    m.video = video;
    return m;
}

// Built on the first call and kept for the whole run, so the reference stays valid. Extensions
// repeat ("mp3" and "m4a" appear twice) and cannot serve as unique keys.
const std::vector<NamedMediaFormat> &encodedMediaFormats()
{
    static const std::vector<NamedMediaFormat> formats {
        { "mp3", mediaFormat("mp3", "libmp3lame", 44100, 2) },
        { "m4a", mediaFormat("ipod", "aac", 44100, 2) },
        { "aac", mediaFormat("adts", "aac", 48000, 2) },
        { "wma", mediaFormat("asf", "wmav2", 44100, 2) },
        { "mp4", mediaFormat("mp4", "aac", 48000, 2, true) },
        { "m4v", mediaFormat("mp4", "aac", 44100, 2, true) },
        { "mov", mediaFormat("mov", "aac", 48000, 2, true) },
        { "avi", mediaFormat("avi", "libmp3lame", 44100, 2, true) },
        { "mp3", mediaFormat("mp2", "mp2", 48000, 2) },  // MPEG layer II in an .mp3
        { "m4a", mediaFormat("ipod", "aac", 22050, 1) },
    };
    return formats;
}

// Video is always encoded as MPEG-4, so that encoder is looked up by id and only when video is
// wanted.
bool mediaEncoderAvailable(const MediaFormat &media)
{
    if (!av_guess_format(media.container.c_str(), nullptr, nullptr)) return false;
    if (!media.codec.empty() && !avcodec_find_encoder_by_name(media.codec.c_str())) return false;
    if (media.video && !avcodec_find_encoder(AV_CODEC_ID_MPEG4)) return false;
    return true;
}

void encodeMedia(const std::string &path, const MediaFormat &media,
                 const std::vector<float> &interleaved, double videoSeconds)
{
    Output o;
    check(avformat_alloc_output_context2(&o.oc, nullptr, media.container.c_str(), path.c_str()),
          "avformat_alloc_output_context2");
    for (const auto &m : media.metadata) av_dict_set(&o.oc->metadata, m.first.c_str(), m.second.c_str(), 0);
    // Some containers, MP4 among them, keep codec headers in the file header instead of the
    // stream. The encoders must know this before they are opened.
    const bool globalHeader = o.oc->oformat->flags & AVFMT_GLOBALHEADER;

    const int audioFrames = media.channels > 0 ? int(interleaved.size() / size_t(media.channels)) : 0;
    if (!media.codec.empty()) {
        const AVCodec *codec = avcodec_find_encoder_by_name(media.codec.c_str());
        if (!codec) throw std::runtime_error("no encoder " + media.codec);
        o.audio = avcodec_alloc_context3(codec);
        o.audio->sample_fmt = pickFormat(codec);
        o.audio->sample_rate = media.sampleRate;
        av_channel_layout_default(&o.audio->ch_layout, media.channels);
        o.audio->bit_rate = 96000 * media.channels;
        // One tick per sample, so audio timestamps are plain frame counts.
        o.audio->time_base = AVRational { 1, media.sampleRate };
        if (globalHeader) o.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(o.audio, codec, nullptr), "avcodec_open2 audio");
        o.audioStream = avformat_new_stream(o.oc, nullptr);
        check(avcodec_parameters_from_context(o.audioStream->codecpar, o.audio), "parameters audio");
        o.audioStream->time_base = o.audio->time_base;
        // Without a given length the video lasts as long as the audio. A file without audio has
        // nothing to derive it from, so there the caller must pass videoSeconds to get any
        // pictures.
        if (videoSeconds <= 0.0) videoSeconds = double(audioFrames) / media.sampleRate;
    }
    if (media.video) {
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        o.video = avcodec_alloc_context3(codec);
        o.video->width = 64;
        o.video->height = 48;
        o.video->pix_fmt = AV_PIX_FMT_YUV420P;
        o.video->time_base = AVRational { 1, 10 };
        o.video->framerate = AVRational { 10, 1 };
        o.video->gop_size = 10;
        if (globalHeader) o.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(o.video, codec, nullptr), "avcodec_open2 video");
        o.videoStream = avformat_new_stream(o.oc, nullptr);
        check(avcodec_parameters_from_context(o.videoStream->codecpar, o.video), "parameters video");
        o.videoStream->time_base = o.video->time_base;
    }

    check(avio_open(&o.oc->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
    // Needs the streams with their parameters in place, and must precede the first packet.
    check(avformat_write_header(o.oc, nullptr), "avformat_write_header");
    o.frame = av_frame_alloc();
    o.packet = av_packet_alloc();

    // Ten pictures a second, rounded up: 1.25 seconds gives 13.
    const int videoFrames = media.video ? int(std::ceil(videoSeconds * 10.0)) : 0;
    int audioDone = 0, videoDone = 0;
    while ((o.audio && audioDone < audioFrames) || videoDone < videoFrames) {
        // Feed whichever stream is behind in time, so the muxer interleaves.
        double audioTime = o.audio ? double(audioDone) / media.sampleRate : 1e300;
        // A finished stream is placed infinitely late so that the other one is chosen; the loop
        // condition ensures that one of them still has work.
        if (o.audio && audioDone >= audioFrames) audioTime = 1e300;
        double videoTime = videoDone < videoFrames ? videoDone / 10.0 : 1e300;
        // Drops the previous buffers, so that av_frame_get_buffer allocates new ones; the encoder
        // may still hold references to the old.
        av_frame_unref(o.frame);
        if (audioTime <= videoTime) {
            // A frame_size of zero means the encoder takes any length, so 1024 is used.
            int size = o.audio->frame_size > 0 ? o.audio->frame_size : 1024;
            int n = std::min(size, audioFrames - audioDone);
            if (o.audio->frame_size > 0 &&
                !(o.audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
                n = size; // the last frame is padded with silence
            }
            o.frame->format = o.audio->sample_fmt;
            o.frame->sample_rate = media.sampleRate;
            av_channel_layout_copy(&o.frame->ch_layout, &o.audio->ch_layout);
            o.frame->nb_samples = n;
            check(av_frame_get_buffer(o.frame, 0), "av_frame_get_buffer");
            // Silence goes in first and the real samples over it. With 2500 frames and a size of
            // 1024, the third frame holds 452 real ones and 572 silent.
            av_samples_set_silence(o.frame->extended_data, 0, n, media.channels, o.audio->sample_fmt);
            int real = std::min(n, audioFrames - audioDone);
            fillAudio(o.frame, interleaved.data() + size_t(audioDone) * size_t(media.channels),
                      real, media.channels);
            o.frame->pts = audioDone;
            audioDone += n;
            check(avcodec_send_frame(o.audio, o.frame), "avcodec_send_frame audio");
            drain(o, o.audio, o.audioStream);
        } else {
            o.frame->format = AV_PIX_FMT_YUV420P;
            o.frame->width = 64;
            o.frame->height = 48;
            check(av_frame_get_buffer(o.frame, 0), "av_frame_get_buffer video");
            for (int p = 0; p < 3; ++p) {
                int h = p == 0 ? 48 : 24;
                // Chroma planes have half the height and stay at neutral 128. Luma steps from 16
                // to 168 and repeats every 20 pictures, so neighbouring pictures differ.
                std::memset(o.frame->data[p], p == 0 ? 16 + 8 * (videoDone % 20) : 128,
                            size_t(o.frame->linesize[p]) * size_t(h));
            }
            o.frame->pts = videoDone++;
            check(avcodec_send_frame(o.video, o.frame), "avcodec_send_frame video");
            drain(o, o.video, o.videoStream);
        }
    }
    if (o.audio) {
        // A null frame starts the flush: encoders hold frames back, and these must reach the muxer
        // before the trailer.
        check(avcodec_send_frame(o.audio, nullptr), "flush audio");
        drain(o, o.audio, o.audioStream);
    }
    if (o.video) {
        check(avcodec_send_frame(o.video, nullptr), "flush video");
        drain(o, o.video, o.videoStream);
    }
    check(av_write_trailer(o.oc), "av_write_trailer");
}

}
