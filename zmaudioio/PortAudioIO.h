// Sound output (and input) through one PortAudio stream on named devices.
#pragma once

#include "SystemAudioIO.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

typedef void PaStream;
struct PaStreamCallbackTimeInfo;

namespace brindlewick {

class PortAudioIO : public SystemAudioIO
{
public:
    enum class Mode : int { Playback = 0, Record = 1, Duplex = 2 };

    // Opens and starts the stream. On failure the object stays unusable
    // and getStartupErrorText() says why. Empty names mean the default
    // device; a name that matches no device falls back to the default.
    PortAudioIO(Mode mode,
                ApplicationRecordTarget *target,
                ApplicationPlaybackSource *source,
                const std::string &recordDevice,
                const std::string &playbackDevice);
    ~PortAudioIO() override;

    static std::vector<std::string> getRecordDeviceNames();
    static std::vector<std::string> getPlaybackDeviceNames();

    bool isRecordSourceOK() const override;
    bool isTargetOK() const override;
    std::string getStartupErrorText() const { return m_startupError; }

    double getCurrentTime() const override;

    void suspend() override;
    void resume() override;

    std::uint64_t getCallbackCount() const override;
    double getSecondsSinceCallback() const override;
    bool isPlaybackStalled() const override;
    std::uint64_t getUnderrunCount() const override;
    double getLongestCallbackSeconds() const override;
    int getLongestCallbackFrames() const override;
    void resetLongestCallback() override;

    // A running stream that has gone this long without a callback counts
    // as stalled. Generous, because a sound server may hold back the first
    // callbacks of a new stream for a second or two.
    static constexpr double stallLimitSeconds = 2.5;

    // Latency PortAudio reported for the open stream, in frames.
    int getOutputLatency() const { return m_outputLatency; }
    int getInputLatency() const { return m_inputLatency; }
    int getBlockSize() const { return m_blockSize; }
    double getSampleRate() const { return m_sampleRate; }

private:
    static int processCallback(const void *input, void *output,
                               unsigned long frames,
                               const PaStreamCallbackTimeInfo *timeInfo,
                               unsigned long statusFlags,
                               void *data);
    int process(const float *input, float *output, int frames);

    static bool acquirePortAudio();
    static void releasePortAudio();
    static std::vector<std::string> listDevices(bool record);
    static int getDeviceIndex(const std::string &name, bool record);
    static void log(const std::string &text);

    int openStream(int recordDevice, int playbackDevice, unsigned long framesPerBuffer);
    void allocateBuffers(int frames);
    std::int64_t markProgress();

    Mode m_mode;
    PaStream *m_stream = nullptr;
    bool m_holdsPortAudio = false;

    int m_blockSize = 0;
    double m_sampleRate = 0.0;

    // Wanted counts are those the application declared (2 when it has no
    // preference); opened counts are those of the device stream.
    int m_playbackChannels = 2;
    int m_recordChannels = 2;
    int m_playbackChannelsOpened = 0;
    int m_recordChannelsOpened = 0;

    // Channels the playback source is asked for on each block: what it
    // declared, else what it was told the device uses.
    int m_sourceChannels = 0;
    int m_targetChannels = 0;

    int m_outputLatency = 0;
    int m_inputLatency = 0;

    // Per-channel work buffers of the callback, m_capacity frames long:
    // the block size, grown only if PortAudio ever asks for more.
    std::vector<std::vector<float>> m_buffers;
    std::vector<float *> m_bufferPointers;
    int m_capacity = 0;

    std::atomic<bool> m_suspended{false};

    // What went wrong in callbacks, kept there without allocating or
    // locking and logged by reportCallbackTrouble() from a normal thread
    // (suspend, resume, the stall poll, closing).
    void reportCallbackTrouble() const;
    std::atomic<std::uint64_t> m_shortBlocks{0};
    mutable std::uint64_t m_reportedShortBlocks = 0; // guarded by m_reportMutex
    std::atomic<int> m_lastRequested{0};
    std::atomic<int> m_lastReceived{0};
    bool m_sourceFailed = false; // callback thread only
    mutable std::atomic<bool> m_sourceFailurePending{false};
    char m_sourceFailure[256] = {};
    mutable std::mutex m_reportMutex; // never taken by the callback

    std::string m_startupError;

    // Watchdog state. Relaxed: each value is read on its own by the polling
    // thread and orders nothing else.
    std::atomic<std::uint64_t> m_callbackCount{0};
    std::atomic<std::int64_t> m_lastProgressNs{0};
    std::atomic<std::uint64_t> m_underruns{0};
    // The longest callback: nanoseconds above, its block's frames in the low
    // bits, so that one atomic holds both and the larger value is the
    // longer callback.
    static constexpr int longestFrameBits = 24;
    std::atomic<std::uint64_t> m_longestCallback{0};
};

}
