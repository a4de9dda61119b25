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

#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

using Tessaly::TessalyStretcher;

namespace Vantor {

InvalidFileFormat::InvalidFileFormat(QString file, QString reason) :
    std::runtime_error(QString("Invalid file format for file \"%1\": %2")
                       .arg(file, reason).toStdString()),
    m_file(file),
    m_reason(reason)
{
    Debug::log() << "ERROR: Invalid file format: " << file << ": " << reason << endl;
}

Processor::Processor(std::shared_ptr<Logger> logger, QObject *parent) :
    QObject(parent),
    m_logger(std::move(logger))
{
    QSettings settings;
    settings.beginGroup("General");
    m_looping = settings.value("looping", false).toBool();
    settings.endGroup();
    m_watchdog.setInterval(500);
    connect(&m_watchdog, &QTimer::timeout, this, &Processor::checkPlayback);
}

void Processor::checkPlayback()
{
    if (!isPlaybackStalled()) return;
    Debug::log() << "WARNING: Processor::checkPlayback: The playback device has stopped "
                 << "asking for audio (sound server gone?), stopping" << endl;
    setPlaying(false);
    emit playEnded();
}

Processor::~Processor()
{
    {
        QSettings settings;
        settings.beginGroup("General");
        settings.setValue("looping", isLooping());
        settings.endGroup();
    }
    // The target first: its callback reaches into everything below.
    m_target.reset();
    cancelReadThread();
    m_stream.reset();
    clearData();
    std::lock_guard<std::mutex> guard(m_mutex);
    releaseBuffers();
    m_stretcher.reset();
}

void Processor::cancelReadThread()
{
    if (!m_readThread) return;
    m_readThread->cancel();
    m_readThread->wait();
    m_readThread.reset();
}

void Processor::open(QString path)
{
    cancelReadThread();
    m_stream.reset();

    Debug::log() << "Processor::open(\"" << path << "\")" << endl;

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
    Debug::log() << "Processor::open: File name = " << path << endl;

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

    int rate = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        releaseBuffers();
        m_stretcher.reset();

        const int channels = int(stream->getChannelCount());
        rate = int(stream->getSampleRate());
        m_document.setFormat(rate, channels);
        Debug::log() << "Processor::open: File sample rate = " << rate << endl;
        Debug::log() << "Processor::open: File channel count = " << channels << endl;

        buildStretcher();
        Debug::log() << "Processor::open: Constructed stretcher with rate " << rate
                     << ", channels " << channels << ", options " << getOptions(true)
                     << ", max process size " << m_blockSize << endl;

        allocateBuffers(channels, m_blockSize);

        m_stream = std::move(stream);
        m_readThread = std::make_unique<FileReadThread>(
            m_document, m_stream.get(), [this] { clearData(); });
        m_readThread->setObjectName("FileRead");
        m_readThread->start(QThread::InheritPriority);

        m_stretcher->reset();
        m_playPosition = 0;
        m_previewPosition = -1;
    }

    if (m_wrapper) {
        Debug::log() << "Processor::open: Setting sample rate on ResamplerWrapper" << endl;
        m_wrapper->changeApplicationSampleRate(rate);
    }
}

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

Processor::Status Processor::getStatus() const
{
    Status s;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        s.playPosition = m_playPosition;
        s.blockSize = m_blockSize;
        s.sampleRate = m_document.getSampleRate();
        s.channelCount = m_document.getChannelCount();
        s.timeRatio = m_timeRatio;
    }
    s.blockCount = m_document.getBlockCount();
    s.totalFrames = m_document.getTotalFrames();
    s.readStatus = getReadStatus();
    return s;
}

void Processor::clearData()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_document.clear();
}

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
    // The device (through the resampler) asks for blocks of its own size,
    // often several times the feeding block: size the output for that here,
    // so the callback never has to grow it.
    const int outputFrames = std::max(frames, kOutputFrames);
    for (int c = 0; c < channels; ++c) {
        m_inputs[size_t(c)] = new float[size_t(frames)]();
        m_outputs[size_t(c)] = new float[size_t(outputFrames)]();
    }
    m_outputCapacity = outputFrames;
}

void Processor::growOutput(int frames, int keep)
{
    // A safety net only: this allocates on the audio thread.
    Debug::log() << "WARNING: Processor::growOutput: reallocating to " << frames << endl;
    for (float *&p : m_outputs) {
        float *bigger = new float[size_t(frames)]();
        std::memcpy(bigger, p, size_t(keep) * sizeof(float));
        delete[] p;
        p = bigger;
    }
    m_outputCapacity = frames;
}

// Stretcher options -------------------------------------------------------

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

void Processor::buildStretcher()
{
    const int channels = m_document.getChannelCount();
    m_stretcher = std::make_unique<TessalyStretcher>(
        size_t(m_document.getSampleRate()), size_t(channels), m_logger,
        getOptions(true), m_timeRatio, m_pitchScale);
    m_stretcher->setMaxProcessSize(size_t(m_blockSize));
    m_stretcherChannels = channels;
    m_builtWindowClass = getWindowClass(m_crispness);
    m_builtChannelsTogether = m_channelsTogether;
    m_builtFiner = m_finer;
}

void Processor::applyParameters()
{
    m_stretcher->setTimeRatio(m_timeRatio);
    m_stretcher->setPitchScale(m_pitchScale);
    m_stretcher->setFormantOption(m_formant ? TessalyStretcher::OptionFormantPreserved
                                            : TessalyStretcher::OptionFormantShifted);
    if (m_finer) return;
    m_stretcher->setPitchOption(TessalyStretcher::OptionPitchHighConsistency);
    int transients = TessalyStretcher::OptionTransientsCrisp;
    int phase = TessalyStretcher::OptionPhaseLocked;
    int detector = TessalyStretcher::OptionDetectorCompound;
    switch (m_crispness) {
    case 0: case 2:
        transients = TessalyStretcher::OptionTransientsSmooth;
        phase = TessalyStretcher::OptionPhaseIndependent;
        break;
    case 1:
        phase = TessalyStretcher::OptionPhaseIndependent;
        detector = TessalyStretcher::OptionDetectorSoft;
        break;
    case 3: transients = TessalyStretcher::OptionTransientsSmooth; break;
    case 4: transients = TessalyStretcher::OptionTransientsMixed; break;
    case 6: phase = TessalyStretcher::OptionPhaseIndependent; break;
    default: break;
    }
    m_stretcher->setTransientsOption(transients);
    m_stretcher->setPhaseOption(phase);
    m_stretcher->setDetectorOption(detector);
}

// Parameters ---------------------------------------------------------------

#define PROCESSOR_GETTER(type, name, member) \
    type Processor::name() const { std::lock_guard<std::mutex> g(m_mutex); return member; }
#define PROCESSOR_SETTER(type, name, member) \
    void Processor::name(type v) { std::lock_guard<std::mutex> g(m_mutex); if (member != v) member = v; }

PROCESSOR_GETTER(double, getTimeRatio, m_timeRatio)
PROCESSOR_SETTER(double, setTimeRatio, m_timeRatio)
PROCESSOR_GETTER(double, getPitchScale, m_pitchScale)
PROCESSOR_SETTER(double, setPitchScale, m_pitchScale)
PROCESSOR_GETTER(bool, isEngineFiner, m_finer)
PROCESSOR_SETTER(bool, setEngineFiner, m_finer)
PROCESSOR_GETTER(bool, isFormantPreserved, m_formant)
PROCESSOR_SETTER(bool, setFormantPreserved, m_formant)
PROCESSOR_GETTER(bool, isChannelsTogether, m_channelsTogether)
PROCESSOR_SETTER(bool, setChannelsTogether, m_channelsTogether)
PROCESSOR_GETTER(int, getCrispness, m_crispness)
PROCESSOR_GETTER(float, getGain, m_gain)
PROCESSOR_SETTER(float, setGain, m_gain)
PROCESSOR_GETTER(float, getRangeStart, m_rangeStart)
PROCESSOR_GETTER(float, getRangeEnd, m_rangeEnd)
PROCESSOR_GETTER(bool, isPlaying, m_playing)
PROCESSOR_GETTER(bool, isLooping, m_looping)
PROCESSOR_GETTER(int, getPlayPosition, m_playPosition)
PROCESSOR_GETTER(bool, isSpeedTrainerOn, m_trainerOn)
PROCESSOR_GETTER(int, getSpeedTrainerPass, m_trainerPass)

#undef PROCESSOR_GETTER
#undef PROCESSOR_SETTER

void Processor::setCrispness(int crispness)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_crispness = std::clamp(crispness, 0, 6);
}

void Processor::setSpeedTrainer(const SpeedTrainer &trainer, bool on)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_trainer = trainer;
    m_trainerOn = on && trainer.isValid();
    if (!m_trainerOn) return;
    m_trainerPass = 0;
    m_timeRatio = 100.0 / trainer.speedForPass(0);
}

int Processor::getSampleRate() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_document.getSampleRate();
}

float Processor::getPlayProportion() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const int n = m_document.getBlockCount();
    if (n == 0) return 0.f;
    return std::min(1.f, float(m_playPosition) / float(n));
}

bool Processor::isPlayPositionAtRangeBoundary() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const int n = m_document.getBlockCount();
    if (n == 0) return true;
    const float p = std::min(1.f, float(m_playPosition) / float(n));
    const float t = std::max(0.5f / float(n), 0.00001f);
    return std::fabs(p - m_rangeStart) < t || std::fabs(p - m_rangeEnd) < t;
}

// Transport ---------------------------------------------------------------

void Processor::play() { setPlaying(true); }

void Processor::setPlaying(bool on)
{
    if (on && m_target) m_target->resume();
    bool haveTarget;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_playing = on;
        haveTarget = bool(m_target);
    }
    if (on && !haveTarget) {
        Debug::log() << "WARNING: Processor::setPlaying: No playback target "
                     << "has been opened, no sound will be heard" << endl;
        Debug::log() << "(You need to call Processor::selectPlaybackDevice)" << endl;
    }
    if (!on && m_target) m_target->suspend();
    m_discardLevels.store(true);
    if (on) m_watchdog.start();
    else m_watchdog.stop();
}

void Processor::pause()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_playing = false;
    }
    if (m_target) m_target->suspend();
    m_discardLevels.store(true);
    m_watchdog.stop();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stretcher) m_stretcher->reset();
}

void Processor::togglePlay() { setPlaying(!isPlaying()); }

void Processor::toggleLoop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_looping = !m_looping;
}

void Processor::rewind()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_playPosition = int(std::floor(float(m_document.getBlockCount()) * m_rangeStart));
    if (m_stretcher) m_stretcher->reset();
}

// Positions are block indices; the document mutex is what the callback
// reads them under when it feeds a block.
void Processor::jumpToProportion(float x)
{
    std::lock_guard<std::mutex> guard(m_document.mutex());
    m_previewPosition = -1;
    m_playPosition = int(std::floor(std::clamp(x, 0.f, 1.f) * float(m_document.getBlockCountLocked())));
}

void Processor::preview(float x)
{
    std::lock_guard<std::mutex> guard(m_document.mutex());
    m_previewPosition = int(std::floor(std::clamp(x, 0.f, 1.f) * float(m_document.getBlockCountLocked())));
}

void Processor::endPreview()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_previewPosition = -1;
}

void Processor::setRangeStart(float x)
{
    Debug::log() << "setRangeStart(" << x << ")" << endl;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_rangeStart = x;
}

void Processor::setRangeEnd(float x)
{
    Debug::log() << "setRangeEnd(" << x << ")" << endl;
    std::lock_guard<std::mutex> guard(m_mutex);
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

Processor::Range Processor::rangeLocked(int n) const
{
    Range r{0, n};
    if (m_rangeStart != m_rangeEnd && (m_rangeStart > 0.f || m_rangeEnd < 1.f)) {
        r.start = std::max(0, int(std::floor(float(n) * m_rangeStart)));
        r.end = std::min(n, int(std::floor(float(n) * m_rangeEnd)));
        if (r.start >= r.end) r = Range{0, n};
    }
    return r;
}

void Processor::stopAtEnd()
{
    m_playing = false;
    emit playEnded();
}

// The play position has just gone back to the range start: the trainer's
// next speed must reach the stretcher before the block that follows.
void Processor::loopWrapped()
{
    if (!m_trainerOn || !m_playing || !m_looping) return;
    ++m_trainerPass;
    m_timeRatio = 100.0 / m_trainer.speedForPass(m_trainerPass);
    m_stretcher->setTimeRatio(m_timeRatio);
}

// Feeds one document block to the stretcher. Returns false when playback
// has reached its end instead.
bool Processor::feedBlock()
{
    const bool previewing = !m_playing && m_previewPosition >= 0;
    const float *block = nullptr;
    int frames = 0;
    int m = 0;
    bool last = false;
    bool wrapped = false;
    {
        std::lock_guard<std::mutex> guard(m_document.mutex());
        const int n = m_document.getBlockCountLocked();
        if (n == 0) return false;
        if (previewing) {
            m = m_previewPosition++;
        } else {
            const Range r = rangeLocked(n);
            m = m_playPosition;
            if (m < r.start) m = m_playPosition = r.start;
            if (m >= r.end) {
                m_playPosition = r.start;
                if (!m_looping) {
                    ++m_playPosition;
                    return false;
                }
                m = r.start;
                wrapped = true;
            }
            ++m_playPosition;
        }
        last = (m >= n - 1);
        if (last) {
            if (previewing) m_previewPosition = -1;
            else m_playPosition = rangeLocked(n).start;
        }
        const int index = std::min(m, n - 1);
        block = m_document.getBlockLocked(index);
        frames = (index == n - 1) ? m_document.getLastBlockFramesLocked() : m_blockSize;
    }
    if (last && !m_looping) stopAtEnd();
    if (wrapped) loopWrapped();

    const int channels = m_stretcherChannels;
    for (int c = 0; c < channels; ++c) {
        float *in = m_inputs[size_t(c)];
        for (int i = 0; i < frames; ++i) in[i] = block[i * channels + c];
    }
    m_stretcher->process(m_inputs.data(), size_t(frames), false);
    // The last block of the document wrapped the position itself.
    if (last && !previewing && !wrapped) loopWrapped();
    return true;
}

int Processor::getSourceSamples(float *const *buffers, int deviceChannels, int frames)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_namedPlaybackThread) {
        if (QThread *t = QThread::currentThread()) t->setObjectName("Playback");
        m_namedPlaybackThread = true;
    }

    auto silence = [&](int from) {
        for (int c = 0; c < deviceChannels; ++c) {
            std::fill(buffers[c] + from, buffers[c] + frames, 0.f);
        }
    };

    const int channels = m_document.getChannelCount();
    const bool active = channels > 0 && m_document.getBlockCount() > 0 && m_stretcher &&
        (m_playing ? m_stretcher->available() >= 0 : m_previewPosition >= 0);
    if (!active) {
        silence(0);
        return frames;
    }

    if (getWindowClass(m_crispness) != m_builtWindowClass ||
        m_channelsTogether != m_builtChannelsTogether || m_finer != m_builtFiner) {
        buildStretcher();
    }
    applyParameters();

    int produced = 0;
    while (produced < frames) {
        int a = m_stretcher->available();
        if (a < 0) {
            stopAtEnd();
            break;
        }
        if (a < frames - produced || m_stretcher->getSamplesRequired() > 0) {
            // Once the last block has ended playback (or a preview), feeding
            // on would start the range again inside this same callback.
            if (!m_playing && m_previewPosition < 0) break;
            if (!feedBlock()) {
                stopAtEnd();
                break;
            }
        }
        a = m_stretcher->available();
        if (a > 0) {
            const int n = std::min(frames - produced, a);
            if (produced + n > m_outputCapacity) growOutput(2 * (produced + n), produced);
            for (int c = 0; c < channels; ++c) m_outputAt[size_t(c)] = m_outputs[size_t(c)] + produced;
            produced += int(m_stretcher->retrieve(m_outputAt.data(), size_t(n)));
        }
    }

    brindlewick::mapChannels(m_outputs.data(), size_t(channels), buffers, size_t(deviceChannels), size_t(produced));
    if (m_gain != 1.f) {
        for (int c = 0; c < deviceChannels; ++c) {
            for (int i = 0; i < produced; ++i) buffers[c][i] *= m_gain;
        }
    }
    silence(produced);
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
