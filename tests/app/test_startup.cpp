#include "AllocationCounter.h"
#include "Debug.h"
#include "LogAdapters.h"
#include "SignalWatcher.h"
#include "VantorApplication.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileOpenEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <signal.h>

using namespace Vantor;

namespace {

struct ProgramRun {
    int status = -1;
    QString out;
    QString err;
};

QString logPath(const QTemporaryDir &dir);
QStringList readLines(const QString &path);

pid_t g_runningPid = 0; // the program runProgram is running, while it runs

// Runs the program with a private home: settings and log land in dir. A
// program that opens its window runs until it is told to stop: once its
// log says it is running (or, with no log to read, after a few seconds),
// whileRunning is called and the program gets the termination signal a
// desktop session sends at logout.
ProgramRun runProgram(const QTemporaryDir &dir, const QStringList &args,
                      const char *platform = "offscreen", const QString &dataHome = QString(),
                      const std::function<void()> &whileRunning = {},
                      long addressSpaceKb = 0)
{
    QProcessEnvironment env;
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("XDG_DATA_HOME", dataHome.isEmpty() ? dir.path() + "/data" : dataHome);
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("PATH", qEnvironmentVariable("PATH"));
    // No sound server: the window must open all the same.
    env.insert("PULSE_SERVER", "unix:/nonexistent/tessaly-no-sound-server");
    for (const char *v : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(v)) env.insert(v, qEnvironmentVariable(v));
    }
    if (platform) env.insert("QT_QPA_PLATFORM", platform);
    const QString log = dataHome.isEmpty() ? logPath(dir) : QString();
    QFile::remove(log); // a log of an earlier run would say "running" too early
    QProcess p;
    p.setProcessEnvironment(env);
    if (addressSpaceKb > 0) {
        // The shell lowers the limit for the program it becomes.
        p.start("/bin/sh", QStringList{ "-c", QString("ulimit -v %1 && exec \"$0\" \"$@\"").arg(addressSpaceKb),
                                        TESSALY_AUDIO_EXE } + args);
    } else {
        p.start(TESSALY_AUDIO_EXE, args);
    }
    EXPECT_TRUE(p.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    bool running = false;
    while (!p.waitForFinished(100)) {
        if (p.state() == QProcess::NotRunning) break;
        running = log.isEmpty() ? clock.elapsed() > 4000
                                : !readLines(log).filter("main: And we're running").isEmpty();
        if (running || clock.elapsed() > 60000) break;
    }
    if (p.state() != QProcess::NotRunning) {
        EXPECT_TRUE(running) << "the program did not start its event loop";
        g_runningPid = pid_t(p.processId());
        if (whileRunning) whileRunning();
        ::kill(pid_t(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(30000));
    }
    ProgramRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString logPath(const QTemporaryDir &dir)
{
    return dir.path() + "/data/Quorvel/Tessaly Audio/log/debug.log";
}

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString settingsFile(const QTemporaryDir &dir)
{
    return dir.path() + "/config/Quorvel/Tessaly Audio.conf";
}

}

TEST(Startup, VersionAndHelpWorkWithoutDisplay)
{
    QTemporaryDir dir;
    const ProgramRun version = runProgram(dir, {"--version"}, nullptr);
    EXPECT_EQ(version.status, 0) << version.err.toStdString();
    EXPECT_EQ(version.out.trimmed(), "Tessaly Audio 3.0.3");

    const ProgramRun help = runProgram(dir, {"--help"}, nullptr);
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.contains("Tessaly Audio is a convenient and flexible interactive utility for\n"
                                  "changing the speed and pitch of audio recordings."));
    EXPECT_TRUE(help.out.contains("--clear-config"));
    EXPECT_TRUE(help.out.contains("Write very verbose information to log file."));
    // The parser wraps long descriptions.
    EXPECT_TRUE(help.out.simplified().contains("Audio file to open (supported: aac avi m4a m4v mov mp3 mp4 opus wav wma)."))
        << help.out.toStdString();
}

TEST(Startup, NoDisplayIsAClearErrorNotAnAbort)
{
    QTemporaryDir dir;
    // An empty platform name is as good as none; Qt would abort on it.
    for (const char *platform : {static_cast<const char *>(nullptr), ""}) {
        const ProgramRun r = runProgram(dir, {}, platform);
        EXPECT_EQ(r.status, 1) << (platform ? "empty" : "unset");
        EXPECT_TRUE(r.err.contains("no display available")) << r.err.toStdString();
    }
}

TEST(Startup, BadOptionExitsWithStatusOne)
{
    QTemporaryDir dir;
    const ProgramRun r = runProgram(dir, {"--no-such-option"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("no-such-option"));
}

void writeTone(const QString &path, int frames)
{
    const int block = 44100;
    std::vector<float> samples(size_t(std::min(frames, block)) * 2, 0.25f);
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, 44100));
    for (int done = 0; done < frames; done += block) {
        w->putInterleavedFrames(size_t(std::min(block, frames - done)), samples.data());
    }
}

TEST(Startup, WritesTheDebugLog)
{
    QTemporaryDir dir;
    const QString first = dir.path() + "/first.wav", second = dir.path() + "/second.wav";
    writeTone(first, 4410);
    writeTone(second, 4410);
    const ProgramRun r = runProgram(dir, {"--verbose", first, second});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = readLines(logPath(dir));
    ASSERT_GE(lines.size(), 5) << r.err.toStdString();
    EXPECT_TRUE(lines.first().contains(QRegularExpression("^@0 \\[Main\\]: Debug log opened at \\S")))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.last().contains(QRegularExpression("^@\\d+ \\[Main\\]: Debug log closed at ")));

    const QRegularExpression start(
        "^@\\d+ \\[Main\\]: Tessaly Audio v3\\.0\\.3 \\(Linux 64-bit, [A-Za-z0-9_]+\\) starting$");
    EXPECT_EQ(lines.filter(start).size(), 1) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(
        "\\]: main: Loading translations for current UI language \\[first of: .+\\]$")).size(), 1);
    // No translations are shipped for the test locale: only logged.
    EXPECT_EQ(lines.filter(QRegularExpression(
        "\\]: main: (Loaded Qt base translations|Failed to load Qt base translations for preferred language)$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression(
        "\\]: main: (Loaded app translations|Failed to load app translations for preferred language)$")).size(), 1);

    // The start-up sequence in its order, then a clean close on the signal.
    const QStringList sequence = {
        "main: Created processor", "main: Created interface",
        "AudioDeviceMonitor::registerCallback: Null monitor",
        "main: Registered audio device change callbacks", "main: Showed interface",
        "main: Opening file argument from command line: " + first,
        "main: And we're running", "Signal 15 caught, exiting",
        "main: Application closed, cleaning up", "main: Done" };
    int at = -1;
    for (const QString &step : sequence) {
        int found = -1;
        for (int i = at + 1; i < lines.size() && found < 0; ++i) {
            if (lines[i].endsWith("]: " + step)) found = i;
        }
        EXPECT_GT(found, at) << "missing or out of order: " << step.toStdString();
        if (found > at) at = found;
    }
    // Only the first file argument is opened.
    EXPECT_EQ(lines.filter("Processor::open(\"" + first + "\")").size(), 1);
    EXPECT_EQ(lines.filter("second.wav").size(), 0);
}

TEST(Startup, FileTooLargeForMemoryIsReportedAndTheWindowStays)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer needs far more address space than any limit here allows";
#endif
    QTemporaryDir dir;
    // What the program needs with no file open, read while it runs.
    long idleKb = 0;
    // Read for a while: on a busy machine the sound and start-up threads
    // (each with its own stack) may still be coming up at the first look.
    runProgram(dir, {}, "offscreen", QString(), [&] {
        for (int i = 0; i < 10; ++i) {
            QFile status(QString("/proc/%1/status").arg(g_runningPid));
            ASSERT_TRUE(status.open(QIODevice::ReadOnly));
            for (const QString &line : QString::fromUtf8(status.readAll()).split('\n')) {
                if (line.startsWith("VmPeak:")) {
                    idleKb = std::max(idleKb, line.section(':', 1).trimmed().section(' ', 0, 0).toLong());
                }
            }
            QThread::msleep(100);
        }
    });
    ASSERT_GT(idleKb, 0);

    // Twenty minutes of stereo take 420 MB as floats; allow a fifth. The
    // margin is wide because the idle peak counts address space that a
    // limited run need not take (thread arenas, libraries loaded later).
    const QString big = dir.path() + "/big.wav";
    writeTone(big, 44100 * 1200);
    const ProgramRun r = runProgram(dir, { big }, "offscreen", QString(), [&] {
        QElapsedTimer t;
        t.start();
        while (readLines(logPath(dir)).filter("Message box: File too large").isEmpty() && t.elapsed() < 30000) {
            QThread::msleep(100);
        }
    }, idleKb + 80 * 1024);
    const QStringList lines = readLines(logPath(dir));
    EXPECT_EQ(lines.filter("Message box: File too large: This program needs to load the whole audio file into memory.").size(), 1)
        << lines.mid(std::max(0, int(lines.size()) - 30)).join("\n").toStdString();
    EXPECT_FALSE(lines.filter("ERROR: Failed to allocate").isEmpty());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(lines.filter("main: Application closed, cleaning up").isEmpty());
}

TEST(Startup, UnwritableLogDirectoryOnlyWarnsOnce)
{
    QTemporaryDir dir;
    // A plain file where the data directory should be: nothing can be made below it.
    const QString blocker = dir.path() + "/blocker";
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const ProgramRun r = runProgram(dir, {}, "offscreen", blocker);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count("WARNING: Failed to open debug log file "), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("debug.log for writing"));
}

TEST(Startup, ClearConfigAndWhatsNew)
{
    QTemporaryDir dir;
    auto writeSettings = [&] {
        QSettings s(settingsFile(dir), QSettings::IniFormat);
        s.setValue("Version/Last Run Version", "3.0.2");
        s.setValue("General/Something", 7);
        s.sync();
    };
    auto read = [&](const QString &key) {
        QSettings s(settingsFile(dir), QSettings::IniFormat);
        return s.value(key);
    };

    // While it runs the version is cleared; the window stores its own as it closes.
    writeSettings();
    QVariant during;
    ASSERT_EQ(runProgram(dir, {"--whats-new"}, "offscreen", QString(),
                         [&] { during = read("Version/Last Run Version"); }).status, 0);
    EXPECT_TRUE(during.isValid());
    EXPECT_EQ(during.toString(), QString());
    EXPECT_EQ(read("Version/Last Run Version").toString(), "3.0.3");
    EXPECT_EQ(read("General/Something").toInt(), 7);

    writeSettings();
    QVariant something;
    ASSERT_EQ(runProgram(dir, {"--clear-config", "--whats-new"}, "offscreen", QString(),
                         [&] { during = read("Version/Last Run Version");
                               something = read("General/Something"); }).status, 0);
    EXPECT_FALSE(during.isValid());
    EXPECT_FALSE(something.isValid());
}

TEST(DebugLog, UseBeforeApplicationNameIsALogicError)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    try {
        Debug::log();
        FAIL() << "expected a logic error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Must have a QCoreApplication with application name set before using Debug");
    }
}

namespace {
[[noreturn]] void signalledChild()
{
        int argc = 1;
        char name[] = "test";
        char *argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName("Quorvel");
        QCoreApplication::setApplicationName("Tessaly Audio");
        SignalWatcher::install({2, 15});
        Debug::log() << "ready" << endl;
        std::raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::exit(3);
    }
}

TEST(DebugLog, SignalIsLoggedAndExitsWithZero)
{
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    EXPECT_EXIT(signalledChild(), ::testing::ExitedWithCode(0), "");
    const QStringList lines = readLines(logPath(dir));
    EXPECT_EQ(lines.filter(QRegularExpression("^@\\d+ \\[[^]]*\\]: Signal 15 caught, exiting$")).size(), 1)
        << lines.join("\n").toStdString();
}

namespace {
struct RecordingTarget : FileOpenTarget {
    QStringList opened;
    void open(QString path) override { opened << path; }
};
}

namespace {
// An application object of the given kind named as the program, with its
// debug log in a private folder.
template <typename App>
struct PrivateApp
{
    QTemporaryDir dir;
    int argc = 1;
    char name[5] = "test";
    char *argv[2] = { name, nullptr };
    std::unique_ptr<App> app;

    PrivateApp()
    {
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
        app = std::make_unique<App>(argc, argv);
        QCoreApplication::setOrganizationName("Quorvel");
        QCoreApplication::setApplicationName("Tessaly Audio");
    }
};
}

TEST(VantorApplication, FileOpenBeforeWindowIsHeldUntilTheWindowIsSet)
{
    PrivateApp<VantorApplication> fixture;
    VantorApplication &app = *fixture.app;

    RecordingTarget window;
    app.setInterface(&window);
    EXPECT_TRUE(window.opened.isEmpty()); // empty pending path opens nothing
    app.setInterface(nullptr);

    QFileOpenEvent early("/music/early.wav");
    QCoreApplication::sendEvent(&app, &early);
    EXPECT_EQ(app.getPendingPath(), "/music/early.wav");
    app.setInterface(&window);
    EXPECT_EQ(window.opened, QStringList{"/music/early.wav"});
    EXPECT_TRUE(app.getPendingPath().isEmpty());

    QFileOpenEvent late("/music/late.opus");
    QCoreApplication::sendEvent(&app, &late);
    EXPECT_EQ(window.opened, (QStringList{"/music/early.wav", "/music/late.opus"}));
    app.setInterface(nullptr);
    Debug::close();
}

TEST(TessalyLogCallback, TheAudioThreadNeitherWaitsNorAllocatesAndNothingIsLost)
{
    PrivateApp<QCoreApplication> fixture;
    const QTemporaryDir &dir = fixture.dir;

    TessalyLogCallback log(true);
    log.log("from the window");
    std::size_t allocations = 1;
    std::thread audio([&] {
        testutil::AllocationCounter counter;
        log.log("calculateHop: ratio and proposed outhop", 1.5, 256);
        log.log("process: one value", 3);
        log.log("process: no value");
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);

    // Nothing of the audio thread's is in the log until the window's thread
    // writes it, and then in order, before that thread's own next line.
    EXPECT_TRUE(readLines(logPath(dir)).filter("calculateHop").isEmpty());
    log.log("back in the window");
    const QStringList lines = readLines(logPath(dir));
    const QStringList expected = {
        "Tessaly: from the window", "Tessaly: calculateHop: ratio and proposed outhop: (1.5, 256)",
        "Tessaly: process: one value: 3", "Tessaly: process: no value", "Tessaly: back in the window" };
    QStringList got;
    for (const QString &l : lines) {
        if (l.contains("]: Tessaly: ")) got << l.section("]: ", 1);
    }
    EXPECT_EQ(got, expected);
    Debug::close();
}
