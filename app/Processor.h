// The application's audio engine: the open recording in memory, loaded on a
// background thread, played through a real-time stretcher on the device
// callback thread.
#pragma once

#include "AudioDocument.h"
#include "RingBuffer.h"
#include "SpeedTrainer.h"

#include "tessaly/TessalyStretcher.h"
#include "zmaudioio/ApplicationPlaybackSource.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QString>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace brindlewick {
class AudioReadStream;
class ResamplerWrapper;
class SystemPlaybackTarget;
}

class QSocketNotifier;

namespace Vantor {

class FileReadThread;

// The application's own "invalid file format" failure of open().
class InvalidFileFormat : public std::runtime_error
{
public:
    InvalidFileFormat(QString file, QString reason);
    QString getFile() const { return m_file; }
    QString getReason() const { return m_reason; }

private:
    QString m_file;
    QString m_reason;
};

class Processor : public QObject, public brindlewick::ApplicationPlaybackSource
{
    Q_OBJECT

public:
    using Logger = Tessaly::TessalyStretcher::Logger;

    enum ReadStatus {
        NoFile = 0, Reading = 1, ReadCancelled = 2, DecodingFailed = 3,
        OutOfMemory = 4, ReadComplete = 5
    };

    struct Status {
        int playPosition = 0;    // block index
        int blockCount = 0;
        int64_t totalFrames = 0;
        int blockSize = 0;
        int sampleRate = 0;
        int channelCount = 0;
        double timeRatio = 1.0;
        ReadStatus readStatus = NoFile;
    };

    struct DeviceSelection {
        bool automatic = true;
        QByteArray implementation;
        QByteArray device;
    };

    struct DeviceChoice {
        QString label;
        QString shortLabel;
        QByteArray implementation;
        QByteArray device;
        bool automatic = false;
    };

    // Whether the looping setting is read from the user's settings and
    // written back on destruction. A program that only borrows the player
    // leaves them alone.
    enum class Settings { Persisted, NotPersisted };

    explicit Processor(std::shared_ptr<Logger> logger, QObject *parent = nullptr);
    Processor(std::shared_ptr<Logger> logger, Settings settings, QObject *parent = nullptr);
    ~Processor() override;

    // Loading (user-interface thread). Throws the stream library's
    // exceptions, or InvalidFileFormat; a failed open keeps the previous
    // recording playable.
    void open(QString path);
    QString getTrackName() const;
    QString getFileName() const;
    ReadStatus getReadStatus() const;
    Status getStatus() const;
    int getBlockCount() const { return m_document.getBlockCount(); }
    int64_t getTotalFrames() const { return m_document.getTotalFrames(); }
    void clearData();
    const AudioDocument &getDocument() const { return m_document; }

    // Stretcher options for playback (realTime) or for rendering offline.
    int getOptions(bool realTime) const;
    static int getWindowClass(int crispness);

    // The dials, read by the next callback. Changing the engine, centre
    // focus (channels together) or the window class of the crispness
    // builds the replacement stretcher in the setter, on the calling
    // thread; the callback takes it over without waiting.
    double getTimeRatio() const;
    void setTimeRatio(double ratio);
    double getPitchScale() const;
    void setPitchScale(double scale);
    bool isEngineFiner() const;
    void setEngineFiner(bool finer);
    bool isFormantPreserved() const;
    void setFormantPreserved(bool preserved);
    bool isChannelsTogether() const;
    void setChannelsTogether(bool together);
    int getCrispness() const;
    void setCrispness(int crispness);
    float getGain() const;
    void setGain(float gain);
    float getRangeStart() const;
    float getRangeEnd() const;

    bool isPlaying() const;
    bool isLooping() const;
    int getPlayPosition() const;
    int getSampleRate() const;
    float getPlayProportion() const;
    bool isPlayPositionAtRangeBoundary() const;

    // Device callbacks that played silence rather than wait: the window
    // thread held the playback state (open, pause, rewind), or the read
    // thread the document, at that moment.
    std::uint64_t getMissedCallbacks() const { return m_missedCallbacks.load(); }

    // Speed trainer (window thread). Turning it on sets the speed for pass 0 at
    // once; each loop wrap while looping and playing moves to the next pass, the
    // new ratio applied from the first block after the wrap. Off: the current
    // speed stays.
    void setSpeedTrainer(const SpeedTrainer &trainer, bool on);
    bool isSpeedTrainerOn() const;
    int getSpeedTrainerPass() const;

    // Peak level since the last call (user-interface thread, no lock).
    float getLiveLevel();

    brindlewick::ApplicationPlaybackSource *getApplicationPlaybackSource();
    bool selectPlaybackDevice(const DeviceSelection &selection, std::string &errorString);
    // Closes the playback device and keeps none (before reopening one
    // after the set of devices changed).
    void releasePlaybackTarget();
    std::vector<DeviceChoice> getPlaybackDeviceChoices() const;

    // Estimates the tempo from about ten seconds of the recording. Returns
    // false only if the analysis could not be set up.
    bool estimateTempo(float &tempo, float &wholeLengthTempo, std::set<float> &candidates);

    // True when the device stream claims to run but its callback has
    // stopped (a sound server that died). The window's poll timer asks.
    bool isPlaybackStalled() const;

    // Device blocks played late or short since the device was opened.
    std::uint64_t getPlaybackUnderruns() const;

    // The device's longest callback, in seconds, and the frames of its
    // block, since the device was opened or resetLongestPlaybackCallback();
    // 0 without a device.
    double getLongestPlaybackCallbackSeconds() const;
    int getLongestPlaybackCallbackFrames() const;
    void resetLongestPlaybackCallback();

    // ApplicationPlaybackSource
    std::string getClientName() const override { return "Tessaly Audio"; }
    int getApplicationSampleRate() const override { return 0; }
    int getApplicationChannelCount() const override { return 0; }
    void setSystemPlaybackBlockSize(int frames) override;
    void setSystemPlaybackSampleRate(int rate) override;
    void setSystemPlaybackChannelCount(int channels) override;
    void setSystemPlaybackLatency(int) override {}
    int getSourceSamples(float *const *buffers, int channels, int frames) override;
    void setOutputLevels(float left, float right) override;
    void audioProcessingOverload() override {}

signals:
    void playEnded();

public slots:
    void rewind();
    void play();
    void pause();
    void preview(float proportion);
    void endPreview();
    void jumpToProportion(float proportion);
    void setRangeStart(float proportion);
    void setRangeEnd(float proportion);
    void togglePlay();
    void toggleLoop();

public:
    void setPlaying(bool playing);

private:
    struct Range { int start; int end; };

    // What decides whether a stretcher must be rebuilt.
    struct StretcherKind {
        int windowClass = 1;
        bool channelsTogether = false;
        bool finer = true;
        bool operator==(const StretcherKind &o) const {
            return windowClass == o.windowClass && channelsTogether == o.channelsTogether &&
                finer == o.finer;
        }
        bool operator!=(const StretcherKind &o) const { return !(*this == o); }
    };

    // A stretcher and its kind. Built on the window thread, handed to the
    // callback whole.
    struct Playback {
        std::unique_ptr<Tessaly::TessalyStretcher> stretcher;
        StretcherKind kind;
    };

    enum class Feed { Fed, Ended, Busy };

    StretcherKind currentKind() const;
    SpeedTrainer currentTrainer() const;
    std::unique_ptr<Playback> buildPlayback(int sampleRate, int channels) const;
    void prepareStretcher();
    void releaseRetired();
    void adoptPending();

    // These expect m_audioMutex held.
    void releaseBuffers();
    void allocateBuffers(int channels, int frames);
    void applyParameters();
    int render(int frames);
    Feed feedBlock();
    void stopAtEnd();
    void loopWrapped();

    Range rangeOf(int blockCount) const;
    void cancelReadThread();
    void reportMissedCallbacks();

    // Names, the read thread and the devices: never taken by the callback.
    mutable std::mutex m_mutex;
    // What the callback plays through. The callback only ever tries it: a
    // window-thread holder (open, pause, rewind) costs one silent block.
    std::mutex m_audioMutex;
    // Serialises building stretchers (window thread).
    std::mutex m_buildMutex;

    AudioDocument m_document;
    std::shared_ptr<Logger> m_logger;
    const Settings m_settings;

    QString m_fileName;
    QString m_trackName;

    std::unique_ptr<brindlewick::SystemPlaybackTarget> m_target;
    std::unique_ptr<brindlewick::ResamplerWrapper> m_wrapper;
    DeviceSelection m_lastSelection;

    std::unique_ptr<Playback> m_playback; // the callback's, under m_audioMutex
    // A replacement waiting for the callback, and the ones it has put
    // aside for the window thread to delete.
    std::atomic<Playback *> m_pending{nullptr};
    static constexpr int kRetiredSlots = 4;
    std::atomic<Playback *> m_retired[kRetiredSlots] = {};
    // Under m_buildMutex: what the callback has, and what was last handed.
    StretcherKind m_live;
    StretcherKind m_handed;
    int m_stretcherChannels = 0;

    // The dials and transport: written by the window, read by the callback.
    std::atomic<float> m_rangeStart{0.f};
    std::atomic<float> m_rangeEnd{1.f};
    // Moved under the document mutex (window and callback), read anywhere.
    std::atomic<int> m_playPosition{0};
    std::atomic<int> m_previewPosition{-1};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_looping{false};
    std::atomic<float> m_gain{1.f};
    std::atomic<double> m_timeRatio{1.0};
    std::atomic<double> m_pitchScale{1.0};
    std::atomic<bool> m_finer{true};
    std::atomic<bool> m_formant{false};
    std::atomic<bool> m_channelsTogether{false};
    std::atomic<int> m_crispness{5};

    // Each field alone is valid whenever the whole was, so a wrap that
    // reads them while the window writes still gets a usable speed.
    std::atomic<double> m_trainerStart{70.0};
    std::atomic<double> m_trainerStep{5.0};
    std::atomic<double> m_trainerTarget{100.0};
    std::atomic<int> m_trainerPasses{1};
    std::atomic<bool> m_trainerOn{false};
    std::atomic<int> m_trainerPass{0};

    const int m_blockSize = 256;
    static constexpr int kOutputFrames = 16384;
    std::vector<float *> m_inputs;
    std::vector<float *> m_outputs;
    std::vector<float *> m_outputAt; // m_outputs addressed at an offset
    int m_outputCapacity = 0;

    Korrin::RingBuffer<float> m_levels{256};
    std::atomic<bool> m_discardLevels{false};
    float m_lastLevel = 0.f;
    bool m_namedPlaybackThread = false;

    // Callbacks that found m_audioMutex (or the document) taken and played
    // silence; logged from the window thread.
    std::atomic<std::uint64_t> m_missedCallbacks{0};
    std::uint64_t m_reportedMissed = 0;

    // The end of playback, seen by the callback, is signalled from the
    // window thread: an emit from the callback would allocate and lock.
    std::atomic<bool> m_endPending{false};
    int m_wakeFd = -1;
    QSocketNotifier *m_wakeNotifier = nullptr;
    void deliverEnd();

    // While playing: notices a device whose callback has stopped (a sound
    // server that went away) and stops, instead of showing "playing" for
    // ever.
    QTimer m_watchdog;
    void checkPlayback();

    std::unique_ptr<brindlewick::AudioReadStream> m_stream;
    std::unique_ptr<FileReadThread> m_readThread;
};

}
