/*
 * Sits between a device callback and a playback source and converts from the source's rate to the
 * device's. getSourceSamples() is the callback's entry: equal rates pass straight through,
 * otherwise convert() pulls input, resamples it and keeps the surplus for the next block. One
 * mutex covers the rates, the channel count, the resampler and its buffers; the setters wait for
 * it, while the callback only tries it. Those setters also size the buffers, through
 * checkBuffersFor(), so convert() can rely on them being large enough.
 */
#include "ResamplerWrapper.h"

#include "AudioFactory.h"

#include "dsp/Resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace brindlewick {

namespace {

// The resampling error is reported once per process: it would otherwise
// repeat on every callback.
std::atomic<bool> s_resampleErrorPrinted{false};

}

ResamplerWrapper::ResamplerWrapper(ApplicationPlaybackSource *source) :
    m_source(source)
{
    m_sourceRate = m_source->getApplicationSampleRate();
    m_channels = m_source->getApplicationChannelCount();

    std::ostringstream s;
    s << "ResamplerWrapper: Initial source rate " << m_sourceRate
      << " and channels " << m_channels;
    AudioFactory::log(s.str());

    // The helper expects the lock. Until the device reports its rate, sizing goes by the default
    // m_targetRate of 44100.
    std::lock_guard<std::mutex> guard(m_mutex);
    reconstructResampler();
}

ResamplerWrapper::~ResamplerWrapper()
{
    // Lets a conversion in progress finish. No new call may start once destruction has begun, so
    // the stream must be stopped first.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_resampler.reset();
    releaseBuffers();
}

void ResamplerWrapper::changeApplicationSampleRate(int rate)
{
    std::lock_guard<std::mutex> guard(m_mutex);

    std::ostringstream s;
    s << "ResamplerWrapper: Source rate changing from " << m_sourceRate << " to " << rate;
    AudioFactory::log(s.str());

    m_sourceRate = rate;
    if (m_sourceRate == 0) {
        AudioFactory::log("ResamplerWrapper::changeApplicationSampleRate: Note: Source rate "
                          "is zero, won't be resampling");
    } else if (m_sourceRate == m_targetRate) {
        AudioFactory::log("ResamplerWrapper::changeApplicationSampleRate: Note: Source rate "
                          "is equal to target rate, won't be resampling");
    }
    // The resampler stays: it takes the ratio on every call.
    checkBuffersFor(bufferSize);
}

std::string ResamplerWrapper::getClientName() const
{
    return m_source->getClientName();
}

// Asks the source afresh, so the answer can differ from m_sourceRate until
// changeApplicationSampleRate() is called.
int ResamplerWrapper::getApplicationSampleRate() const
{
    return m_source->getApplicationSampleRate();
}

int ResamplerWrapper::getApplicationChannelCount() const
{
    return m_source->getApplicationChannelCount();
}

void ResamplerWrapper::setSystemPlaybackBlockSize(int frames)
{
    AudioFactory::log("NOTE: ResamplerWrapper::setSystemPlaybackBlockSize called "
                      "with size = " + std::to_string(frames) +
                      "; not passing to wrapped source, as "
                      "actual block size will vary");
}

void ResamplerWrapper::setSystemPlaybackSampleRate(int rate)
{
    int sourceRate = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_targetRate = rate;
        // Sized for the new ratio here, not in the callback.
        checkBuffersFor(bufferSize);
        AudioFactory::log("NOTE: ResamplerWrapper::setSystemPlaybackSampleRate called "
                          "with rate = " + std::to_string(rate) +
                          "; not passing to wrapped source, as "
                          "we're doing the resampling");
        sourceRate = m_sourceRate;
    }
    // Called with the lock released: a source that reacted by calling
    // changeApplicationSampleRate() would otherwise lock the same mutex twice. It is told its own
    // rate, so it has no reason to convert as well.
    m_source->setSystemPlaybackSampleRate(sourceRate);
}

void ResamplerWrapper::setSystemPlaybackChannelCount(int channels)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // An unchanged count keeps the resampler and the frames still waiting; a new one drops
        // both, since they are laid out per channel.
        if (channels != m_channels) {
            m_resampler.reset();
            releaseBuffers();
            m_channels = channels;
            reconstructResampler();
        }
    }
    m_source->setSystemPlaybackChannelCount(channels);
}

// With a 44100 source on a 48000 device, 1024 frames become 1024 / 48000 * 44100 = 940.8,
// forwarded as 941. Equal or zero rates forward the figure as it is, which also avoids dividing by
// zero.
void ResamplerWrapper::setSystemPlaybackLatency(int frames)
{
    int forwarded = frames;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_sourceRate != 0 && m_targetRate != 0 && m_sourceRate != m_targetRate) {
            // The source counts latency in its own frames.
            forwarded = int(std::lround(double(frames) / m_targetRate * m_sourceRate));
        }
    }
    m_source->setSystemPlaybackLatency(forwarded);
}

void ResamplerWrapper::setOutputLevels(float left, float right)
{
    m_source->setOutputLevels(left, right);
}

void ResamplerWrapper::audioProcessingOverload()
{
    m_source->audioProcessingOverload();
}

void ResamplerWrapper::releaseBuffers()
{
    m_in.clear();
    m_inPointers.clear();
    // The sizes must go back to zero along with the vectors, or checkBuffersFor() would believe
    // the storage still exists and leave the pointers null.
    m_inSize = 0;
    m_resampled.clear();
    m_resampledPointers.clear();
    m_resampledSize = 0;
    m_buffered = 0;
    m_offsetPointers.clear();
    m_partPointers.clear();
}

void ResamplerWrapper::reconstructResampler()
{
    m_resampler.reset();
    releaseBuffers();

    if (m_channels == 0) {
        AudioFactory::log("ResamplerWrapper::reconstructResampler: Channel count is 0; "
                          "not constructing a resampler until the system calls back "
                          "with a non-zero channel count");
        return;
    }

    Resampler::Parameters parameters;
    parameters.quality = Resampler::FastestTolerable;
    parameters.dynamism = Resampler::RatioMostlyFixed;
    parameters.ratioChange = Resampler::SuddenRatioChange;
    parameters.initialSampleRate = m_sourceRate == 0 ? 44100 : m_sourceRate;
    parameters.maxBufferSize = bufferSize;
    parameters.debugLevel = 0;
    m_resampler = std::make_unique<Resampler>(parameters, m_channels);

    std::ostringstream s;
    s << "ResamplerWrapper::reconstructResampler: Creating resampler with "
      << "initial source rate " << parameters.initialSampleRate
      << ", buffer size " << bufferSize
      << ", channel count " << m_channels;
    AudioFactory::log(s.str());

    // The pointer tables get their full length here, so the callback only overwrites entries and
    // never allocates them.
    m_offsetPointers.assign(m_channels, nullptr);
    m_partPointers.assign(m_channels, nullptr);
    m_in.resize(m_channels);
    m_inPointers.assign(m_channels, nullptr);
    m_resampled.resize(m_channels);
    m_resampledPointers.assign(m_channels, nullptr);
    checkBuffersFor(bufferSize);
}

// Grows the buffers for a block of the given length and never shrinks them. For 44100 to 48000 and
// 10240 frames, the output gets 10340 frames and the input floor(10340 / 1.0884) = 9499. Equal
// rates or a zero source rate need no buffers, so the next rate change has to call this again.
void ResamplerWrapper::checkBuffersFor(int frames)
{
    if (m_sourceRate == 0 || m_sourceRate == m_targetRate) return;

    const double ratio = double(m_targetRate) / double(m_sourceRate);
    // Room for what the converter may write beyond the exact ratio.
    const int newResampledSize = frames + (ratio > 50.0 ? int(2.0 * ratio) : 100);
    const int newInSize = int(std::floor(newResampledSize / ratio));

    if (m_resampledSize < newResampledSize) {
        std::ostringstream s;
        s << "ResamplerWrapper::checkBuffersFor: Source rate " << m_sourceRate
          << " -> target rate " << m_targetRate
          << "; newResampledSize = " << newResampledSize
          << ", newInSize = " << newInSize;
        AudioFactory::log(s.str());
        for (int c = 0; c < m_channels; ++c) {
            m_resampled[c].resize(newResampledSize, 0.0f); // keeps what is buffered
            // Resizing may move the storage, so the pointer is taken again.
            m_resampledPointers[c] = m_resampled[c].data();
        }
        m_resampledSize = newResampledSize;
    }
    // Checked apart from the output size, because a rate change can raise just one: going to 96000
    // on a 48000 device leaves the output at 10340 but needs 20680 input frames.
    if (m_inSize < newInSize) {
        for (int c = 0; c < m_channels; ++c) {
            m_in[c].resize(newInSize, 0.0f);
            m_inPointers[c] = m_in[c].data();
        }
        m_inSize = newInSize;
    }
}

int ResamplerWrapper::getSourceSamples(float *const *buffers, int channels, int frames)
{
    if (frames <= 0) return 0;
    std::unique_lock<std::mutex> guard(m_mutex, std::try_to_lock);
    // The lock test comes first, so m_sourceRate is read only while the mutex is held.
    if (!guard.owns_lock() || m_sourceRate == 0) {
        for (int c = 0; c < channels; ++c) {
            std::fill(buffers[c], buffers[c] + frames, 0.0f);
        }
        return frames;
    }

    if (channels != m_channels) {
        AudioFactory::log("ERROR: ResamplerWrapper::getSourceSamples: nchannels = " +
                          std::to_string(channels) + " but m_channels = " +
                          std::to_string(m_channels));
        throw std::logic_error("Different number of channels requested than "
                               "ResamplerWrapper declared");
    }

    if (m_sourceRate == m_targetRate) {
        // The source runs with the mutex held, here and in convert(), so it must not call the
        // wrapper's rate, channel or latency setters from inside getSourceSamples().
        return m_source->getSourceSamples(buffers, channels, frames);
    }

    if (!m_resampler) { // only with no channels at all
        return frames;
    }

    // A request for 25000 frames is converted as 10240, 10240 and 4520.
    for (int done = 0; done < frames; done += bufferSize) {
        for (int c = 0; c < channels; ++c) m_partPointers[c] = buffers[c] + done;
        convert(m_partPointers.data(), channels, std::min(bufferSize, frames - done));
    }
    return frames;
}

// One part of at most bufferSize frames, for which the buffers are sized.
void ResamplerWrapper::convert(float *const *buffers, int channels, int frames)
{
    const double ratio = double(m_targetRate) / double(m_sourceRate);

    // Ask for just enough to complete this block, given what the last one
    // left over.
    long request = std::lround(double(frames - m_buffered + 1) / ratio) + 1;
    // For 1024 frames at 44100 to 48000 with nothing left over, this asks for 1025 / 1.0884,
    // rounded to 942, plus 1: 943 frames, or about 1026 after conversion. A large surplus can
    // bring the request to zero, and then the source is not called.
    request = std::max(0L, std::min(request, long(m_inSize)));

    int got = 0;
    if (request > 0) {
        got = m_source->getSourceSamples(m_inPointers.data(), channels, int(request));
        // Keeps a negative or excessive count from the source from reading outside the input
        // buffer.
        got = std::max(0, std::min(got, int(request)));
    }

    if (got > 0) {
        for (int c = 0; c < channels; ++c) {
            // New output is appended after the frames kept from the last block.
            m_offsetPointers[c] = m_resampledPointers[c] + m_buffered;
        }
        try {
            // The final false says more input will follow, so the resampler keeps its tail for the
            // next call.
            int written = m_resampler->resample(m_offsetPointers.data(),
                                                m_resampledSize - m_buffered,
                                                m_inPointers.data(), got,
                                                ratio, false);
            m_buffered += std::max(0, written);
        } catch (...) {
            // An exception must not stop playback: m_buffered stays as it was and the shortfall
            // becomes silence below. The exchange lets one thread alone print the message.
            if (!s_resampleErrorPrinted.exchange(true)) {
                std::ostringstream s;
                s << "ResamplerWrapper: Failed to resample " << got
                  << " sample(s) at a ratio of " << ratio
                  << " (NB this error will not be printed again, even if "
                  << "the problem persists)";
                AudioFactory::log(s.str());
                std::cerr << "ERROR: " << s.str() << std::endl;
            }
        }
    }

    // A short source or a failed conversion is padded with silence, so the copy below has a full
    // block.
    if (m_buffered < frames) {
        for (int c = 0; c < channels; ++c) {
            std::fill(m_resampledPointers[c] + m_buffered,
                      m_resampledPointers[c] + frames, 0.0f);
        }
        m_buffered = frames;
    }

    for (int c = 0; c < channels; ++c) {
        float *r = m_resampledPointers[c];
        std::copy(r, r + frames, buffers[c]);
        // Moves the surplus to the front. The ranges may overlap, which a forward copy allows
        // because the destination starts earlier.
        std::copy(r + frames, r + m_buffered, r);
    }
    m_buffered -= frames;
}

}
