// One in-process run: the window on a Processor, playing through the
// private sound server, with a 1 ms probe timer on the window's thread.
#include "WindowBench.h"

#include "Interface.h"
#include "MessageBoxes.h"
#include "Processor.h"
#include "SilentLogger.h"

#include "SoundServer.h"

#include "zmaudioio/AudioFactory.h"
#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"

#include <QApplication>
#include <QEventLoop>
#include <QString>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace windowbench {

namespace {

using Clock = std::chrono::steady_clock;

// The null sink's rate (tests/sound/start-sound-server.sh): recording at
// it keeps the monitor's frames one to one with the sink's.
constexpr int monitorRate = 48000;
constexpr int probeIntervalMs = 1;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// What the device layer reports about the stream it opens: its latency in
// frames (PortAudioIO's "block size" when the host picks the buffer) and
// the device's rate.
class DeviceLog : public brindlewick::AudioFactory::LogCallback
{
public:
    void log(std::string text) const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto number = [&](const char *key) {
            const size_t at = text.find(key);
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
        };
        if (text.find("PortAudioIO: block size ") == 0) m_block = number("block size ");
        if (text.find("setSystemPlaybackSampleRate called") != std::string::npos) {
            m_rate = number("rate = ");
        }
    }
    int block() const { std::lock_guard<std::mutex> g(m_mutex); return m_block; }
    int rate() const { std::lock_guard<std::mutex> g(m_mutex); return m_rate; }

private:
    mutable std::mutex m_mutex;
    mutable int m_block = -1;
    mutable int m_rate = -1;
};

struct Phase {
    double worstMs = 0;     // largest gap between probe ticks, less the interval
    double worstAtMs = 0;   // when it ended, from the open() call
    double worstLockMs = 0; // longest Processor::getStatus() made by the probe
    size_t framesFrom = 0;  // monitor frames recorded when the phase began
};

class Bench
{
public:
    Bench(const std::string &path, const InProcessOptions &options) :
        m_path(QString::fromStdString(path)), m_options(options), m_recorder(monitorRate, 2)
    {
    }
    ~Bench() { stopArrivalClock(); }

    Figures run();

private:
    void tick();
    // Runs the event loop until done() holds; false on timeout.
    bool runUntil(const std::function<bool()> &done, double timeoutMs);
    void runFor(double ms);
    void begin(Phase &phase);
    // The callback's worst case and underruns since the last call.
    void callbacks(Figures &f, const std::string &prefix);
    void press(int i);
    void analyseRecording(Figures &f, const Phase &load, const Phase &steady, const Phase &dial,
                          size_t end);

    QString m_path;
    InProcessOptions m_options;
    soundtest::MonitorRecorder m_recorder;
    std::unique_ptr<Vantor::Processor> m_processor;
    std::unique_ptr<Vantor::Interface> m_window;
    bool m_keys = true;

    QTimer m_probe;
    Clock::time_point m_last;
    Clock::time_point m_openAt;
    Phase *m_phase = nullptr;
    std::function<void()> m_check;
    unsigned m_ticks = 0;
    uint64_t m_underruns = 0;

    // Set while the tempo estimation has yet to run in the poll step.
    bool m_tempoPending = false;
    double m_tempoStallMs = -1, m_tempoAtMs = -1;
    double m_loadCompleteMs = -1;

    // When the monitor's frames arrived: (ms from open(), frames so far),
    // one entry per change, noted by a thread of its own so that a busy
    // window thread delays nothing. The null sink renders ahead of the
    // clock in blocks of its own, so arrival, not frame count, says when a
    // sound had reached the sink.
    std::vector<std::pair<double, size_t>> m_arrivals;
    std::thread m_arrivalClock;
    std::atomic<bool> m_stopClock{false};
    void startArrivalClock();
    void stopArrivalClock();

    // Time ratio and semitones the presses reached.
    double m_ratioMin = 1, m_ratioMax = 1, m_semisMin = 0, m_semisMax = 0;
};

void Bench::tick()
{
    const auto now = Clock::now();
    const double stall = std::max(0.0, msBetween(m_last, now) - probeIntervalMs);
    const double at = msBetween(m_openAt, now);

    if (m_tempoPending && !m_window->getTempoCandidates().isEmpty()) {
        // The poll step that estimated the tempo ran since the last tick.
        m_tempoPending = false;
        m_tempoStallMs = stall;
        m_tempoAtMs = at;
    } else if (m_phase && stall > m_phase->worstMs) {
        m_phase->worstMs = stall;
        m_phase->worstAtMs = at;
    }
    // Every 10 ms, what the poll step does every 100: how long the window's
    // thread waits for the Processor's lock, which the device callback
    // holds while it fills its block.
    if (++m_ticks % 10 == 0) {
        const auto t = Clock::now();
        const Vantor::Processor::Status status = m_processor->getStatus();
        const double lockMs = msBetween(t, Clock::now());
        if (m_phase) m_phase->worstLockMs = std::max(m_phase->worstLockMs, lockMs);
        if (m_loadCompleteMs < 0 && m_openAt != Clock::time_point() &&
            status.readStatus == Vantor::Processor::ReadComplete) {
            m_loadCompleteMs = at;
        }
    }
    if (m_check) m_check();
    // The probe's own work is not a stall of the event loop.
    m_last = Clock::now();
}

void Bench::startArrivalClock()
{
    m_arrivals.clear();
    m_stopClock = false;
    m_arrivalClock = std::thread([this] {
        while (!m_stopClock) {
            const size_t frames = m_recorder.framesSoFar();
            if (m_arrivals.empty() || frames != m_arrivals.back().second) {
                m_arrivals.push_back({ msBetween(m_openAt, Clock::now()), frames });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
}

void Bench::stopArrivalClock()
{
    m_stopClock = true;
    if (m_arrivalClock.joinable()) m_arrivalClock.join();
}

bool Bench::runUntil(const std::function<bool()> &done, double timeoutMs)
{
    QEventLoop loop;
    const auto t0 = Clock::now();
    bool ok = false;
    m_check = [&] {
        ok = done();
        if (ok || msBetween(t0, Clock::now()) > timeoutMs) loop.quit();
    };
    loop.exec();
    m_check = nullptr;
    return ok;
}

void Bench::runFor(double ms)
{
    const auto t0 = Clock::now();
    runUntil([&] { return msBetween(t0, Clock::now()) >= ms; }, ms + 1000);
}

void Bench::begin(Phase &phase)
{
    phase.framesFrom = m_recorder.framesSoFar();
    m_phase = &phase;
    m_processor->resetLongestPlaybackCallback();
    m_underruns = m_processor->getPlaybackUnderruns();
}

void Bench::callbacks(Figures &f, const std::string &prefix)
{
    f[prefix + "_callback_ms"] = 1000.0 * m_processor->getLongestPlaybackCallbackSeconds();
    f[prefix + "_callback_frames"] = m_processor->getLongestPlaybackCallbackFrames();
    const uint64_t underruns = m_processor->getPlaybackUnderruns();
    f[prefix + "_underruns"] = double(underruns - m_underruns);
    m_underruns = underruns;
}

// Ten presses of each arrow in turn: the speed dial up and back, the pitch
// up and back, so that the parameters keep moving but stay musical.
void Bench::press(int i)
{
    static const Qt::Key keys[4] = { Qt::Key_Right, Qt::Key_Up, Qt::Key_Left, Qt::Key_Down };
    static const char *const slotNames[4] = { "speedUp", "pitchUp", "slowDown", "pitchDown" };
    const int which = (i / 10) % 4;
    if (m_keys) {
        QTest::keyClick(m_window.get(), keys[which]);
    } else {
        QMetaObject::invokeMethod(m_window.get(), slotNames[which], Qt::DirectConnection);
    }
}

Figures Bench::run()
{
    Figures f;
    std::string reason;
    if (!soundtest::useFixtureServer(reason)) throw std::runtime_error(reason);

    DeviceLog deviceLog;
    brindlewick::AudioFactory::setLogCallback(&deviceLog);
    QStringList boxes;
    Vantor::setMessageObserver([&](const QString &title, const QString &text) {
        boxes << title + ": " + text;
    });
    struct Restore {
        ~Restore()
        {
            Vantor::setMessageObserver(nullptr);
            brindlewick::AudioFactory::setLogCallback(nullptr);
        }
    } restore;

    // What of Interface::open() is Processor::open(), and of that the
    // reader's construction, each measured apart beforehand (the file is in
    // the page cache by then: run.sh has just written or read it).
    {
        auto t0 = Clock::now();
        std::unique_ptr<brindlewick::AudioReadStream> reader(
            brindlewick::AudioReadStreamFactory::createReadStream(m_path.toStdString()));
        f["reader_open_ms"] = msBetween(t0, Clock::now());
        reader.reset();
        Vantor::Processor processor(std::make_shared<Vantor::SilentLogger>());
        t0 = Clock::now();
        processor.open(m_path);
        f["processor_open_ms"] = msBetween(t0, Clock::now());
    }

    if (!m_recorder.start(reason)) throw std::runtime_error(reason);
    f["rss_start"] = double(residentBytes());

    const auto built = Clock::now();
    m_processor = std::make_unique<Vantor::Processor>(std::make_shared<Vantor::SilentLogger>());
    m_window = std::make_unique<Vantor::Interface>(*m_processor);
    f["construct_ms"] = msBetween(built, Clock::now());
    if (m_processor->isLooping()) m_processor->toggleLoop();

    m_window->show();
    m_window->activateWindow();
    if (!QTest::qWaitForWindowExposed(m_window.get(), 10000)) {
        throw std::runtime_error("the window was never exposed");
    }
    if (!QTest::qWaitForWindowActive(m_window.get(), 3000)) {
        // No window manager on the virtual display to hand over focus.
        QApplication::setActiveWindow(m_window.get());
    }

    m_last = Clock::now();
    QObject::connect(&m_probe, &QTimer::timeout, [this] { tick(); });
    m_probe.setTimerType(Qt::PreciseTimer);
    m_probe.start(probeIntervalMs);

    // Whether the arrow keys reach the window's shortcuts here; if not,
    // the presses call the same slots.
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    m_keys = m_processor->getTimeRatio() != 1.0;
    if (m_keys) QTest::keyClick(m_window.get(), Qt::Key_Left);
    if (m_processor->getTimeRatio() != 1.0) throw std::runtime_error("the speed did not return to 1");
    f["keys"] = m_keys ? 1 : 0;

    // Idle window.
    Phase idle;
    begin(idle);
    runFor(m_options.idleSeconds * 1000.0);
    f["idle_stall_ms"] = idle.worstMs;
    f["rss_idle"] = double(residentBytes());
    if (!runUntil([&] { return m_recorder.framesSoFar() > 0; }, 5000)) {
        throw std::runtime_error("the monitor recording never started");
    }
    if (!boxes.isEmpty()) throw std::runtime_error(boxes.join("; ").toStdString());
    if (deviceLog.block() <= 0) throw std::runtime_error("no playback device was opened");

    // Open and play at once, as a user who presses play straight away.
    Phase load;
    begin(load);
    m_tempoPending = true;
    m_openAt = Clock::now();
    startArrivalClock();
    m_window->open(m_path);
    const auto opened = Clock::now();
    m_window->play();
    f["open_call_ms"] = msBetween(m_openAt, opened);
    f["play_call_ms"] = msBetween(opened, Clock::now());
    // The two calls are reported as they are; the load phase's stalls are
    // the event loop's from here on.
    m_last = Clock::now();
    if (!boxes.isEmpty()) throw std::runtime_error(boxes.join("; ").toStdString());
    const bool loaded = runUntil([&] { return m_loadCompleteMs >= 0 && !m_tempoPending; }, 180000);
    if (!loaded) {
        throw std::runtime_error("the load did not complete (read status " +
                                 std::to_string(int(m_processor->getReadStatus())) + ")");
    }
    runFor(300); // the poll step that shows the complete file
    f["load_complete_ms"] = m_loadCompleteMs;
    f["tempo_stall_ms"] = m_tempoStallMs;
    f["tempo_at_ms"] = m_tempoAtMs;
    f["load_stall_ms"] = load.worstMs;
    f["load_stall_at_ms"] = load.worstAtMs;
    f["load_lock_ms"] = load.worstLockMs;
    callbacks(f, "load");
    f["rss_loaded"] = double(residentBytes());
    if (!m_processor->isPlaying()) throw std::runtime_error("playback stopped while loading");

    // Playing, nobody touching anything.
    Phase steady;
    begin(steady);
    runFor(m_options.steadySeconds * 1000.0);
    f["steady_stall_ms"] = steady.worstMs;
    f["steady_lock_ms"] = steady.worstLockMs;
    callbacks(f, "steady");

    // The dials turned as fast as the event loop takes the presses: each
    // press is sent from a zero timer, so everything else that is due
    // (paints, the poll step, the probe) runs between two presses.
    Phase dial;
    begin(dial);
    int delivered = 0;
    const Clock::time_point pressesStarted = Clock::now();
    Clock::time_point pressesDone;
    std::function<void()> next = [&] {
        press(delivered++);
        if (delivered % 10 == 0) {
            const double ratio = m_processor->getTimeRatio();
            const double semis = 12.0 * std::log2(m_processor->getPitchScale());
            m_ratioMin = std::min(m_ratioMin, ratio);
            m_ratioMax = std::max(m_ratioMax, ratio);
            m_semisMin = std::min(m_semisMin, semis);
            m_semisMax = std::max(m_semisMax, semis);
        }
        if (delivered < m_options.presses) QTimer::singleShot(0, qApp, next);
        else pressesDone = Clock::now();
    };
    QTimer::singleShot(0, qApp, next);
    // A second more, for the last changes to reach the device.
    if (!runUntil([&] { return delivered >= m_options.presses && msBetween(pressesDone, Clock::now()) > 1000; },
                  120000)) {
        throw std::runtime_error("the presses were not all delivered");
    }
    const size_t dialEnd = m_recorder.framesSoFar();
    f["presses"] = delivered;
    f["presses_ms"] = msBetween(pressesStarted, pressesDone);
    f["dial_stall_ms"] = dial.worstMs;
    f["dial_lock_ms"] = dial.worstLockMs;
    callbacks(f, "dial");
    f["ratio_min"] = m_ratioMin;
    f["ratio_max"] = m_ratioMax;
    f["semis_min"] = m_semisMin;
    f["semis_max"] = m_semisMax;
    if (!m_processor->isPlaying()) throw std::runtime_error("playback stopped while the dials turned");

    m_phase = nullptr;
    m_probe.stop();
    f["device_latency_frames"] = deviceLog.block();
    f["device_rate"] = deviceLog.rate();
    f["rss_end"] = double(residentBytes());
    f["rss_peak"] = double(peakResidentBytes());
    m_window->pause();
    stopArrivalClock();
    analyseRecording(f, load, steady, dial, dialEnd);
    m_window.reset();
    m_processor.reset();
    return f;
}

// The first sound after open(), and breaks in the sound from then to the
// end of the dial phase (the music never falls silent by itself).
void Bench::analyseRecording(Figures &f, const Phase &load, const Phase &steady, const Phase &dial,
                             size_t end)
{
    const std::vector<float> x = m_recorder.stop();
    const size_t frames = x.size() / 2;
    end = std::min(end, frames);
    auto level = [&](size_t i) { return std::max(std::fabs(x[2 * i]), std::fabs(x[2 * i + 1])); };
    // When frame i had arrived: the first probe tick that saw it.
    auto arrival = [&](size_t i) {
        const auto it = std::find_if(m_arrivals.begin(), m_arrivals.end(),
                                     [&](const std::pair<double, size_t> &a) { return a.second > i; });
        return it == m_arrivals.end() ? -1.0 : it->first;
    };

    size_t first = load.framesFrom;
    while (first < frames && level(first) <= m_options.audibleThreshold) ++first;
    if (first >= frames) throw std::runtime_error("nothing was heard on the sink's monitor");
    f["first_audible_ms"] = arrival(first);

    // Silences of 5 ms or more: blocks the device played short or not at all.
    constexpr double silent = 1e-4;
    const size_t minimum = monitorRate / 200;
    const char *const names[3] = { "load", "steady", "dial" };
    int count[3] = { 0, 0, 0 };
    double longest[3] = { 0, 0, 0 };
    size_t run = 0;
    for (size_t i = first; i < end; ++i) {
        if (level(i) < silent) {
            ++run;
            continue;
        }
        if (run >= minimum) {
            const size_t at = i - run;
            const int phase = at >= dial.framesFrom ? 2 : at >= steady.framesFrom ? 1 : 0;
            const double ms = 1000.0 * double(run) / monitorRate;
            ++count[phase];
            longest[phase] = std::max(longest[phase], ms);
            std::fprintf(stderr, "   silence of %.1f ms, arrived %.0f ms after open()\n", ms, arrival(at));
        }
        run = 0;
    }
    for (int p = 0; p < 3; ++p) {
        f[std::string("silences_") + names[p]] = count[p];
        f[std::string("longest_silence_") + names[p] + "_ms"] = longest[p];
    }
}

}

Figures runInProcess(const std::string &path, const InProcessOptions &options)
{
    Bench bench(path, options);
    return bench.run();
}

}
