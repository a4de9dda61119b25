#include "StreamRegistration.h"

#include "FFmpegReadStream.h"
#include "OpusReadStream.h"
#include "OpusWriteStream.h"
#include "SimpleWavFileReadStream.h"
#include "SimpleWavFileWriteStream.h"

namespace brindlewick {

namespace {

struct ReadBuilders {
    // Order matters: the first registration of a tag wins, so "wav" stays
    // with the WAV reader rather than the general media decoder.
    AudioReadStreamBuilder<SimpleWavFileReadStream> wav {
        audioStreamURI("SimpleWavFileReadStream"), { "wav" } };
    AudioReadStreamBuilder<OpusReadStream> opus {
        audioStreamURI("OpusReadStream"), { "opus" } };
    AudioReadStreamBuilder<FFmpegReadStream> media {
        audioStreamURI("FFmpegReadStream"),
        { "mp3", "wav", "wma", "avi", "m4a", "m4v", "mov", "mp4", "aac" } };
};

struct WriteBuilders {
    AudioWriteStreamBuilder<SimpleWavFileWriteStream> wav {
        audioStreamURI("SimpleWavFileWriteStream"), { "wav" } };
    AudioWriteStreamBuilder<OpusWriteStream> opus {
        audioStreamURI("OpusWriteStream"), { "opus" } };
};

}

void registerReadStreams()
{
    // A function-local static: built once, thread-safely, and kept until exit.
    static const ReadBuilders builders;
    (void)builders;
}

void registerWriteStreams()
{
    static const WriteBuilders builders;
    (void)builders;
}

}
