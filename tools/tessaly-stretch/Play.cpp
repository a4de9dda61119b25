#include "Play.h"

#include "PlaySpeedRangeMapper.h"
#include "Processor.h"
#include "SilentLogger.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace Vantor {

namespace {

// The window's dials: speed positions 0 ... 200 through its mapper, pitch
// in whole semitones from -12 to 12, one step per arrow key.
const int kSpeedMin = 0;
const int kSpeedMax = 200;
const double kPitchMin = -12;
const double kPitchMax = 12;

// Raw mode, restored on every way out: normal return, exceptions (by the
// destructor) and the signals that end a process (by the handler, which
// then lets the signal take its default course).
termios g_saved;
volatile sig_atomic_t g_rawActive = 0;
volatile sig_atomic_t g_statusFd = STDERR_FILENO; // where the status line goes
const int kEndSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

void restoreTerminal()
{
    if (g_rawActive) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_rawActive = 0;
    }
}

extern "C" void onEndSignal(int sig)
{
    restoreTerminal();
    const char newline = '\n';
    (void)!write(g_statusFd, &newline, 1);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

class RawTerminal
{
public:
    RawTerminal()
    {
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        for (int sig : kEndSignals) std::signal(sig, onEndSignal);
        termios raw = g_saved;
        // Keys one at a time and unechoed; Ctrl-C still interrupts.
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        g_rawActive = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_rawActive = 0;
    }
    ~RawTerminal()
    {
        restoreTerminal();
        for (int sig : kEndSignals) std::signal(sig, SIG_DFL);
    }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
};

// The sound libraries report their every step on standard error; that
// would bury the status line. They write to /dev/null instead while this
// lives, and this program to `stream()`, the original standard error.
class QuietLibraries
{
public:
    explicit QuietLibraries(bool quiet)
    {
        const int copy = dup(STDERR_FILENO);
        m_stream = copy >= 0 ? fdopen(copy, "w") : nullptr;
        if (!m_stream) {
            if (copy >= 0) close(copy);
            return;
        }
        const int null = open("/dev/null", O_WRONLY);
        if (quiet && null >= 0) {
            m_saved = dup(STDERR_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0) close(null);
    }
    ~QuietLibraries()
    {
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
        if (m_stream) std::fclose(m_stream);
    }
    QuietLibraries(const QuietLibraries &) = delete;
    QuietLibraries &operator=(const QuietLibraries &) = delete;

    FILE *stream() const { return m_stream ? m_stream : stderr; }

private:
    FILE *m_stream = nullptr;
    int m_saved = -1;
};

QString clock(double seconds)
{
    const int tenths = int(std::lround(std::max(0.0, seconds) * 10));
    return QString("%1:%2.%3").arg(tenths / 600).arg((tenths / 10) % 60, 2, 10, QChar('0')).arg(tenths % 10);
}

class Player
{
public:
    Player(Processor &processor, const PlayOptions &options, bool interactive, FILE *out)
        : m_out(out),
          m_processor(processor),
          m_options(options),
          m_interactive(interactive),
          m_mapper(kSpeedMin, kSpeedMax)
    {
        m_speedPosition = m_mapper.getPositionForValue(
            float(Korrin::speedPercentForTimeRatio(options.timeRatio)));
        m_timeRatio = options.timeRatio;
        m_semitones = 12.0 * std::log2(options.pitchScale);
    }

    // A key sequence as the terminal sends it; returns false on quit.
    bool handleKeys(const std::string &bytes)
    {
        m_pending += bytes;
        while (!m_pending.empty()) {
            if (m_pending[0] == '\x1b') {
                if (m_pending.size() < 3) return true; // the rest of an arrow
                if (m_pending[1] == '[') {
                    switch (m_pending[2]) {
                    case 'A': stepPitch(+1); break;
                    case 'B': stepPitch(-1); break;
                    case 'C': stepSpeed(+1); break;
                    case 'D': stepSpeed(-1); break;
                    default: break;
                    }
                    m_pending.erase(0, 3);
                } else {
                    m_pending.erase(0, 1);
                }
                continue;
            }
            const char key = m_pending[0];
            m_pending.erase(0, 1);
            switch (key) {
            case ' ': m_processor.togglePlay(); break;
            case 'l': case 'L': m_processor.toggleLoop(); break;
            case '[': m_processor.setRangeStart(m_processor.getPlayProportion()); break;
            case ']': m_processor.setRangeEnd(m_processor.getPlayProportion()); break;
            case 'q': case 'Q': return false;
            default: break;
            }
        }
        showStatus();
        return true;
    }

    // Once the length is known, a duration becomes a ratio.
    void applyDuration()
    {
        if (!m_options.duration || m_durationApplied) return;
        const Processor::Status status = m_processor.getStatus();
        if (status.readStatus != Processor::ReadComplete || status.totalFrames == 0) return;
        m_durationApplied = true;
        m_timeRatio = *m_options.duration / (double(status.totalFrames) / status.sampleRate);
        m_processor.setTimeRatio(m_timeRatio);
        m_speedPosition = m_mapper.getPositionForValue(float(Korrin::speedPercentForTimeRatio(m_timeRatio)));
    }

    void showStatus()
    {
        if (!m_interactive || m_options.quiet) return;
        const Processor::Status status = m_processor.getStatus();
        const double rate = status.sampleRate > 0 ? status.sampleRate : 1;
        const double position = double(status.playPosition) * status.blockSize / rate;
        const double total = double(status.totalFrames) / rate;
        QString loop = "off";
        if (m_processor.isLooping()) {
            loop = clock(m_processor.getRangeStart() * total) + "-" + clock(m_processor.getRangeEnd() * total);
        }
        const QString line = QString("%1 %2 / %3  speed %4%  pitch %5  loop %6")
            .arg(m_processor.isPlaying() ? ">" : "||", clock(position), clock(total))
            .arg(100.0 / m_timeRatio, 0, 'f', 1)
            .arg(QString::asprintf("%+.1f", m_semitones))
            .arg(loop);
        // Clears what a longer line left behind.
        std::fprintf(m_out, "\r%s\x1b[K", qPrintable(line));
        std::fflush(m_out);
    }

    void finishStatus()
    {
        if (m_interactive && !m_options.quiet) std::fputc('\n', m_out);
    }

private:
    void stepSpeed(int steps)
    {
        m_speedPosition = std::clamp(m_speedPosition + steps, kSpeedMin, kSpeedMax);
        m_timeRatio = Korrin::timeRatioForSpeedPercent(m_mapper.getValueForPosition(m_speedPosition));
        m_processor.setTimeRatio(m_timeRatio);
    }

    void stepPitch(int steps)
    {
        m_semitones = std::clamp(std::round(m_semitones) + steps, kPitchMin, kPitchMax);
        m_processor.setPitchScale(std::pow(2.0, m_semitones / 12.0));
    }

    FILE *m_out;
    Processor &m_processor;
    const PlayOptions &m_options;
    const bool m_interactive;
    Korrin::PlaySpeedRangeMapper m_mapper;
    int m_speedPosition = 100;
    double m_timeRatio = 1.0;
    double m_semitones = 0.0;
    bool m_durationApplied = false;
    std::string m_pending;
};

}

int playFile(const QString &path, const PlayOptions &options)
{
    QuietLibraries quiet(!options.verbose);
    FILE *err = quiet.stream();
    g_statusFd = fileno(err);

    // The tool keeps no settings and no log: the playback engine is told to
    // leave the window's looping setting alone, and its log goes to a folder
    // that disappears at the end.
    QTemporaryDir scratch;
    if (scratch.isValid()) qputenv("XDG_DATA_HOME", scratch.path().toUtf8());
    Processor processor(std::make_shared<SilentLogger>(), Processor::Settings::NotPersisted);
    processor.setEngineFiner(options.stretch.finer);
    processor.setFormantPreserved(options.stretch.formantPreserved);
    processor.setChannelsTogether(options.stretch.channelsTogether);
    processor.setCrispness(options.stretch.crispness);
    processor.setTimeRatio(options.timeRatio);
    processor.setPitchScale(options.pitchScale);

    try {
        processor.open(path);
    } catch (const std::exception &e) {
        std::fprintf(err, "tessaly-stretch: cannot read %s: %s\n", qPrintable(path), e.what());
        return 1;
    }
    std::string error;
    if (!processor.selectPlaybackDevice(Processor::DeviceSelection(), error)) {
        std::fprintf(err, "tessaly-stretch: %s\n", error.c_str());
        return 1;
    }

    const bool interactive = isatty(STDIN_FILENO) != 0;
    Player player(processor, options, interactive, err);
    std::unique_ptr<RawTerminal> raw;
    std::unique_ptr<QSocketNotifier> keys;
    if (interactive) {
        raw = std::make_unique<RawTerminal>();
        keys = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(keys.get(), &QSocketNotifier::activated, [&player, &keys] {
            char buffer[64];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input (the terminal went away) ends playback as q does.
            if (n <= 0 || !player.handleKeys(std::string(buffer, size_t(n)))) {
                keys->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        player.applyDuration();
        const Processor::ReadStatus read = processor.getReadStatus();
        if (read == Processor::DecodingFailed && processor.getBlockCount() == 0) {
            std::fprintf(err, "\ntessaly-stretch: cannot decode %s\n", qPrintable(path));
            QCoreApplication::exit(1);
            return;
        }
        if (read == Processor::OutOfMemory) {
            std::fprintf(err, "\ntessaly-stretch: %s is too large to load into memory\n", qPrintable(path));
            QCoreApplication::exit(1);
            return;
        }
        if (read == Processor::ReadComplete && processor.getBlockCount() == 0) {
            QCoreApplication::quit(); // nothing to play
            return;
        }
        player.showStatus();
    });
    poll.start(100);
    // Emitted on the device's thread: queued to this one. The device's
    // stream still holds a few blocks of sound then (four, as PortAudio
    // buffers here); suspending it at once would cut the end off.
    QObject::connect(&processor, &Processor::playEnded, &poll, [&processor] {
        const int rate = std::max(1, processor.getSampleRate());
        const int drainMs = 4000 * processor.getLongestPlaybackCallbackFrames() / rate + 300;
        QTimer::singleShot(drainMs, [] { QCoreApplication::quit(); });
    }, Qt::QueuedConnection);

    // Playback that catches up with the reader takes the loaded part for
    // the whole and ends: start with a lead of ten seconds (decoding runs
    // many times faster than playback), or with all of it when a duration
    // waits for the length.
    const auto loaded = [&] {
        const Processor::Status s = processor.getStatus();
        if (s.readStatus != Processor::Reading) return true;
        return !options.duration && double(s.totalFrames) >= 10.0 * s.sampleRate;
    };
    while (!loaded()) QThread::msleep(10);
    player.applyDuration();
    processor.play();
    player.showStatus();
    const int status = QCoreApplication::exec();
    processor.pause();
    player.finishStatus();
    return status;
}

}
