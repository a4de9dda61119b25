// FFmpeg's libraries, loaded when a file first needs them rather than
// when the program starts: with every codec they bring in, loading them
// takes longer than stretching a short WAV file does.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <string>

namespace brindlewick {
namespace ffmpeg {

// Every function of the libraries the decoder and the protection check
// call, with the library that has it.
#define BRINDLEWICK_FFMPEG_FUNCTIONS(X)          \
    X(avutil, av_channel_layout_compare)         \
    X(avutil, av_channel_layout_copy)            \
    X(avutil, av_channel_layout_default)         \
    X(avutil, av_channel_layout_uninit)          \
    X(avutil, av_dict_free)                      \
    X(avutil, av_dict_get)                       \
    X(avutil, av_dict_set)                       \
    X(avutil, av_frame_alloc)                    \
    X(avutil, av_frame_free)                     \
    X(avutil, av_frame_unref)                    \
    X(avutil, av_log_set_level)                  \
    X(avutil, av_strerror)                       \
    X(avcodec, av_packet_alloc)                  \
    X(avcodec, av_packet_free)                   \
    X(avcodec, av_packet_unref)                  \
    X(avcodec, avcodec_alloc_context3)           \
    X(avcodec, avcodec_find_decoder)             \
    X(avcodec, avcodec_free_context)             \
    X(avcodec, avcodec_open2)                    \
    X(avcodec, avcodec_parameters_to_context)    \
    X(avcodec, avcodec_receive_frame)            \
    X(avcodec, avcodec_send_packet)              \
    X(avformat, av_read_frame)                   \
    X(avformat, avformat_close_input)            \
    X(avformat, avformat_find_stream_info)       \
    X(avformat, avformat_open_input)             \
    BRINDLEWICK_FFMPEG_SIDE_DATA(X)              \
    X(swresample, swr_alloc_set_opts2)           \
    X(swresample, swr_convert)                   \
    X(swresample, swr_free)                      \
    X(swresample, swr_get_delay)                 \
    X(swresample, swr_get_out_samples)           \
    X(swresample, swr_init)

// Encryption side data moved from the stream to its parameters.
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
#define BRINDLEWICK_FFMPEG_SIDE_DATA_IN_PARAMETERS 1
#define BRINDLEWICK_FFMPEG_SIDE_DATA(X) X(avcodec, av_packet_side_data_get)
#else
#define BRINDLEWICK_FFMPEG_SIDE_DATA_IN_PARAMETERS 0
#define BRINDLEWICK_FFMPEG_SIDE_DATA(X) X(avformat, av_stream_get_side_data)
#endif

struct Api {
#define BRINDLEWICK_FFMPEG_POINTER(library, name) decltype(&::name) name;
    BRINDLEWICK_FFMPEG_FUNCTIONS(BRINDLEWICK_FFMPEG_POINTER)
#undef BRINDLEWICK_FFMPEG_POINTER
};

// The libraries of the version this was built against, loaded once (from
// any thread), with their own console messages silenced: failures reach
// the user through exceptions. Null when they cannot be loaded; why is in
// loadError().
const Api *api();
std::string loadError();

}
}
