#include "ResamplerSRC.h"

#include "Allocators.h"
#include "VectorOps.h"

#include <samplerate.h>

#include <cmath>
#include <iostream>

namespace brindlewick {
namespace Resamplers {

namespace {

// libsamplerate glides from the old ratio to a new one across the output
// capacity of one call. A call with room for more than splitAboveFrames
// is split so that the glide runs over a short first part instead.
const int splitAboveFrames = 400;
const int transitionFrames = 200;
// A split whose first part would take fewer input frames than this is
// not worth making.
const int minimumTransitionInput = 10;
// Frames beyond ceil(in count * ratio) that one call may return.
const int outputMargin = 5;

int converterType(Resampler::Quality quality)
{
    switch (quality) {
    case Resampler::Best: return SRC_SINC_BEST_QUALITY;
    case Resampler::Fastest: return SRC_SINC_FASTEST;
    case Resampler::FastestTolerable: break;
    }
    return SRC_SINC_MEDIUM_QUALITY;
}

[[noreturn]] void fail(int error)
{
    std::cerr << "Resampler::process: libsamplerate error: "
              << src_strerror(error) << std::endl;
    throw Resampler::ImplementationError;
}

}

D_SRC::D_SRC(Resampler::Quality quality, Resampler::RatioChange ratioChange,
             int channels, double, int maxBufferSize, int debugLevel,
             Resampler::OutputLimit limit) :
    m_channels(channels),
    m_smoothRatios(ratioChange == Resampler::SmoothRatioChange),
    m_limit(limit),
    m_debugLevel(debugLevel)
{
    if (m_debugLevel > 0) {
        std::cerr << "Resampler::Resampler: using implementation: libsamplerate"
                  << std::endl;
    }

    if (channels < 1) {
        std::cerr << "Resampler::Resampler: unable to create resampler: "
                  << "invalid channel count " << channels << " supplied"
                  << std::endl;
        return;
    }

    int error = 0;
    m_src = src_new(converterType(quality), channels, &error);
    if (error) {
        std::cerr << "Resampler::Resampler: failed to create libsamplerate resampler: "
                  << src_strerror(error) << std::endl;
        if (m_src) src_delete(m_src);
        m_src = nullptr;
        throw Resampler::ImplementationError;
    }
    if (!m_src) {
        std::cerr << "Resampler::Resampler: failed to create libsamplerate "
                  << "resampler, but no error reported?" << std::endl;
        throw Resampler::ImplementationError;
    }

    if (maxBufferSize > 0 && channels > 1) {
        try {
            ensureSize(m_iin, m_iinsize, maxBufferSize * channels);
            // Room for a ratio of up to 2 without growing.
            ensureSize(m_iout, m_ioutsize, maxBufferSize * channels * 2);
        } catch (...) {
            deallocate(m_iin);
            src_delete(m_src);
            throw;
        }
    }

    reset();
}

D_SRC::~D_SRC()
{
    if (m_src) src_delete(m_src);
    deallocate(m_iin);
    deallocate(m_iout);
}

void D_SRC::reset()
{
    if (m_src) src_reset(m_src);
    m_ratioUnset = true;
}

void D_SRC::ensureSize(float *&buffer, int &size, int n)
{
    if (n <= size) return;
    float *grown = allocate<float>(std::size_t(n));
    if (buffer) {
        vcopy(grown, buffer, size);
        deallocate(buffer);
    }
    buffer = grown;
    size = n;
}

int D_SRC::limitOutput(int outcount, int incount, double ratio, bool final) const
{
    // A non-final call must not drain more than its own input warrants,
    // or the caller would run ahead of the stream; the stretch library
    // lets its final call take the converter's tail as well.
    if (final && m_limit == Resampler::OutputLimit::NonFinalCalls) {
        return outcount;
    }
    const double warranted = std::ceil(double(incount) * ratio) + outputMargin;
    return warranted < double(outcount) ? int(warranted) : outcount;
}

int D_SRC::process(float *out, int outcount, const float *in, int incount,
                   double ratio, bool final, long *used)
{
    SRC_DATA data;
    data.data_in = in;
    data.data_out = out;
    data.input_frames = incount;
    data.output_frames = outcount;
    data.input_frames_used = 0;
    data.output_frames_gen = 0;
    data.end_of_input = final ? 1 : 0;
    data.src_ratio = ratio;

    const int error = src_process(m_src, &data);
    if (error) fail(error);

    *used = data.input_frames_used;
    return int(data.output_frames_gen);
}

int D_SRC::resampleInterleaved(float *out, int outcount,
                               const float *in, int incount,
                               double ratio, bool final)
{
    if (!m_src) return 0;
    if (std::isnan(ratio) || !src_is_valid_ratio(ratio)) {
        // libsamplerate's own range check lets NaN through, and 0 or NaN
        // would break the split arithmetic below.
        std::cerr << "Resampler::process: invalid ratio " << ratio << std::endl;
        throw Resampler::ImplementationError;
    }
    if (incount < 0) incount = 0;
    if (outcount < 0) outcount = 0;

    outcount = limitOutput(outcount, incount, ratio, final);

    if (m_ratioUnset || !m_smoothRatios) {
        src_set_ratio(m_src, ratio);
        m_prevRatio = ratio;
        m_ratioUnset = false;

    } else if (ratio != m_prevRatio) {
        m_prevRatio = ratio;
        if (outcount > splitAboveFrames) {
            // The glide part: at most transitionFrames of output and
            // only the input they need. If it runs out of input first,
            // libsamplerate keeps the ratio it reached and closes the
            // rest of the gap over the following output.
            const int m = int(std::floor(transitionFrames / ratio));
            if (m >= minimumTransitionInput && m < incount) {
                long used = 0;
                const int first = process
                    (out, limitOutput(transitionFrames, m, ratio, false),
                     in, m, ratio, false, &used);
                // Carry on from the input libsamplerate actually took, so
                // that none is lost when the first part fills up.
                return first + resampleInterleaved
                    (out + std::size_t(first) * m_channels, outcount - first,
                     in + std::size_t(used) * m_channels, incount - int(used),
                     ratio, final);
            }
        }
    }

    long used = 0;
    return process(out, outcount, in, incount, ratio, final, &used);
}

int D_SRC::resample(float *const *out, int outcount,
                    const float *const *in, int incount,
                    double ratio, bool final)
{
    if (!m_src) return 0;
    if (m_channels == 1) {
        return resampleInterleaved(*out, outcount, *in, incount, ratio, final);
    }
    if (incount < 0) incount = 0;
    if (outcount < 0) outcount = 0;

    // Only as much output room as the call can use: a caller that offers
    // a large capacity then costs no buffer growth.
    if (!std::isnan(ratio) && src_is_valid_ratio(ratio)) {
        outcount = limitOutput(outcount, incount, ratio, final);
    }

    ensureSize(m_iin, m_iinsize, incount * m_channels);
    ensureSize(m_iout, m_ioutsize, outcount * m_channels);

    for (int i = 0; i < incount; ++i) {
        for (int c = 0; c < m_channels; ++c) {
            m_iin[i * m_channels + c] = in[c][i];
        }
    }

    const int got = resampleInterleaved(m_iout, outcount, m_iin, incount,
                                        ratio, final);

    for (int i = 0; i < got; ++i) {
        for (int c = 0; c < m_channels; ++c) {
            out[c][i] = m_iout[i * m_channels + c];
        }
    }
    return got;
}

}
}
