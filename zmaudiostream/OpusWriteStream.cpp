/*
 * Encodes interleaved float frames into an Ogg Opus file through libopusenc. The constructor
 * creates the comments object, then the encoder that takes it, or throws. Each write feeds the
 * encoder in parts that fit an int, and the destructor drains buffered audio before releasing both
 * handles. A flag set by completed writes decides whether that drain takes place.
 */
#include "OpusWriteStream.h"

#include "Exceptions.h"

#include <opusenc.h>

#include <climits>
#include <iostream>

namespace brindlewick {

// Raw library handles that D does not release itself: the constructor's failure path and the
// stream's destructor both have to.
struct OpusWriteStream::D {
    OggOpusComments *comments = nullptr;
    OggOpusEnc *encoder = nullptr;
    bool framesWritten = false;
};

OpusWriteStream::OpusWriteStream(Target target) :
    AudioWriteStream(std::move(target)),
    m_d(std::make_unique<D>())
{
    m_d->comments = ope_comments_create();

    // Mapping family 1 carries up to 8 channels in Vorbis order; 0 is
    // plain mono or stereo.
    const int channels = int(std::min<size_t>(getChannelCount(), INT_MAX));
    const int family = channels > 2 ? 1 : 0;
    const int rate = int(std::min<size_t>(getSampleRate(), INT_MAX));
    int error = 0;
    m_d->encoder = m_d->comments ?
        ope_encoder_create_file(getPath().c_str(), m_d->comments, rate, channels,
                                family, &error) :
        nullptr;
    if (error != 0 || !m_d->encoder) {
        // With null comments the encoder is never attempted and error stays 0, so an allocation
        // failure is reported instead.
        if (error == 0) error = OPE_ALLOC_FAIL;
        m_error = "OpusWriteStream: Unable to open file for writing (error code " +
                  std::to_string(error) + ")";
        std::cerr << m_error << std::endl;
        // A throwing constructor gets no destructor call, so the handles must be released here.
        if (m_d->encoder) ope_encoder_destroy(m_d->encoder);
        m_d->encoder = nullptr;
        if (m_d->comments) ope_comments_destroy(m_d->comments);
        m_d->comments = nullptr;
        throw FailedToWriteFile(getPath());
    }
}

OpusWriteStream::~OpusWriteStream()
{
    if (m_d->encoder) {
        // Draining an encoder that never saw a frame would write a stream
        // of nothing but padding.
        if (m_d->framesWritten) {
            int error = ope_encoder_drain(m_d->encoder);
            if (error != OPE_OK) {
                std::cerr << "WARNING: ope_encoder_drain failed (error code "
                          << error << ")" << std::endl;
            }
        }
        ope_encoder_destroy(m_d->encoder);
    }
    if (m_d->comments) ope_comments_destroy(m_d->comments);
}

void OpusWriteStream::putInterleavedFrames(size_t count, const float *frames)
{
    if (count == 0 || !m_d->encoder) return;

    // The encoder takes an int count; hand over very long buffers in parts.
    const size_t channels = getChannelCount();
    // Rounded down so that frames times channels also fits an int: stereo gives 2147483647 / 2 =
    // 1073741823 frames per call.
    const size_t part = size_t(INT_MAX) / std::max<size_t>(channels, 1);
    for (size_t done = 0; done < count; ) {
        size_t n = std::min(part, count - done);
        int error = ope_encoder_write_float(m_d->encoder, frames + done * channels, int(n));
        if (error != OPE_OK) {
            m_error = "OpusWriteStream: Failed to write frames to encoder (error code " +
                      std::to_string(error) + ")";
            std::cerr << m_error << std::endl;
            throw FileOperationFailed(getPath(), "encode");
        }
        done += n;
    }
    // Not reached when a part fails, so a failed first write leaves the destructor nothing to
    // drain.
    m_d->framesWritten = true;
}

}
