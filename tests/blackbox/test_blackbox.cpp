// The program as a person uses it: started with a file on a virtual
// display, played and changed with the keyboard, and heard through the
// sound server's null sink. Nothing here reaches into the program; it only
// sees what a listener would hear.
#include "SignalAnalysis.h"
#include "SoundServer.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const double recordRate = 48000.0;

void writeStereo(const QString &path, const std::vector<float> &mono)
{
    std::vector<float> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, 44100));
    w->putInterleavedFrames(mono.size(), stereo.data());
}

// 120 bpm: a short decaying 2 kHz burst every half second.
std::vector<float> clickTrack(double seconds)
{
    std::vector<float> x(size_t(seconds * 44100), 0.f);
    for (size_t at = 0; at + 441 < x.size(); at += 22050) {
        for (size_t i = 0; i < 441; ++i) {
            x[at + i] = float(0.8 * std::exp(-double(i) / 80.0) * std::sin(2 * M_PI * 2000.0 * i / 44100.0));
        }
    }
    return x;
}

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(XDOTOOL, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class Program
{
public:
    Program(const QTemporaryDir &home, const QString &file)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("QT_QPA_PLATFORM", "xcb");
        m_log = home.path() + "/data/Quorvel/Tessaly Audio/log/debug.log";
        QFile::remove(m_log);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(TESSALY_AUDIO_EXE, { file });
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until the window is there and the file is loaded, and gives
    // the window the keyboard.
    bool ready()
    {
        const QString id = xdotool({ "search", "--sync", "--onlyvisible", "--limit", "1",
                                     "--name", "^Tessaly Audio$" });
        if (id.isEmpty()) return false;
        m_window = id.split('\n').first();
        QElapsedTimer t;
        t.start();
        while (!log().contains("main: And we're running") || !log().contains("Finished reading data")) {
            if (t.elapsed() > 20000) return false;
            QThread::msleep(50);
        }
        // No window manager on the virtual display: give the window the
        // keyboard as one would, then type at whatever has it.
        xdotool({ "windowfocus", "--sync", m_window });
        QThread::msleep(500);
        return true;
    }

    void keys(const QStringList &keys, int delayMs = 30)
    {
        xdotool(QStringList{ "key", "--delay", QString::number(delayMs) } + keys);
    }

    QString log() const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    bool waitForExit(int ms) { return m_process.waitForFinished(ms); }
    int exitCode() const { return m_process.exitCode(); }

private:
    QProcess m_process;
    QString m_log;
    QString m_window;
};

std::vector<float> left(const std::vector<float> &interleaved)
{
    return testutil::channel(interleaved, 2, 0);
}

// Frequency of a sine from its upward zero crossings in [from, to) seconds.
double toneFrequency(const std::vector<float> &x, double from, double to)
{
    const size_t a = size_t(from * recordRate), b = std::min(x.size(), size_t(to * recordRate));
    double first = -1, last = -1;
    int n = 0;
    for (size_t i = a + 1; i < b; ++i) {
        if (x[i - 1] < 0.f && x[i] >= 0.f) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++n;
        }
    }
    return n > 2 ? double(n - 1) * recordRate / (last - first) : 0.0;
}

// Times of the clicks: where the level first passes a threshold after at
// least 150 ms below it.
std::vector<double> clickTimes(const std::vector<float> &x)
{
    std::vector<double> times;
    long quietSince = 0;
    const long hold = long(0.15 * recordRate);
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.2f) {
            if (long(i) - quietSince > hold) times.push_back(double(i) / recordRate);
            quietSince = long(i);
        }
    }
    return times;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}

TEST(BlackBox, PlaysAsAPersonUsesIt)
{
    std::string reason;
    if (!soundtest::useFixtureServer(reason)) GTEST_SKIP() << reason;
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";

    QTemporaryDir home;
    const QString tone = home.path() + "/tone.wav";
    writeStereo(tone, testutil::sine(440.0, 44100.0, 44100 * 30, 0.5));
    const QString clicks = home.path() + "/clicks.wav";
    writeStereo(clicks, clickTrack(30.0));

    // A tone: space plays it, seven presses of Up raise it a fifth, space
    // stops it.
    {
        Program program(home, tone);
        ASSERT_TRUE(program.ready()) << program.log().toStdString();
        soundtest::MonitorRecorder recorder(int(recordRate), 2);
        std::string error;
        ASSERT_TRUE(recorder.start(error)) << error;
        QThread::msleep(300);
        program.keys({ "space" });
        QThread::msleep(2500);
        program.keys({ "Up", "Up", "Up", "Up", "Up", "Up", "Up" });
        QThread::msleep(2500);
        program.keys({ "space" });
        QThread::msleep(1000);
        const std::vector<float> heard = left(recorder.stop());

        const testutil::Sounding s = testutil::analyseSounding(heard, recordRate);
        ASSERT_GE(s.first, 0) << "nothing was heard; the program says:\n" << program.log().right(3000).toStdString();
        const double start = s.first / recordRate, end = s.last / recordRate;
        EXPECT_NEAR(toneFrequency(heard, start + 0.5, start + 2.0), 440.0, 2.0);
        EXPECT_NEAR(toneFrequency(heard, end - 1.5, end - 0.1), 440.0 * std::pow(2.0, 7.0 / 12.0), 2.0);
        const double level = testutil::peakAbs(heard.data() + s.first + size_t(recordRate), size_t(recordRate));
        EXPECT_NEAR(testutil::toDb(level), testutil::toDb(0.5), 1.5);
        // From the first space to the second; a machine too busy to keep
        // real time can only make it longer.
        EXPECT_GT(end - start, 4.4);

        // The standard Close key closes the window and ends the program.
        program.keys({ "ctrl+w" });
        ASSERT_TRUE(program.waitForExit(20000));
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(program.log().contains("main: Application closed, cleaning up"));
    }

    // A click track: 25 presses of Left turn the speed dial from 100 to 50,
    // which is half speed; the clicks come twice as far apart.
    {
        Program program(home, clicks);
        ASSERT_TRUE(program.ready()) << program.log().toStdString();
        QStringList left25;
        for (int i = 0; i < 25; ++i) left25 << "Left";
        program.keys(left25, 15);
        soundtest::MonitorRecorder recorder(int(recordRate), 2);
        std::string error;
        ASSERT_TRUE(recorder.start(error)) << error;
        QThread::msleep(300);
        program.keys({ "space" });
        QThread::msleep(6000);
        program.keys({ "space" });
        QThread::msleep(500);
        const std::vector<double> times = clickTimes(left(recorder.stop()));
        ASSERT_GE(times.size(), 4u);
        std::vector<double> intervals;
        for (size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
        EXPECT_NEAR(median(intervals), 1.0, 0.05) << "clicks " << times.size();
    }
}
