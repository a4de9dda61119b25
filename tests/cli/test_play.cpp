// tessaly-stretch --play through the test sound server: what the sink
// receives at the set speed and pitch, keys from a pseudo-terminal, and
// the terminal left as it was found.
#include "CliFixture.h"
#include "SignalAnalysis.h"
#include "SoundServer.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <csignal>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const double recordRate = 48000.0;

std::vector<float> leftOf(const std::vector<float> &interleaved)
{
    return testutil::channel(interleaved, 2, 0);
}

// The strongest frequency between two times of a recording.
double frequencyBetween(const std::vector<float> &x, double from, double to)
{
    const size_t a = size_t(std::max(0.0, from) * recordRate);
    const size_t b = std::min(x.size(), size_t(to * recordRate));
    if (b <= a + 1024) return 0.0;
    return testutil::peakFrequency(x.data() + a, b - a, recordRate, 100.0, 4000.0);
}

// How long the recording sounds, in 10 ms windows, gaps left out.
double soundingSeconds(const std::vector<float> &x, float threshold = 0.05f)
{
    const size_t window = size_t(recordRate / 100);
    size_t sounding = 0;
    for (size_t at = 0; at + window <= x.size(); at += window) {
        if (testutil::peakAbs(x.data() + at, window) > threshold) ++sounding;
    }
    return double(sounding) * 0.01;
}

QString writeTone(const QTemporaryDir &dir, double seconds)
{
    const QString path = dir.path() + "/tone.wav";
    clitest::writeAudio(path, clitest::stereoTone(440.0, 44100, size_t(44100 * seconds)), 2, 44100);
    return path;
}

// The program on a pseudo-terminal, as a person at a terminal runs it.
class TerminalRun
{
public:
    explicit TerminalRun(const QStringList &args)
    {
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            std::vector<std::string> owned{TESSALY_STRETCH_EXE};
            for (const QString &a : args) owned.push_back(a.toStdString());
            std::vector<char *> argv;
            for (auto &s : owned) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        termios t{};
        tcgetattr(m_master, &t);
        m_initialLflag = t.c_lflag;
    }
    ~TerminalRun()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) close(m_master);
    }

    bool started() const { return m_pid > 0; }
    void type(const std::string &keys) { (void)!write(m_master, keys.data(), keys.size()); }
    void signal(int sig) { kill(m_pid, sig); }

    // Collects the screen for `ms` milliseconds.
    void pump(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = read(m_master, buffer, sizeof buffer);
                if (n > 0) m_screen.append(buffer, size_t(n));
            }
        }
    }

    // Collects the screen until it shows `text`; false on timeout.
    bool pumpUntil(const std::string &text, int ms)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            if (m_screen.find(text) != std::string::npos) return true;
            pump(50);
        }
        return false;
    }

    // The wait status, or -1 when the program is still running after
    // `ms` milliseconds.
    int wait(int ms)
    {
        for (int waited = 0; waited <= ms; waited += 50) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return status;
            }
            pump(50);
        }
        return -1;
    }

    // The terminal's line discipline flags now and when it started.
    tcflag_t lflag() const
    {
        termios t{};
        tcgetattr(m_master, &t);
        return t.c_lflag;
    }
    tcflag_t initialLflag() const { return m_initialLflag; }
    const std::string &screen() const { return m_screen; }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_reaped = false;
    tcflag_t m_initialLflag = 0;
    std::string m_screen;
};

class Play : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!soundtest::useFixtureServer(reason)) GTEST_SKIP() << reason;
        ASSERT_TRUE(m_dir.isValid());
        // The looping setting and the log of a private home.
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").toUtf8());
    }
    QTemporaryDir m_dir;
};

}

// Without a terminal it plays the file once, at the set speed and pitch,
// and exits by itself.
TEST_F(Play, PlaysOnceAtTheSetSpeedAndPitch)
{
    const QString tone = writeTone(m_dir, 4.0);
    soundtest::MonitorRecorder recorder(int(recordRate), 2);
    std::string error;
    ASSERT_TRUE(recorder.start(error)) << error;
    QThread::msleep(200);

    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(TESSALY_STRETCH_EXE, {"--play", tone, "--speed", "2", "--pitch", "5"});
    ASSERT_TRUE(p.waitForFinished(30000)) << "did not end by itself";
    QThread::msleep(300);
    const std::vector<float> heard = leftOf(recorder.stop());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const testutil::Sounding s = testutil::analyseSounding(heard, recordRate);
    ASSERT_GE(s.first, 0) << "nothing was heard";
    // Four seconds at twice the speed (at 1.9 or 2.1 times, 0.1 s apart).
    // A busy machine can only insert silence (the span grows) or lose
    // sound (less of it sounds): the two bracket the true length.
    const double span = double(s.last - s.first) / recordRate;
    EXPECT_GE(span, 2.0 - 0.15) << s.gaps << " gaps";
    EXPECT_LE(soundingSeconds(heard), 2.0 + 0.15) << s.gaps << " gaps";
    const double start = s.first / recordRate;
    // Within a fifth of a semitone: the neighbours lie 5 % away.
    EXPECT_NEAR(testutil::cents(frequencyBetween(heard, start + 0.3, start + 1.7), 440.0 * std::pow(2.0, 5.0 / 12.0)), 0.0, 20.0);
    // The sound libraries' chatter stays out of the way, and the tool
    // leaves no settings or log behind.
    EXPECT_TRUE(p.readAllStandardError().isEmpty());
    for (QDirIterator it(m_dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        EXPECT_TRUE(file.endsWith("tone.wav") || file.contains("/pulse/")) << file.toStdString();
    }
}

TEST_F(Play, WithoutASoundDeviceSaysWhyAndFails)
{
    const QString tone = writeTone(m_dir, 1.0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:" + m_dir.path() + "/no-such-server");
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(TESSALY_STRETCH_EXE, {"--play", tone});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    EXPECT_TRUE(err.startsWith("tessaly-stretch: ")) << err.toStdString();
    EXPECT_GT(err.size(), int(strlen("tessaly-stretch: ")) + 5) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 0) << err.toStdString();
}

// Up arrows raise the pitch by the window's semitone steps while it plays;
// q ends it; the terminal is as it was, after q and after a signal.
TEST_F(Play, KeysFromATerminalChangeThePitch)
{
    const QString tone = writeTone(m_dir, 20.0);
    soundtest::MonitorRecorder recorder(int(recordRate), 2);
    std::string error;
    ASSERT_TRUE(recorder.start(error)) << error;
    QThread::msleep(200);
    {
        TerminalRun run({"--play", tone});
        ASSERT_TRUE(run.started());
        // Two seconds in by its own account, however long starting took.
        ASSERT_TRUE(run.pumpUntil("> 0:02.", 30000)) << run.screen();
        EXPECT_NE(run.lflag() & ICANON, run.initialLflag() & ICANON) << "not in raw mode while playing";
        for (int i = 0; i < 7; ++i) run.type("\x1b[A");
        run.pump(2500);
        run.type("q");
        const int status = run.wait(10000);
        ASSERT_NE(status, -1) << "q did not quit";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.screen();
        EXPECT_EQ(run.lflag(), run.initialLflag());
        // The status line shows the new pitch and the speed.
        EXPECT_NE(run.screen().find("pitch +7.0"), std::string::npos) << run.screen();
        EXPECT_NE(run.screen().find("speed 100.0%"), std::string::npos) << run.screen();
    }
    QThread::msleep(300);
    const std::vector<float> heard = leftOf(recorder.stop());
    const testutil::Sounding s = testutil::analyseSounding(heard, recordRate);
    ASSERT_GE(s.first, 0) << "nothing was heard";
    const double start = s.first / recordRate, end = s.last / recordRate;
    EXPECT_NEAR(testutil::cents(frequencyBetween(heard, start + 0.2, start + 1.2), 440.0), 0.0, 20.0);
    EXPECT_NEAR(testutil::cents(frequencyBetween(heard, end - 1.8, end - 0.2), 440.0 * std::pow(2.0, 7.0 / 12.0)), 0.0, 20.0);
    // Ended by q after about five seconds, not at the end of the file.
    EXPECT_LT(end - start, 8.0);

    TerminalRun killed({"--play", tone});
    ASSERT_TRUE(killed.started());
    killed.pump(1500);
    killed.signal(SIGTERM);
    const int status = killed.wait(10000);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(killed.lflag(), killed.initialLflag());
}
