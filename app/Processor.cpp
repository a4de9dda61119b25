/*
 * Plays a decoded file through a time and pitch stretcher and answers the window's questions about
 * it. open() resolves the path, builds a stretcher and starts a read thread that fills the
 * document; the device side then calls getSourceSamples, which pulls blocks through render and
 * feedBlock. Settings reach the callback through members it reads as it runs, or as a whole
 * prepared stretcher passed through m_pending, the old one coming back through m_retired. Locks
 * nest in the order m_buildMutex, m_audioMutex, document mutex, and the callback only tries the
 * last two. The end of playback travels back through a flag and an eventfd.
 */
#include "Processor.h"

#include "Debug.h"
#include "FileReadThread.h"
#include "StretcherOptions.h"
#include "TempoEstimation.h"

#include "zmaudioio/AudioFactory.h"
#include "zmaudioio/ResamplerWrapper.h"
#include "zmaudioio/SystemPlaybackTarget.h"
#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/ChannelMapping.h"
#include "zmaudiostream/PrintableText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using Tessaly::TessalyStretcher;

namespace Vantor {

namespace {
// The dial ranges a playback stretcher is prepared for when it is built.
constexpr double kLeastRatio = 0.1, kMostRatio = 10.0;
constexpr double kLeastPitch = 0.125, kMostPitch = 8.0;
}

InvalidFileFormat::InvalidFileFormat(QString file, QString reason) :
    std::runtime_error(QString("Invalid file format for file \"%1\": %2")
                       .arg(QString::fromStdString(brindlewick::printableText(file.toStdString())), reason)
                       .toStdString()),
    m_file(file),
    m_reason(reason)
{
    Debug::log() << "ERROR: Invalid file format: " << brindlewick::printableText(file.toStdString())
                 << ": " << reason << endl;
}

Processor::Processor(std::shared_ptr<Logger> logger, QObject *parent) :
    Processor(std::move(logger), Settings::Persisted, parent)
{
}

Processor::Processor(std::shared_ptr<Logger> logger, Settings settings, QObject *parent) :
    QObject(parent),
    m_logger(std::move(logger)),
    m_settings(settings)
{
    if (m_settings == Settings::Persisted) {
        QSettings stored;
        stored.beginGroup("General");
        m_looping = stored.value("looping", false).toBool();
        stored.endGroup();
    }
    m_watchdog.setInterval(500);
    connect(&m_watchdog, &QTimer::timeout, this, &Processor::checkPlayback);
    // Nonblocking on both sides: the callback's write must not wait, and deliverEnd also reads
    // when nothing was written. If the descriptor or the application is missing there is no
    // notifier, and the watchdog's next tick delivers the end instead, up to about half a second
    // later.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0 && QCoreApplication::instance()) {
        m_wakeNotifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        connect(m_wakeNotifier, &QSocketNotifier::activated, this, &Processor::deliverEnd);
    }
}

// Runs every 500 ms while the watchdog is on, and does the chores the callback leaves to this
// thread: deleting old stretchers, logging missed callbacks and delivering an end. A stalled
// device is treated as the end of playback, so the window gets playEnded rather than a position
// that stands still.
void Processor::checkPlayback()
{
    releaseRetired();
    reportMissedCallbacks();
    deliverEnd();
    if (!isPlaybackStalled()) return;
    Debug::log() << "WARNING: Processor::checkPlayback: The playback device has stopped "
                 << "asking for audio (sound server gone?), stopping" << endl;
    setPlaying(false);
    emit playEnded();
}

void Processor::deliverEnd()
{
    if (m_wakeFd >= 0) {
        // Reading resets the counter, so the notifier stops firing, and several writes collapse
        // into one. It comes before the flag is taken: an end raised in between is then either
        // emitted now or leaves the descriptor readable for another call.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
    }
    if (m_endPending.exchange(false)) emit playEnded();
}

void Processor::reportMissedCallbacks()
{
    // The callback only counts, since logging could hold it up. The difference is logged: with 7
    // counted and 5 reported earlier the line says 2. Using the value loaded once keeps misses
    // that arrive meanwhile for the next report.
    const std::uint64_t missed = m_missedCallbacks.load();
    if (missed == m_reportedMissed) return;
    Debug::log() << "WARNING: Processor: " << qulonglong(missed - m_reportedMissed)
                 << " device callback(s) played silence while the playback state was busy" << endl;
    m_reportedMissed = missed;
}

Processor::~Processor()
{
    if (m_settings == Settings::Persisted) {
        QSettings settings;
        settings.beginGroup("General");
        settings.setValue("looping", isLooping());
        settings.endGroup();
    }
    // The target first: its callback reaches into everything below.
    m_target.reset();
    // The read thread uses the stream, so it must have ended before the stream is deleted.
    // clearData locks m_audioMutex itself and so has to run before the block below takes it.
    cancelReadThread();
    m_stream.reset();
    clearData();
    {
        std::lock_guard<std::mutex> build(m_buildMutex);
        std::lock_guard<std::mutex> guard(m_audioMutex);
        releaseBuffers();
        m_playback.reset();
        delete m_pending.exchange(nullptr);
        releaseRetired();
    }
    // The notifier goes before the descriptor is closed, as it must not watch a closed or reused
    // one.
    delete m_wakeNotifier;
    m_wakeNotifier = nullptr;
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// Asks the thread to stop and then blocks until it has, so on return it no longer reads m_stream;
// callers rely on this before they replace or delete the stream. Do not call it with m_audioMutex
// held: the thread was given clearData, which locks that mutex, and the wait could then last for
// ever.
void Processor::cancelReadThread()
{
    if (!m_readThread) return;
    m_readThread->cancel();
    m_readThread->wait();
    m_readThread.reset();
}

// Reading of the earlier file stops before the new path is even checked. If opening throws, the
// earlier blocks and stretcher stay in place, while getFileName already gives the new path.
void Processor::open(QString path)
{
    cancelReadThread();
    m_stream.reset();

    Debug::log() << "Processor::open(\"" << brindlewick::printableText(path.toStdString()) << "\")" << endl;

    // A name that exists as it stands wins over any reading as a URL. If no reading leads to a
    // local file, the text goes unchanged to the stream factory.
    if (!QFileInfo::exists(path)) {
        Debug::log() << "Processor::open: Not found as a file, trying as URL" << endl;
        const QUrl url(path, QUrl::TolerantMode);
        if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile())) {
            Debug::log() << "Processor::open: Found as a URL" << endl;
            path = url.toLocalFile();
        }
    }
    if (!QFileInfo::exists(path)) {
        Debug::log() << "Processor::open: Not found as URL, trying as encoded URL" << endl;
        const QUrl url = QUrl::fromEncoded(path.toUtf8());
        if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile())) {
            Debug::log() << "Processor::open: Found as encoded URL" << endl;
            path = url.toLocalFile();
        }
    }

    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fileName = path;
        m_trackName.clear();
    }
    Debug::log() << "Processor::open: File name = " << brindlewick::printableText(path.toStdString()) << endl;

    std::unique_ptr<brindlewick::AudioReadStream> stream;
    try {
        stream.reset(brindlewick::AudioReadStreamFactory::createReadStream(path.toUtf8().toStdString()));
    } catch (...) {
        Debug::log() << "Processor::open: Open failed, re-throwing exception" << endl;
        throw;
    }
    if (!stream || stream->getChannelCount() == 0) {
        Debug::log() << "Processor::open: Open failed without an exception, throwing InvalidFileFormat" << endl;
        throw InvalidFileFormat(path, "unknown audio format");
    }

    const QString trackName = QString::fromStdString(stream->getTrackName());
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_trackName = trackName;
    }
    Debug::log() << "Processor::open: Succeeded" << endl;
    Debug::log() << "Processor::open: Track name = \"" << trackName << "\"" << endl;

    clearData();

    const int channels = int(stream->getChannelCount());
    const int rate = int(stream->getSampleRate());
    Debug::log() << "Processor::open: File sample rate = " << rate << endl;
    Debug::log() << "Processor::open: File channel count = " << channels << endl;

    // Declared outside the locks so that the old stretcher is deleted when open() returns, after
    // the callback has been let in again.
    std::unique_ptr<Playback> previous;
    {
        std::lock_guard<std::mutex> build(m_buildMutex);
        releaseRetired();
        // A stretcher still waiting was built for the old rate and channel count; left there, the
        // callback would adopt it for the new file.
        delete m_pending.exchange(nullptr);
        // Built before the callback is shut out, which is only for the swap.
        std::unique_ptr<Playback> playback = buildPlayback(rate, channels);
        Debug::log() << "Processor::open: Constructed stretcher with rate " << rate
                     << ", channels " << channels << ", options " << getOptions(true)
                     << ", max process size " << m_blockSize << endl;
        m_live = m_handed = playback->kind;
        {
            // Format, buffers, stretcher and channel count have to change together, since the
            // callback uses them as one set. It plays silence if it comes by during the swap.
            std::lock_guard<std::mutex> guard(m_audioMutex);
            releaseBuffers();
            m_document.setFormat(rate, channels);
            allocateBuffers(channels, m_blockSize);
            previous = std::move(m_playback);
            m_playback = std::move(playback);
            m_stretcherChannels = channels;
            m_playPosition = 0;
            m_previewPosition = -1;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stream = std::move(stream);
        // Started only after the format is set and the positions are put back. The thread is given
        // clearData instead of the document's own clear, because clearData keeps the callback out
        // while the blocks go.
        m_readThread = std::make_unique<FileReadThread>(
            m_document, m_stream.get(), [this] { clearData(); });
        m_readThread->setObjectName("FileRead");
        m_readThread->start(QThread::InheritPriority);
    }

    if (m_wrapper) {
        Debug::log() << "Processor::open: Setting sample rate on ResamplerWrapper" << endl;
        m_wrapper->changeApplicationSampleRate(rate);
    }
}

// Without a title in the file, the file name up to its first dot serves: "a.b.wav" becomes "a".
QString Processor::getTrackName() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_trackName.isEmpty()) return m_trackName;
    const QString base = QFileInfo(m_fileName).fileName();
    const int dot = base.indexOf('.');
    return dot < 0 ? base : base.left(dot);
}

QString Processor::getFileName() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_fileName;
}

Processor::ReadStatus Processor::getReadStatus() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_readThread) return NoFile;
    switch (m_readThread->getState()) {
    case FileReadThread::Reading: return Reading;
    case FileReadThread::Complete: return ReadComplete;
    case FileReadThread::Cancelled: return ReadCancelled;
    case FileReadThread::DecodingFailed: return DecodingFailed;
    case FileReadThread::OutOfMemory: return OutOfMemory;
    }
    return NoFile;
}

// Fields are read one after another while the callback may be running, so they need not belong to
// the same instant. getReadStatus locks m_mutex, so the caller must not hold it.
Processor::Status Processor::getStatus() const
{
    Status s;
    s.playPosition = m_playPosition;
    s.blockSize = m_blockSize;
    s.sampleRate = m_document.getSampleRate();
    s.channelCount = m_document.getChannelCount();
    s.timeRatio = m_timeRatio;
    s.blockCount = m_document.getBlockCount();
    s.totalFrames = m_document.getTotalFrames();
    s.readStatus = getReadStatus();
    return s;
}

void Processor::clearData()
{
    // Serialised with the callback, which keeps block pointers.
    std::lock_guard<std::mutex> guard(m_audioMutex);
    m_document.clear();
}

// The caller keeps the callback out, as it writes through these pointers. Run this before
// allocateBuffers, which overwrites the pointers without freeing them.
void Processor::releaseBuffers()
{
    for (float *p : m_inputs) delete[] p;
    for (float *p : m_outputs) delete[] p;
    m_inputs.clear();
    m_outputs.clear();
    m_outputCapacity = 0;
}

void Processor::allocateBuffers(int channels, int frames)
{
    m_inputs.assign(size_t(channels), nullptr);
    m_outputs.assign(size_t(channels), nullptr);
    m_outputAt.assign(size_t(channels), nullptr);
    // A device block longer than this is rendered in several parts.
    const int outputFrames = std::max(frames, kOutputFrames);
    for (int c = 0; c < channels; ++c) {
        m_inputs[size_t(c)] = new float[size_t(frames)]();
        m_outputs[size_t(c)] = new float[size_t(outputFrames)]();
    }
    m_outputCapacity = outputFrames;
}

// Stretchers ---------------------------------------------------------------

int Processor::getOptions(bool realTime) const
{
    StretchSettings settings;
    settings.finer = m_finer;
    settings.formantPreserved = m_formant;
    settings.channelsTogether = m_channelsTogether;
    settings.crispness = m_crispness;
    return stretcherOptions(settings, realTime);
}

int Processor::getWindowClass(int crispness)
{
    return windowClassOf(crispness);
}

// Names the three properties that need a new stretcher when they change; the rest is set on a
// running one by applyParameters. Crispness counts only through its window class, so steps within
// a class do not cause a rebuild.
Processor::StretcherKind Processor::currentKind() const
{
    StretcherKind kind;
    kind.windowClass = getWindowClass(m_crispness);
    kind.channelsTogether = m_channelsTogether;
    kind.finer = m_finer;
    return kind;
}

std::unique_ptr<Processor::Playback> Processor::buildPlayback(int rate, int channels) const
{
    auto playback = std::make_unique<Playback>();
    playback->kind = currentKind();
    const double ratio = m_timeRatio, pitch = m_pitchScale;
    auto s = std::make_unique<TessalyStretcher>(size_t(rate), size_t(channels), m_logger,
                                                getOptions(true), ratio, pitch);
    s->setMaxProcessSize(size_t(m_blockSize));
    // The engines size their buffers for the ratios they have met: meet
    // the dials' whole range here, so that turning one never grows them
    // on the audio thread. The ends are met exactly: the output buffers'
    // size follows the largest ratio.
    const int steps = 20;
    for (int i = 0; i <= steps; ++i) {
        // Spaces the ratios evenly on a logarithmic scale: step 0 gives 0.1, step 10 gives 0.1
        // times the root of 100, which is 1.0, and step 20 takes 10.0 directly, as pow might land
        // just beside it.
        const double r = (i == steps) ? kMostRatio
            : kLeastRatio * std::pow(kMostRatio / kLeastRatio, double(i) / steps);
        for (double p : {kLeastPitch, 0.5, 1.0, 2.0, kMostPitch}) {
            s->setPitchScale(p);
            s->setTimeRatio(r);
        }
    }
    // Puts the current dial values back after the sweep, then resets, so the first block does not
    // start from the sweep's last values.
    s->setTimeRatio(ratio);
    s->setPitchScale(pitch);
    s->reset();
    playback->stretcher = std::move(s);
    return playback;
}

// Window thread: hands the callback a new stretcher when the current one
// is of the wrong kind. One it has not taken yet is kept if it still fits.
void Processor::prepareStretcher()
{
    std::lock_guard<std::mutex> build(m_buildMutex);
    releaseRetired();
    std::unique_ptr<Playback> playback(m_pending.exchange(nullptr));
    // Taking a stretcher back shows that the callback never adopted it, so the one playing is
    // still m_live. Finding none means the last one handed over is now playing, or nothing was
    // handed over and both kinds are already equal.
    if (playback) m_handed = m_live;
    else m_live = m_handed;
    const int channels = m_document.getChannelCount();
    if (channels == 0) return; // open() builds the first
    const StretcherKind wanted = currentKind();
    // Switching a setting on and back off before the callback runs ends here: the stretcher taken
    // back no longer fits and is deleted on return, and the playing one stays.
    if (wanted == m_live) return;
    if (!playback || playback->kind != wanted) {
        playback = buildPlayback(m_document.getSampleRate(), channels);
    }
    m_handed = wanted;
    m_pending.store(playback.release());
}

// Frees what the callback has put aside. Once all slots are full, adoptPending cannot take the
// next stretcher until they are emptied here, so the watchdog, open() and prepareStretcher each
// call it.
void Processor::releaseRetired()
{
    for (auto &slot : m_retired) delete slot.exchange(nullptr);
}

// Callback: takes over a prepared stretcher, leaving the old one for the
// window thread to delete. With no free slot it waits for a later call.
void Processor::adoptPending()
{
    if (!m_pending.load()) return;
    for (auto &slot : m_retired) {
        // A free slot is found before anything is taken, as the old stretcher needs somewhere to
        // go. Only the callback fills slots, so one seen empty stays empty.
        if (slot.load()) continue;
        Playback *next = m_pending.exchange(nullptr);
        if (!next) return;
        slot.store(m_playback.release());
        m_playback.reset(next);
        return;
    }
}

// Runs at the start of each callback that plays, so dial changes take hold at the next device
// block. The options after the early return are set for the other engine only.
void Processor::applyParameters()
{
    TessalyStretcher &s = *m_playback->stretcher;
    s.setTimeRatio(m_timeRatio);
    s.setPitchScale(m_pitchScale);
    s.setFormantOption(m_formant ? TessalyStretcher::OptionFormantPreserved
                                 : TessalyStretcher::OptionFormantShifted);
    if (m_playback->kind.finer) return;
    s.setPitchOption(TessalyStretcher::OptionPitchHighConsistency);
    const CrispnessOptions &c = crispnessOptions(m_crispness);
    s.setTransientsOption(c.transients);
    s.setPhaseOption(c.phase);
    s.setDetectorOption(c.detector);
}

// Parameters ---------------------------------------------------------------

double Processor::getTimeRatio() const { return m_timeRatio; }
void Processor::setTimeRatio(double ratio) { m_timeRatio = ratio; }
double Processor::getPitchScale() const { return m_pitchScale; }
void Processor::setPitchScale(double scale) { m_pitchScale = scale; }
bool Processor::isEngineFiner() const { return m_finer; }
bool Processor::isFormantPreserved() const { return m_formant; }
void Processor::setFormantPreserved(bool preserved) { m_formant = preserved; }
bool Processor::isChannelsTogether() const { return m_channelsTogether; }
int Processor::getCrispness() const { return m_crispness; }
float Processor::getGain() const { return m_gain; }
void Processor::setGain(float gain) { m_gain = gain; }
float Processor::getRangeStart() const { return m_rangeStart; }
float Processor::getRangeEnd() const { return m_rangeEnd; }
bool Processor::isPlaying() const { return m_playing; }
bool Processor::isLooping() const { return m_looping; }
int Processor::getPlayPosition() const { return m_playPosition; }
bool Processor::isSpeedTrainerOn() const { return m_trainerOn; }
int Processor::getSpeedTrainerPass() const { return m_trainerPass; }

// The flag is stored first because prepareStretcher reads it through currentKind to decide what is
// wanted. The call may build a whole stretcher before it returns.
void Processor::setEngineFiner(bool finer)
{
    m_finer = finer;
    prepareStretcher();
}

void Processor::setChannelsTogether(bool together)
{
    m_channelsTogether = together;
    prepareStretcher();
}

void Processor::setCrispness(int crispness)
{
    m_crispness = std::clamp(crispness, 0, 6);
    prepareStretcher();
}

void Processor::setSpeedTrainer(const SpeedTrainer &trainer, bool on)
{
    // Switched off while the fields change, so a loop wrap that begins meanwhile does not compute
    // a speed from half-updated values.
    m_trainerOn = false;
    m_trainerStart = trainer.startPercent;
    m_trainerStep = trainer.stepPercent;
    m_trainerTarget = trainer.targetPercent;
    m_trainerPasses = trainer.passesPerStep;
    if (!on || !trainer.isValid()) return;
    m_trainerPass = 0;
    // The ratio is new length over old, so a speed of 50 percent gives 2.0 and 200 percent gives
    // 0.5. The switch goes on last, once pass and ratio are in place.
    m_timeRatio = 100.0 / trainer.speedForPass(0);
    m_trainerOn = true;
}

SpeedTrainer Processor::currentTrainer() const
{
    SpeedTrainer t;
    t.startPercent = m_trainerStart;
    t.stepPercent = m_trainerStep;
    t.targetPercent = m_trainerTarget;
    t.passesPerStep = m_trainerPasses;
    return t;
}

int Processor::getSampleRate() const
{
    return m_document.getSampleRate();
}

float Processor::getPlayProportion() const
{
    const int n = m_document.getBlockCount();
    if (n == 0) return 0.f;
    return std::min(1.f, float(m_playPosition) / float(n));
}

bool Processor::isPlayPositionAtRangeBoundary() const
{
    const int n = m_document.getBlockCount();
    if (n == 0) return true;
    const float p = std::min(1.f, float(m_playPosition) / float(n));
    // Half a block counts as being at the boundary: with 200 blocks the tolerance is 0.0025. Above
    // 50000 blocks the fixed lower limit takes over.
    const float t = std::max(0.5f / float(n), 0.00001f);
    return std::fabs(p - m_rangeStart) < t || std::fabs(p - m_rangeEnd) < t;
}

// Transport ---------------------------------------------------------------

void Processor::play() { setPlaying(true); }

void Processor::setPlaying(bool on)
{
    if (on && m_target) m_target->resume();
    m_playing = on;
    if (on && !m_target) {
        Debug::log() << "WARNING: Processor::setPlaying: No playback target "
                     << "has been opened, no sound will be heard" << endl;
        Debug::log() << "(You need to call Processor::selectPlaybackDevice)" << endl;
    }
    if (!on && m_target) m_target->suspend();
    // The next setOutputLevels then drops the queued levels, so the meter does not show sound from
    // before the change.
    m_discardLevels.store(true);
    if (on) m_watchdog.start();
    else m_watchdog.stop();
}

// Unlike setPlaying(false), this also drops what the stretcher holds, so playing on starts with
// the block at the play position. The lock taken after the suspend keeps the callback out during
// the reset.
void Processor::pause()
{
    m_playing = false;
    if (m_target) m_target->suspend();
    m_discardLevels.store(true);
    m_watchdog.stop();
    std::lock_guard<std::mutex> guard(m_audioMutex);
    if (m_playback) m_playback->stretcher->reset();
}

void Processor::togglePlay() { setPlaying(!isPlaying()); }

void Processor::toggleLoop()
{
    m_looping = !m_looping;
}

void Processor::rewind()
{
    // Held across both steps, so no block from the old position can enter the stretcher between
    // the move and the reset.
    std::lock_guard<std::mutex> guard(m_audioMutex);
    {
        std::lock_guard<std::mutex> document(m_document.mutex());
        m_playPosition = int(std::floor(float(m_document.getBlockCountLocked()) * m_rangeStart));
    }
    if (m_playback) m_playback->stretcher->reset();
}

// Positions are block indices, moved under the document mutex, where the
// callback moves them too when it feeds a block.
void Processor::jumpToProportion(float x)
{
    std::lock_guard<std::mutex> guard(m_document.mutex());
    m_previewPosition = -1;
    // A proportion of 1 gives the block count, one past the last block; feedBlock treats that as
    // the end. The stretcher is not reset, so sound already inside it is heard first.
    m_playPosition = int(std::floor(std::clamp(x, 0.f, 1.f) * float(m_document.getBlockCountLocked())));
}

// Leaves the play position alone. feedBlock uses the preview position only while playback is off,
// and moves it on by one with each block until the last block or endPreview sets it to -1.
void Processor::preview(float x)
{
    std::lock_guard<std::mutex> guard(m_document.mutex());
    m_previewPosition = int(std::floor(std::clamp(x, 0.f, 1.f) * float(m_document.getBlockCountLocked())));
}

void Processor::endPreview()
{
    m_previewPosition = -1;
}

// Stored unchecked: rangeOf copes with ends that are equal or reversed at the time of use, so the
// two ends can be set in either order.
void Processor::setRangeStart(float x)
{
    Debug::log() << "setRangeStart(" << x << ")" << endl;
    m_rangeStart = x;
}

void Processor::setRangeEnd(float x)
{
    Debug::log() << "setRangeEnd(" << x << ")" << endl;
    m_rangeEnd = x;
}

// Playback callback -------------------------------------------------------

void Processor::setSystemPlaybackBlockSize(int n)
{
    Debug::log() << "Processor::setSystemPlaybackBlockSize: System block size = " << n << endl;
}

void Processor::setSystemPlaybackSampleRate(int n)
{
    Debug::log() << "Processor::setSystemPlaybackSampleRate: System sample rate = " << n << endl;
}

void Processor::setSystemPlaybackChannelCount(int n)
{
    Debug::log() << "Processor::setSystemPlaybackChannelCount: System channel count = " << n << endl;
}

Processor::Range Processor::rangeOf(int n) const
{
    const float start = m_rangeStart, end = m_rangeEnd;
    Range r{0, n};
    // The range is half open: 100 blocks with 0.25 and 0.5 give blocks 25 to 49. Equal ends mean
    // the whole file, and so does a range too narrow to hold a block, such as 0.1 to 0.3 of two
    // blocks.
    if (start != end && (start > 0.f || end < 1.f)) {
        r.start = std::max(0, int(std::floor(float(n) * start)));
        r.end = std::min(n, int(std::floor(float(n) * end)));
        if (r.start >= r.end) r = Range{0, n};
    }
    return r;
}

void Processor::stopAtEnd()
{
    m_playing = false;
    // The window thread emits playEnded: an eventfd write neither
    // allocates nor locks.
    m_endPending = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(m_wakeFd, &one, sizeof one);
    }
}

// The play position has just gone back to the range start: the trainer's
// next speed must reach the stretcher before the block that follows.
void Processor::loopWrapped()
{
    // Previews and single runs do not count as passes. After the start at pass 0, the first wrap
    // makes it pass 1.
    if (!m_trainerOn || !m_playing || !m_looping) return;
    const int pass = ++m_trainerPass;
    m_timeRatio = 100.0 / currentTrainer().speedForPass(pass);
    // Set here directly because applyParameters has already run for this callback; otherwise the
    // old speed would last until the next one.
    m_playback->stretcher->setTimeRatio(m_timeRatio);
}

// Feeds one document block to the stretcher, or tells why not.
Processor::Feed Processor::feedBlock()
{
    const bool previewing = !m_playing && m_previewPosition >= 0;
    const float *block = nullptr;
    int frames = 0;
    int m = 0;
    bool last = false;
    bool wrapped = false;
    {
        // The read thread holds this only to append a block.
        std::unique_lock<std::mutex> guard(m_document.mutex(), std::try_to_lock);
        if (!guard.owns_lock()) return Feed::Busy;
        const int n = m_document.getBlockCountLocked();
        if (n == 0) return Feed::Ended;
        if (previewing) {
            m = m_previewPosition++;
        } else {
            const Range r = rangeOf(n);
            m = m_playPosition;
            if (m < r.start) m = m_playPosition = r.start;
            if (m >= r.end) {
                m_playPosition = r.start;
                if (!m_looping) {
                    ++m_playPosition;
                    return Feed::Ended;
                }
                m = r.start;
                wrapped = true;
            }
            ++m_playPosition;
        }
        // With 10 blocks, block 9 is the last. After it the position returns to the range start at
        // once, whereas a range that ends earlier is wrapped on the next call by the test above.
        last = (m >= n - 1);
        if (last) {
            if (previewing) m_previewPosition = -1;
            else m_playPosition = rangeOf(n).start;
        }
        // A preview may start at the block count itself, which then plays the last block.
        const int index = std::min(m, n - 1);
        // clearData needs the audio mutex, which the callback holds, so the pointer stays usable
        // after the document mutex is released.
        block = m_document.getBlockLocked(index);
        frames = (index == n - 1) ? m_document.getLastBlockFramesLocked() : m_blockSize;
    }
    if (last && !m_looping) stopAtEnd();
    // The new speed has to be set before this block is fed, as the block is the first of the next
    // pass.
    if (wrapped) loopWrapped();

    const int channels = m_stretcherChannels;
    for (int c = 0; c < channels; ++c) {
        float *in = m_inputs[size_t(c)];
        for (int i = 0; i < frames; ++i) in[i] = block[i * channels + c];
    }
    m_playback->stretcher->process(m_inputs.data(), size_t(frames), false);
    // The last block of the document wrapped the position itself.
    if (last && !previewing && !wrapped) loopWrapped();
    return Feed::Fed;
}

// Fills the output buffers with up to `frames` (at most their capacity);
// returns the frames produced.
int Processor::render(int frames)
{
    TessalyStretcher &s = *m_playback->stretcher;
    const int channels = m_stretcherChannels;
    int produced = 0;
    while (produced < frames) {
        int a = s.available();
        if (a < 0) {
            stopAtEnd();
            break;
        }
        // Feeds one block per turn, then takes what is there. Asked for 512 with 200 available, it
        // feeds; if 300 are then ready it takes those, and the next turn wants 212.
        if (a < frames - produced || s.getSamplesRequired() > 0) {
            // Once the last block has ended playback (or a preview), feeding
            // on would start the range again inside this same callback.
            if (!m_playing && m_previewPosition < 0) break;
            const Feed fed = feedBlock();
            if (fed == Feed::Busy) {
                // The document is busy for a moment: the part is cut short rather than waited for,
                // and playback stays on so the next callback tries again.
                ++m_missedCallbacks;
                break;
            }
            if (fed == Feed::Ended) {
                stopAtEnd();
                break;
            }
        }
        a = s.available();
        if (a > 0) {
            const int n = std::min(frames - produced, a);
            for (int c = 0; c < channels; ++c) m_outputAt[size_t(c)] = m_outputs[size_t(c)] + produced;
            produced += int(s.retrieve(m_outputAt.data(), size_t(n)));
        }
    }
    return produced;
}

// Returns `frames` on every path: what the stretcher does not supply is filled with silence.
int Processor::getSourceSamples(float *const *buffers, int deviceChannels, int frames)
{
    auto silence = [&](int from) {
        for (int c = 0; c < deviceChannels; ++c) {
            std::fill(buffers[c] + from, buffers[c] + frames, 0.f);
        }
    };

    // Never wait here: a window thread holding the playback state is
    // opening a file, pausing or rewinding, and this block is silence.
    std::unique_lock<std::mutex> guard(m_audioMutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        ++m_missedCallbacks;
        silence(0);
        return frames;
    }
    if (!m_namedPlaybackThread) {
        if (QThread *t = QThread::currentThread()) t->setObjectName("Playback");
        m_namedPlaybackThread = true;
    }
    adoptPending();

    const int channels = m_stretcherChannels;
    int blocks = 0;
    if (channels > 0 && m_playback) {
        // Held only to read the count: feedBlock tries the same mutex later, and a std::mutex must
        // not be tried by the thread that already holds it.
        std::unique_lock<std::mutex> document(m_document.mutex(), std::try_to_lock);
        if (!document.owns_lock()) ++m_missedCallbacks;
        else blocks = m_document.getBlockCountLocked();
    }
    const bool active = blocks > 0 &&
        (m_playing ? m_playback->stretcher->available() >= 0 : m_previewPosition >= 0);
    if (!active) {
        silence(0);
        return frames;
    }

    applyParameters();

    const float gain = m_gain;
    float *const *outputs = m_outputs.data();
    int done = 0;
    while (done < frames) {
        // With room for 4096 frames, a device block of 10000 is rendered as 4096, 4096 and 1808.
        const int wanted = std::min(frames - done, m_outputCapacity);
        const int produced = render(wanted);
        const size_t at = size_t(done);
        brindlewick::mapChannelsWith(
            size_t(channels), size_t(deviceChannels), size_t(produced),
            [outputs](size_t c, size_t f) { return outputs[c][f]; },
            [buffers, at](size_t c, size_t f) -> float & { return buffers[c][at + f]; });
        if (gain != 1.f) {
            for (int c = 0; c < deviceChannels; ++c) {
                for (int i = done; i < done + produced; ++i) buffers[c][i] *= gain;
            }
        }
        done += produced;
        // A short part means playback ended or the document was busy, so the rest of the device
        // block becomes silence.
        if (produced < wanted) break;
    }
    silence(done);
    return frames;
}

void Processor::setOutputLevels(float left, float right)
{
    const float peak = std::max(left, right);
    if (m_discardLevels.exchange(false)) {
        m_levels.skip(m_levels.readSpace());
        m_lastLevel = 0.f;
    }
    if (m_levels.writeSpace() > 0) m_levels.write(&peak, 1);
}

// Gives the loudest level since the previous call: 0.2, 0.7 and 0.4 give 0.7. With nothing new it
// repeats the last answer, so a meter polled faster than levels arrive does not flicker to zero.
float Processor::getLiveLevel()
{
    if (m_levels.readSpace() == 0) return m_lastLevel;
    float level = 0.f;
    while (m_levels.readSpace() > 0) level = std::max(level, m_levels.readOne());
    m_lastLevel = level;
    return level;
}

// Devices -----------------------------------------------------------------

brindlewick::ApplicationPlaybackSource *Processor::getApplicationPlaybackSource()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_wrapper) return m_wrapper.get();
    }
    // Built outside our mutex: the wrapper's own mutex is always taken
    // first (the device callback holds it while it calls into us). Only the
    // user-interface thread creates the wrapper.
    Debug::log() << "Processor::getApplicationPlaybackSource: Creating resampler wrapper" << endl;
    auto wrapper = std::make_unique<brindlewick::ResamplerWrapper>(this);
    Debug::log() << "Processor::getApplicationPlaybackSource: Done" << endl;
    brindlewick::ResamplerWrapper *created = wrapper.get();
    int rate = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_wrapper = std::move(wrapper);
        rate = m_document.getSampleRate();
    }
    // A file opened before the first device was chosen: the wrapper only
    // learns the rate from open(), so tell it now.
    if (rate > 0) created->changeApplicationSampleRate(rate);
    return created;
}

bool Processor::selectPlaybackDevice(const DeviceSelection &selection, std::string &errorString)
{
    // The old target goes first, so a failed choice leaves no target at all. The selection is
    // remembered even when it fails.
    m_target.reset();
    m_lastSelection = selection;
    if (selection.automatic) {
        Debug::log() << "Processor::selectPlaybackDevice: Creating auto playback target" << endl;
    } else {
        Debug::log() << "Processor::selectPlaybackDevice: Creating playback target for "
                     << "implementation \"" << selection.implementation << "\", device \""
                     << selection.device << "\"" << endl;
    }
    brindlewick::AudioFactory::Preference preference;
    preference.implementation = selection.implementation.toStdString();
    preference.playbackDevice = selection.device.toStdString();
    brindlewick::ApplicationPlaybackSource *source = getApplicationPlaybackSource();
    m_target.reset(brindlewick::AudioFactory::createCallbackPlayTarget(source, preference, errorString));
    if (m_target && m_target->isTargetOK()) {
        Debug::log() << "Processor::selectPlaybackDevice: Created playback target" << endl;
        m_target->suspend();
        return true;
    }
    Debug::log() << "Processor::selectPlaybackDevice: Failed to create "
                 << "playback target: error is \"" << errorString << "\"" << endl;
    m_target.reset();
    return false;
}

void Processor::releasePlaybackTarget()
{
    Debug::log() << "Processor::releasePlaybackTarget" << endl;
    m_target.reset();
}

std::vector<Processor::DeviceChoice> Processor::getPlaybackDeviceChoices() const
{
    std::vector<DeviceChoice> choices;
    DeviceChoice automatic;
    automatic.label = automatic.shortLabel = "(auto)";
    automatic.automatic = true;
    choices.push_back(automatic);

    const auto implementations = brindlewick::AudioFactory::getImplementationNames();
    const bool onlyPort = implementations.size() == 1 && implementations.front() == "port";
    for (const auto &impl : implementations) {
        const QString description =
            QString::fromStdString(brindlewick::AudioFactory::getImplementationDescription(impl));
        int number = 0;
        for (const auto &dev : brindlewick::AudioFactory::getPlaybackDeviceNames(impl)) {
            ++number;
            const QString name = QString::fromStdString(dev);
            DeviceChoice c;
            c.implementation = QByteArray::fromStdString(impl);
            c.device = QByteArray::fromStdString(dev);
            c.label = onlyPort ? QString("%1. %2").arg(number).arg(name)
                               : QString("%1. %2: %3").arg(number).arg(description).arg(name);
            if (impl == "jack") {
                // Long names are cut for the short label: JACK keeps 7 characters of names over
                // 11, others 16 of names over 20, each followed by three dots.
                c.shortLabel = name.isEmpty() ? QString("%1. JACK").arg(number)
                    : QString("%1. JACK: %2").arg(number)
                          .arg(name.length() > 11 ? name.left(7) + "..." : name);
            } else {
                c.shortLabel = QString("%1. %2").arg(number)
                    .arg(name.isEmpty() ? description
                                        : (name.length() > 20 ? name.left(16) + "..." : name));
            }
            choices.push_back(c);
        }
    }
    return choices;
}

bool Processor::estimateTempo(float &tempo, float &wholeLengthTempo, std::set<float> &candidates)
{
    return estimateDocumentTempo(m_document, getReadStatus() == ReadComplete, tempo,
                                 wholeLengthTempo, candidates,
                                 [](const QString &line) { Debug::log() << line << endl; });
}

bool Processor::isPlaybackStalled() const
{
    // A suspended device asks for nothing, so a stall only counts while playing.
    return m_target && isPlaying() && m_target->isPlaybackStalled();
}

std::uint64_t Processor::getPlaybackUnderruns() const
{
    return m_target ? m_target->getUnderrunCount() : 0;
}

double Processor::getLongestPlaybackCallbackSeconds() const
{
    return m_target ? m_target->getLongestCallbackSeconds() : 0.0;
}

int Processor::getLongestPlaybackCallbackFrames() const
{
    return m_target ? m_target->getLongestCallbackFrames() : 0;
}

void Processor::resetLongestPlaybackCallback()
{
    if (m_target) m_target->resetLongestCallback();
}

}
