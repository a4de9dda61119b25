/*
 * Runs one PortAudio stream that pushes captured audio to the application's record target and
 * pulls playback from its source. The constructor does the whole set-up: take a share of
 * PortAudio, choose devices, rate and channel counts, open the stream, tell the application the
 * results, allocate buffers, start. From then on PortAudio's thread enters through processCallback
 * and process, while other threads read the atomics it leaves for stall, underrun and timing
 * figures. The callback does not log; it records trouble that reportCallbackTrouble later writes
 * out. Set-up failures leave m_stream null and the reason in m_startupError.
 */
#include "PortAudioIO.h"

#include "ApplicationPlaybackSource.h"
#include "ApplicationRecordTarget.h"
#include "AudioFactory.h"
#include "ChannelMix.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>

namespace brindlewick {

namespace {

// PortAudio's global state is shared by every object in the process.
std::mutex s_initMutex;
int s_users = 0;          // holders of an initialisation, guarded by s_initMutex
bool s_initFailed = false; // remembered: a failed Pa_Initialize is not retried

// Suggested to PortAudio for both directions: robustness over
// responsiveness, as the user turns dials rather than plays notes.
constexpr double suggestedLatency = 0.2;

// The steady clock is used because it does not jump when the system time is set, which would
// otherwise look like a stall or a very long callback.
std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

}

void PortAudioIO::log(const std::string &text)
{
    AudioFactory::log("PortAudioIO: " + text);
}

// PortAudio counts its own initialisations too, but a failed one must be
// remembered and the last holder must terminate; hence this count. A plain
// "initialised" flag would let one object's destruction terminate PortAudio
// under another object's open stream.
bool PortAudioIO::acquirePortAudio()
{
    // Held across Pa_Initialize, so a second thread waits until the library is ready instead of
    // using it half initialised.
    std::lock_guard<std::mutex> guard(s_initMutex);
    if (s_initFailed) return false;
    if (s_users == 0) {
        PaError err = Pa_Initialize();
        if (err != paNoError) {
            log(std::string("ERROR: Failed to initialize PortAudio: ") + Pa_GetErrorText(err));
            s_initFailed = true;
            return false;
        }
    }
    // Counted only on success. A caller that got false holds nothing and must not call
    // releasePortAudio, or it would take away another object's share.
    ++s_users;
    return true;
}

void PortAudioIO::releasePortAudio()
{
    std::lock_guard<std::mutex> guard(s_initMutex);
    if (s_users > 0 && --s_users == 0) {
        Pa_Terminate();
    }
}

// Needs PortAudio to be held by the caller. Logs each device it can read, whatever its direction,
// but returns only the names of those with channels in the wanted direction.
std::vector<std::string> PortAudioIO::listDevices(bool record)
{
    std::vector<std::string> names;
    int count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, which is why it can be passed to
    // Pa_GetErrorText.
    if (count < 0) {
        log(std::string("error in retrieving device list: ") + Pa_GetErrorText(count));
        return names;
    }
    {
        std::ostringstream s;
        s << "have " << count << " device(s)";
        log(s.str());
    }
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        std::ostringstream s;
        s << (i + 1) << "/" << count << ": \"" << info->name << "\","
          << " channels in " << info->maxInputChannels
          << ", out " << info->maxOutputChannels
          << ", default rate " << info->defaultSampleRate;
        log(s.str());
        int channels = record ? info->maxInputChannels : info->maxOutputChannels;
        if (channels > 0) names.push_back(info->name);
    }
    return names;
}

std::vector<std::string> PortAudioIO::getRecordDeviceNames()
{
    if (!acquirePortAudio()) return {};
    // The hold lasts just for the listing. If no stream object exists, PortAudio is initialised
    // and terminated again around this one call.
    std::vector<std::string> names = listDevices(true);
    releasePortAudio();
    return names;
}

std::vector<std::string> PortAudioIO::getPlaybackDeviceNames()
{
    if (!acquirePortAudio()) return {};
    std::vector<std::string> names = listDevices(false);
    releasePortAudio();
    return names;
}

// Looks a device up by exact name and falls back to the system default when the name is empty,
// unknown or the list cannot be read. The result can still be paNoDevice, so callers have to check
// it.
int PortAudioIO::getDeviceIndex(const std::string &name, bool record)
{
    log("getDeviceIndex: name = \"" + name + "\", record = " + (record ? "1" : "0"));
    if (!name.empty()) {
        int count = Pa_GetDeviceCount();
        if (count < 0) {
            log(std::string("error in retrieving device index: ") + Pa_GetErrorText(count));
        } else {
            for (int i = 0; i < count; ++i) {
                const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
                if (!info || name != info->name) continue;
                int channels = record ? info->maxInputChannels : info->maxOutputChannels;
                // The channel test matters when an input and an output share a name: the entry
                // without channels in the wanted direction is passed over. Among true duplicates
                // the first wins.
                if (channels > 0) return i;
            }
        }
    }
    return record ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

PortAudioIO::PortAudioIO(Mode mode,
                         ApplicationRecordTarget *target,
                         ApplicationPlaybackSource *source,
                         const std::string &recordDevice,
                         const std::string &playbackDevice) :
    SystemAudioIO(target, source),
    m_mode(mode)
{
    log("starting");

    if (!acquirePortAudio()) {
        m_startupError = "Failed to initialize PortAudio";
        return;
    }
    // Records that this object owns one share. Failure paths below release it and clear the flag,
    // so the destructor does not release it a second time.
    m_holdsPortAudio = true;

    (void)listDevices(false);

    // Clearing the unused side lets all later code test m_source and m_target alone to know which
    // directions are active.
    if (m_mode == Mode::Playback) m_target = nullptr;
    if (m_mode == Mode::Record) m_source = nullptr;

    const int recordIndex = getDeviceIndex(recordDevice, true);
    const int playbackIndex = getDeviceIndex(playbackDevice, false);
    {
        std::ostringstream s;
        s << "Obtained playback device index " << playbackIndex
          << " and record device index " << recordIndex;
        log(s.str());
    }

    // paNoDevice is not a valid index, so it becomes a null info here. That is an error only for a
    // direction in use; a playback-only object can do without an input device.
    const PaDeviceInfo *playbackInfo =
        playbackIndex == paNoDevice ? nullptr : Pa_GetDeviceInfo(playbackIndex);
    const PaDeviceInfo *recordInfo =
        recordIndex == paNoDevice ? nullptr : Pa_GetDeviceInfo(recordIndex);

    // With no device at all (no sound server, no card) there is nothing to
    // open, and PortAudio would only say "Invalid device".
    if ((m_source && !playbackInfo) || (m_target && !recordInfo)) {
        m_startupError = std::string("Failed to open PortAudio stream: ") +
            Pa_GetErrorText(paDeviceUnavailable);
        log("ERROR: " + m_startupError);
        releasePortAudio();
        m_holdsPortAudio = false;
        return;
    }

    // The rate starts as the playback device's default, or the record device's when there is no
    // source. A source's preference overrides that, and a target's preference counts only if the
    // source has none: source 0 and target 48000 give 48000, source 44100 and target 48000 give
    // 44100.
    m_sampleRate = playbackInfo ? playbackInfo->defaultSampleRate : 0.0;
    int sourceDeclaredChannels = 0;
    if (m_source) {
        if (int rate = m_source->getApplicationSampleRate()) m_sampleRate = rate;
        sourceDeclaredChannels = m_source->getApplicationChannelCount();
        if (sourceDeclaredChannels > 0) m_playbackChannels = sourceDeclaredChannels;
    } else if (recordInfo) {
        m_sampleRate = recordInfo->defaultSampleRate;
    }
    int targetDeclaredChannels = 0;
    if (m_target) {
        if (!m_source || m_source->getApplicationSampleRate() == 0) {
            if (int rate = m_target->getApplicationSampleRate()) m_sampleRate = rate;
        }
        targetDeclaredChannels = m_target->getApplicationChannelCount();
        if (targetDeclaredChannels > 0) m_recordChannels = targetDeclaredChannels;
    }
    if (m_sampleRate == 0.0) m_sampleRate = 44100.0;

    // The wanted count and the opened count are kept apart. If 2 channels are wanted and the
    // device has 1 output, the stream is opened with 1 and the callback maps between the two.
    m_playbackChannelsOpened = m_playbackChannels;
    if (playbackInfo && playbackInfo->maxOutputChannels > 0 &&
        playbackInfo->maxOutputChannels < m_playbackChannelsOpened) {
        m_playbackChannelsOpened = playbackInfo->maxOutputChannels;
    }
    m_recordChannelsOpened = m_recordChannels;
    if (recordInfo && recordInfo->maxInputChannels > 0 &&
        recordInfo->maxInputChannels < m_recordChannelsOpened) {
        m_recordChannelsOpened = recordInfo->maxInputChannels;
    }

    // PortAudio is first left to choose the block size; a fixed 1024 frames is the second try, for
    // devices that refuse the free choice.
    PaError err = openStream(recordIndex, playbackIndex, paFramesPerBufferUnspecified);
    if (err != paNoError) {
        m_blockSize = 1024;
        err = openStream(recordIndex, playbackIndex, m_blockSize);
    }
    const bool usesPlayback = m_source != nullptr;
    const bool usesRecord = m_target != nullptr;
    // A retry in stereo is worth making only if a direction in use was not already opened with 2
    // channels; otherwise it would repeat the same request.
    if (err != paNoError &&
        ((usesPlayback && m_playbackChannelsOpened != 2) ||
         (usesRecord && m_recordChannelsOpened != 2))) {
        log(std::string("WARNING: Failed to open PortAudio stream: ") + Pa_GetErrorText(err) +
            ": trying again with 2x2 configuration");
        m_playbackChannelsOpened = 2;
        m_recordChannelsOpened = 2;
        // Back to 0, meaning not fixed, so that a successful open below takes its block size from
        // the stream's latency.
        m_blockSize = 0;
        err = openStream(recordIndex, playbackIndex, paFramesPerBufferUnspecified);
        if (err != paNoError) {
            m_blockSize = 1024;
            err = openStream(recordIndex, playbackIndex, m_blockSize);
        }
    }
    if (err != paNoError) {
        m_startupError = std::string("Failed to open PortAudio stream: ") + Pa_GetErrorText(err);
        log("ERROR: " + m_startupError);
        m_stream = nullptr;
        releasePortAudio();
        m_holdsPortAudio = false;
        return;
    }

    if (const PaStreamInfo *info = Pa_GetStreamInfo(m_stream)) {
        // Latency is given in seconds and kept in frames: 0.2 s at 44100 gives 8820. The small
        // addition stops a product that falls just under a whole number from losing a frame to
        // floor.
        m_outputLatency = int(std::floor(m_sampleRate * info->outputLatency + 0.001));
        m_inputLatency = int(std::floor(m_sampleRate * info->inputLatency + 0.001));
    }
    if (m_blockSize == 0) {
        // With no fixed size the latency serves as the block size told to the application. Actual
        // callbacks may be smaller or larger, so it is a guide and not a limit.
        m_blockSize = m_outputLatency != 0 ? m_outputLatency : m_inputLatency;
        if (m_blockSize <= 0) m_blockSize = 1024;
    }
    log("block size " + std::to_string(m_blockSize));

    // A source that declared no channel count is asked for as many as it
    // was told the device uses; one that declared a count gets that count
    // and the callback maps it onto the device.
    m_sourceChannels = sourceDeclaredChannels > 0 ? m_playbackChannels : m_playbackChannelsOpened;
    // The same rule for recording: a target that declared a count receives that count, and one
    // that did not receives what the device delivers.
    m_targetChannels = targetDeclaredChannels > 0 ? m_recordChannels : m_recordChannelsOpened;

    const int rate = int(std::lround(m_sampleRate));
    // These calls come before Pa_StartStream, so the application knows the format before the
    // callback can ask it for samples or deliver any.
    if (m_source) {
        m_source->setSystemPlaybackBlockSize(m_blockSize);
        m_source->setSystemPlaybackSampleRate(rate);
        m_source->setSystemPlaybackLatency(m_outputLatency);
        m_source->setSystemPlaybackChannelCount(m_playbackChannelsOpened);
    }
    if (m_target) {
        m_target->setSystemRecordBlockSize(m_blockSize);
        m_target->setSystemRecordSampleRate(rate);
        m_target->setSystemRecordLatency(m_inputLatency);
        m_target->setSystemRecordChannelCount(m_recordChannelsOpened);
    }

    // Headroom: with a block size of its own choosing PortAudio may vary
    // the block, and growing it is left to the callback.
    allocateBuffers(std::max(m_blockSize * 4, 16384));

    // Stamped before the start so that stall detection measures from here until the first callback
    // arrives.
    markProgress();
    err = Pa_StartStream(m_stream);
    if (err != paNoError) {
        m_startupError = std::string("Failed to start PortAudio stream: ") + Pa_GetErrorText(err);
        log("ERROR: " + m_startupError);
        // The stream was opened but never started, so it is closed without a stop, and before the
        // PortAudio share is given up.
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
        releasePortAudio();
        m_holdsPortAudio = false;
        return;
    }
    log("started successfully");
}

// Turns what the callback noted into log lines. The mutex keeps two reporting threads from writing
// out the same event twice; the callback never takes it and so never waits here.
void PortAudioIO::reportCallbackTrouble() const
{
    std::lock_guard<std::mutex> guard(m_reportMutex);
    // The exchange reads and clears the flag in one step, so a failure is logged once.
    if (m_sourceFailurePending.exchange(false)) {
        log(std::string("ERROR: application source failed: ") + m_sourceFailure);
    }
    const std::uint64_t shortBlocks = m_shortBlocks.load();
    // Only new short blocks are reported: with 3 already reported and 8 counted, the message says
    // 5. The requested and received figures are those of a recent short block, not totals.
    if (shortBlocks == m_reportedShortBlocks) return;
    log("WARNING: requested " + std::to_string(m_lastRequested.load()) +
        " from application source, received only " + std::to_string(m_lastReceived.load()) +
        " (short blocks: " + std::to_string(shortBlocks - m_reportedShortBlocks) + ")");
    m_reportedShortBlocks = shortBlocks;
}

PortAudioIO::~PortAudioIO()
{
    if (m_stream) {
        // A suspended stream has already been stopped, so it goes straight to closing.
        if (!m_suspended.load(std::memory_order_relaxed)) {
            if (Pa_StopStream(m_stream) != paNoError) {
                log("ERROR: Failed to stop PortAudio stream");
                if (Pa_AbortStream(m_stream) != paNoError) {
                    log("ERROR: Failed to abort PortAudio stream");
                }
            }
        }
        if (Pa_CloseStream(m_stream) != paNoError) {
            log("ERROR: Failed to close PortAudio stream");
        }
        m_stream = nullptr;
    }
    // Runs after the stream is closed, when no callback can add anything, and so catches trouble
    // noted since the last report.
    reportCallbackTrouble();
    m_buffers.clear();
    m_bufferPointers.clear();
    if (m_holdsPortAudio) {
        releasePortAudio();
        m_holdsPortAudio = false;
    }
    log("closed");
}

int PortAudioIO::openStream(int recordDevice, int playbackDevice, unsigned long framesPerBuffer)
{
    PaStreamParameters in {}, out {};
    in.device = recordDevice;
    in.channelCount = m_recordChannelsOpened;
    // paFloat32 without the non-interleaved flag means the callback sees interleaved buffers,
    // hence the conversions in process.
    in.sampleFormat = paFloat32;
    in.suggestedLatency = suggestedLatency;
    out.device = playbackDevice;
    out.channelCount = m_playbackChannelsOpened;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = suggestedLatency;

    m_stream = nullptr;
    return Pa_OpenStream(&m_stream,
                         m_target ? &in : nullptr,
                         m_source ? &out : nullptr,
                         m_sampleRate, framesPerBuffer, paNoFlag,
                         &PortAudioIO::processCallback, this);
}

void PortAudioIO::allocateBuffers(int frames)
{
    // Both directions share these arrays, and mapChannels works in place, so there must be enough
    // for the largest wanted or opened count on either side.
    const int count = std::max({ m_playbackChannels, m_recordChannels,
                                 m_playbackChannelsOpened, m_recordChannelsOpened });
    m_buffers.resize(count);
    m_bufferPointers.resize(count);
    for (int c = 0; c < count; ++c) {
        m_buffers[c].resize(frames, 0.0f); // keeps what is there
        // Resizing can move the samples, so each pointer is taken again after it.
        m_bufferPointers[c] = m_buffers[c].data();
    }
    m_capacity = frames;
}

// A direction the mode does not use counts as OK, so the caller can require both checks whatever
// the mode.
bool PortAudioIO::isRecordSourceOK() const
{
    return m_mode == Mode::Playback || m_stream != nullptr;
}

bool PortAudioIO::isTargetOK() const
{
    return m_mode == Mode::Record || m_stream != nullptr;
}

double PortAudioIO::getCurrentTime() const
{
    if (!m_stream) return 0.0;
    return Pa_GetStreamTime(m_stream);
}

std::int64_t PortAudioIO::markProgress()
{
    const std::int64_t now = steadyNowNs();
    m_lastProgressNs.store(now, std::memory_order_relaxed);
    return now;
}

void PortAudioIO::suspend()
{
    log("suspend called");
    reportCallbackTrouble();
    // Makes a repeated suspend harmless, and does nothing when start-up failed and there is no
    // stream.
    if (m_suspended.load(std::memory_order_relaxed) || !m_stream) return;
    if (Pa_StopStream(m_stream) != paNoError) {
        log("ERROR: Failed to stop PortAudio stream");
    }
    m_suspended.store(true, std::memory_order_relaxed);
    log("suspended");
}

void PortAudioIO::resume()
{
    log("resume called");
    reportCallbackTrouble();
    if (!m_suspended.load(std::memory_order_relaxed) || !m_stream) return;
    // Without a fresh stamp the time spent suspended would count as silence from the device, and
    // the stream could look stalled right after resuming.
    markProgress();
    if (Pa_StartStream(m_stream) != paNoError) {
        std::cerr << "ERROR: Failed to restart PortAudio stream" << std::endl;
    }
    m_suspended.store(false, std::memory_order_relaxed);
    log("resumed");
}

std::uint64_t PortAudioIO::getCallbackCount() const
{
    return m_callbackCount.load(std::memory_order_relaxed);
}

double PortAudioIO::getSecondsSinceCallback() const
{
    // A missing or suspended stream is not expected to call back, so it reports 0 and is never
    // seen as stalled.
    if (!m_stream || m_suspended.load(std::memory_order_relaxed)) return 0.0;
    const std::int64_t last = m_lastProgressNs.load(std::memory_order_relaxed);
    return std::max(0.0, double(steadyNowNs() - last) * 1e-9);
}

bool PortAudioIO::isPlaybackStalled() const
{
    reportCallbackTrouble(); // polled from a normal thread while playing
    return getSecondsSinceCallback() > stallLimitSeconds;
}

std::uint64_t PortAudioIO::getUnderrunCount() const
{
    return m_underruns.load(std::memory_order_relaxed);
}

double PortAudioIO::getLongestCallbackSeconds() const
{
    // m_longestCallback packs nanoseconds in the high bits and the frame count in the low
    // longestFrameBits, so that the pair is updated as one atomic value. The shift drops the
    // frames.
    return double(m_longestCallback.load(std::memory_order_relaxed) >> longestFrameBits) * 1e-9;
}

int PortAudioIO::getLongestCallbackFrames() const
{
    const std::uint64_t mask = (std::uint64_t(1) << longestFrameBits) - 1;
    return int(m_longestCallback.load(std::memory_order_relaxed) & mask);
}

void PortAudioIO::resetLongestCallback()
{
    m_longestCallback.store(0, std::memory_order_relaxed);
}

// PortAudio takes a plain C callback, so this static function gets the object back from the user
// data pointer given to Pa_OpenStream.
int PortAudioIO::processCallback(const void *input, void *output,
                                 unsigned long frames,
                                 const PaStreamCallbackTimeInfo *,
                                 unsigned long statusFlags,
                                 void *data)
{
    auto *io = static_cast<PortAudioIO *>(data);
    if (statusFlags & paOutputUnderflow) {
        io->m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
    return io->process(static_cast<const float *>(input),
                       static_cast<float *>(output), int(frames));
}

int PortAudioIO::process(const float *input, float *output, int frames)
{
    m_callbackCount.fetch_add(1, std::memory_order_relaxed);
    // The stamp serves twice: as the sign of life for stall detection and as the start of this
    // callback's timing.
    const std::int64_t startNs = markProgress();

    if ((!m_source && !m_target) || !m_stream) return paContinue;

    if (frames > m_capacity) {
        allocateBuffers(frames);
    }
    // Taken after any growth above, because allocateBuffers may move the pointer table.
    float *const *buffers = m_bufferPointers.data();

    // Recording comes first because playback reuses the same arrays. The target has to take what
    // it needs during putSamples, since the contents are overwritten afterwards.
    if (m_target && input) {
        deinterleave(input, m_recordChannelsOpened, frames, buffers);
        mapChannels(buffers, m_recordChannelsOpened, m_targetChannels, frames);
        ChannelPeaks peaks = measurePeaks(buffers, m_targetChannels, frames);
        m_target->putSamples(buffers, m_targetChannels, frames);
        m_target->setInputLevels(peaks.left, peaks.right);
    }

    if (!output) return paContinue;
    const int deviceChannels = m_playbackChannelsOpened;
    if (!m_source) {
        // Output without a source gets silence, as the device buffer is not cleared for us.
        std::fill(output, output + size_t(frames) * deviceChannels, 0.0f);
        return paContinue;
    }

    int received = 0;
    try {
        received = m_source->getSourceSamples(buffers, m_sourceChannels, frames);
    } catch (const std::exception &e) {
        // Nothing may propagate into PortAudio's C code: play silence.
        if (!m_sourceFailed) {
            std::strncpy(m_sourceFailure, e.what(), sizeof m_sourceFailure - 1);
            // Set after the text is written, so a reader that sees the flag finds the message
            // complete. m_sourceFailed lets only the first failure write the text, so it does not
            // change while being read.
            m_sourceFailurePending = true;
            m_sourceFailed = true;
        }
        received = 0;
    }
    // The source's answer is clamped to 0 up to frames, so a wrong count cannot push the fill
    // below out of bounds.
    received = std::max(0, std::min(received, frames));
    if (received < frames) {
        m_lastRequested.store(frames, std::memory_order_relaxed);
        m_lastReceived.store(received, std::memory_order_relaxed);
        // Incremented after the two figures are stored, with the stronger default ordering, so a
        // reader that sees the new count also sees figures at least that recent.
        m_shortBlocks.fetch_add(1);
        for (int c = 0; c < m_sourceChannels; ++c) {
            // The arrays still hold recorded input or an older block past what was received: with
            // 500 of 512 frames, the last 12 are zeroed in each channel.
            std::fill(buffers[c] + received, buffers[c] + frames, 0.0f);
        }
    }

    mapChannels(buffers, m_sourceChannels, deviceChannels, frames);
    // Gain is applied after mapping, so balance acts on the device's channels and the peaks
    // describe what is actually played.
    ChannelPeaks peaks = applyGainAndBalance(buffers, deviceChannels, frames,
                                             m_outputGain.load(std::memory_order_relaxed),
                                             m_outputBalance.load(std::memory_order_relaxed));
    interleave(buffers, deviceChannels, frames, output);
    m_source->setOutputLevels(peaks.left, peaks.right);

    // A callback slower than its block cannot keep the device fed, whatever
    // the device reports.
    const std::int64_t tookNs = steadyNowNs() - startNs;
    // The limit is the block's own duration: 480 frames at 48000 last 10 ms, so a callback taking
    // 12 ms is counted.
    if (m_sampleRate > 0.0 && double(tookNs) * 1e-9 > double(frames) / m_sampleRate) {
        m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
    // A compare-exchange rather than a plain store, so that a reset from
    // another thread is never overwritten by an older maximum.
    const std::uint64_t maxFrames = (std::uint64_t(1) << longestFrameBits) - 1;
    // With the time in the high bits, a plain integer comparison orders by duration first and uses
    // frames only to break ties. The frame count is capped so that it cannot spill into the time.
    const std::uint64_t took = (std::uint64_t(std::max<std::int64_t>(tookNs, 0)) << longestFrameBits) |
        std::min<std::uint64_t>(std::uint64_t(frames), maxFrames);
    std::uint64_t longest = m_longestCallback.load(std::memory_order_relaxed);
    // A failed exchange reloads longest, so the loop compares again and ends once the stored value
    // is at least as large.
    while (took > longest &&
           !m_longestCallback.compare_exchange_weak(longest, took, std::memory_order_relaxed)) {
    }
    return paContinue;
}

}
