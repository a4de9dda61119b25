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

    explicit Processor(std::shared_ptr<Logger> logger, QObject *parent = nullptr);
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

    // All of these expect m_mutex held.
    void cancelReadThread();
    void releaseBuffers();
    void allocateBuffers(int channels, int frames);
    void buildStretcher();
    void applyParameters();
    Range rangeLocked(int blockCount) const;
    bool feedBlock();
    void stopAtEnd();
    void loopWrapped();
    void growOutput(int frames, int keep);

    mutable std::mutex m_mutex;
    AudioDocument m_document;
    std::shared_ptr<Logger> m_logger;

    QString m_fileName;
    QString m_trackName;

    std::unique_ptr<brindlewick::SystemPlaybackTarget> m_target;
    std::unique_ptr<brindlewick::ResamplerWrapper> m_wrapper;
    DeviceSelection m_lastSelection;

    std::unique_ptr<Tessaly::TessalyStretcher> m_stretcher;
    int m_stretcherChannels = 0;
    int m_builtWindowClass = 1;
    bool m_builtChannelsTogether = false;
    bool m_builtFiner = true;

    float m_rangeStart = 0.f;
    float m_rangeEnd = 1.f;
    int m_playPosition = 0;
    int m_previewPosition = -1;
    bool m_playing = false;
    bool m_looping = false;
    float m_gain = 1.f;

    const int m_blockSize = 256;
    static constexpr int kOutputFrames = 16384;
    std::vector<float *> m_inputs;
    std::vector<float *> m_outputs;
    std::vector<float *> m_outputAt; // m_outputs addressed at an offset
    int m_outputCapacity = 0;

    double m_timeRatio = 1.0;
    double m_pitchScale = 1.0;
    bool m_finer = true;
    bool m_formant = false;
    bool m_channelsTogether = false;
    int m_crispness = 5;

    SpeedTrainer m_trainer;
    bool m_trainerOn = false;
    int m_trainerPass = 0;

    Korrin::RingBuffer<float> m_levels{256};
    std::atomic<bool> m_discardLevels{false};
    float m_lastLevel = 0.f;
    bool m_namedPlaybackThread = false;

    // While playing: notices a device whose callback has stopped (a sound
    // server that went away) and stops, instead of showing "playing" for
    // ever.
    QTimer m_watchdog;
    void checkPlayback();

    std::unique_ptr<brindlewick::AudioReadStream> m_stream;
    std::unique_ptr<FileReadThread> m_readThread;
};

}
