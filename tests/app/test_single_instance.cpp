// One window per user: what a launch hands over, the server in this
// process, and the real program handing a file from a second launch to the
// first.
#include "Debug.h"
#include "SingleInstance.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Vantor;

namespace {

// A socket file with nobody behind it, as a killed program leaves.
bool makeStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) ::close(fd);
    return bound && QFileInfo::exists(path);
}

// Runs work on another thread while this one serves events, as the
// blocking client of a launch and the running window's loop would.
template <typename F> void whileServing(F work)
{
    std::atomic<bool> done{false};
    std::thread t([&] { work(); done = true; });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    t.join();
    QCoreApplication::processEvents();
}

// Records the file-open events that reach the application object.
class FileOpenRecorder : public QObject
{
public:
    FileOpenRecorder() { qApp->installEventFilter(this); }
    ~FileOpenRecorder() override { qApp->removeEventFilter(this); }
    QStringList files;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == qApp && e->type() == QEvent::FileOpen) {
            files << static_cast<QFileOpenEvent *>(e)->file();
        }
        return false;
    }
};

}

TEST(SingleInstanceRequest, WhatALaunchHandsOver)
{
    const QString cwd = "/home/u/music";
    struct Case {
        QStringList args;
        bool handsOver;
        QStringList files;
    };
    const Case cases[] = {
        {{}, true, {}}, // only raises the running window
        {{"song.wav"}, true, {cwd + "/song.wav"}},
        {{"../other/song.mp3"}, true, {"/home/u/other/song.mp3"}},
        {{"/abs/a b.opus"}, true, {"/abs/a b.opus"}},
        {{"file:///abs/song.wav"}, true, {"file:///abs/song.wav"}},
        {{"--verbose", "song.wav"}, true, {cwd + "/song.wav"}},
        {{"--", "-odd.wav"}, true, {cwd + "/-odd.wav"}},
        {{"a.wav", "b.wav"}, true, {cwd + "/a.wav", cwd + "/b.wav"}},
        // These belong to a launch of its own, or to the parser's error.
        {{"--version"}, false, {}},
        {{"-v"}, false, {}},
        {{"--help"}, false, {}},
        {{"-h"}, false, {}},
        {{"--help-all"}, false, {}},
        {{"song.wav", "--clear-config"}, false, {}},
        {{"--whats-new", "song.wav"}, false, {}},
        {{"--no-such-option", "song.wav"}, false, {}},
    };
    for (const Case &c : cases) {
        const auto r = SingleInstance::handOverRequest(QStringList{"tessaly-audio"} + c.args, cwd);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ASSERT_EQ(r.has_value(), c.handsOver);
        if (r) {
            EXPECT_EQ(*r, c.files);
        }
    }

    // A file whose name reads as a URL is still a file.
    QTemporaryDir dir;
    QFile take(dir.filePath("take:2.wav"));
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
    const auto r = SingleInstance::handOverRequest({"tessaly-audio", "take:2.wav"}, dir.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, QStringList{dir.filePath("take:2.wav")});
}

TEST(SingleInstanceSocket, KeyedByUserAndSettingsFile)
{
    QTemporaryDir runtime; // private to this user, as the session's is
    ASSERT_TRUE(runtime.isValid());
    const QString settings = "/home/u/.config/Quorvel/Tessaly Audio.conf";
    const uint uid = ::getuid();
    const QString path = SingleInstance::socketPath(settings, runtime.path(), uid);
    EXPECT_EQ(QFileInfo(path).absolutePath(), runtime.path());
    EXPECT_EQ(path, SingleInstance::socketPath(settings, runtime.path(), uid));
    EXPECT_NE(path, SingleInstance::socketPath("/tmp/other/Tessaly Audio.conf", runtime.path(), uid));

    // A runtime folder others can enter, or of another user, or missing,
    // or too long for a socket address: the temporary folder, with the
    // user in the name.
    QTemporaryDir open;
    ASSERT_TRUE(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ExeOther));
    const QString longDir = runtime.path() + "/" + QString(100, 'x');
    ASSERT_TRUE(QDir().mkpath(longDir));
    ASSERT_TRUE(QFile::setPermissions(longDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const QString &dir : {open.path(), QString("/nonexistent/run"), QString(), longDir}) {
        SCOPED_TRACE(dir.toStdString());
        const QString p = SingleInstance::socketPath(settings, dir, uid);
        EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(p).fileName().startsWith(QString("tessaly-audio-%1-").arg(uid)));
        EXPECT_LT(QFile::encodeName(p).size(), 108);
        EXPECT_NE(p, SingleInstance::socketPath(settings, dir, uid + 1));
    }
    EXPECT_NE(SingleInstance::socketPath(settings, runtime.path(), uid + 1), path)
        << "the runtime folder of this user is not another user's";
}

TEST(SingleInstanceServer, OpensTheFirstHandedOverFileAndRaisesTheWindow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sock");
    QWidget window;
    window.showMinimized();
    SingleInstance server(&window);
    ASSERT_TRUE(server.listen(path));
    FileOpenRecorder recorder;

    bool handed = false;
    whileServing([&] { handed = SingleInstance::handOver(path, {"/music/a.wav", "/music/b.wav"}); });
    EXPECT_TRUE(handed);
    EXPECT_EQ(recorder.files, QStringList{"/music/a.wav"});
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    // No file: the window comes forward, nothing is opened.
    window.showMinimized();
    whileServing([&] { handed = SingleInstance::handOver(path, {}); });
    EXPECT_TRUE(handed);
    EXPECT_EQ(recorder.files.size(), 1);
    EXPECT_FALSE(window.isMinimized());
}

TEST(SingleInstanceServer, BadClientsDoNotStopTheNextHandOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sock");
    SingleInstance server(nullptr);
    ASSERT_TRUE(server.listen(path));
    FileOpenRecorder recorder;

    // Talks nonsense; says nothing and hangs on; breaks off mid-request.
    QByteArray garbage("GET / HTTP/1.0\r\n\r\n");
    garbage += QByteArray("\0\0", 2);
    const QByteArray partial = QByteArray("tessaly-audio open 1\0/music/x", 29);
    bool nonsenseRefused = false;
    QLocalSocket silent;
    whileServing([&] {
        QLocalSocket s;
        s.connectToServer(path);
        if (!s.waitForConnected(2000)) return;
        s.write(garbage);
        s.waitForBytesWritten(2000);
        // Dropped without the reply a hand-over gets.
        nonsenseRefused = !s.waitForReadyRead(2000) && s.readAll().isEmpty();
    });
    EXPECT_TRUE(nonsenseRefused);
    silent.connectToServer(path);
    ASSERT_TRUE(silent.waitForConnected(2000));
    whileServing([&] {
        QLocalSocket s;
        s.connectToServer(path);
        if (!s.waitForConnected(2000)) return;
        s.write(partial);
        s.waitForBytesWritten(2000);
    });

    bool handed = false;
    whileServing([&] { handed = SingleInstance::handOver(path, {"/music/ok.wav"}); });
    EXPECT_TRUE(handed);
    EXPECT_EQ(recorder.files, QStringList{"/music/ok.wav"});
}

TEST(SingleInstanceServer, TakesOverAStaleSocketButNotALiveOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sock");

    // Nothing there, or only a stale socket: no hand-over, and no wait.
    EXPECT_FALSE(SingleInstance::handOver(path, {"/music/a.wav"}));
    ASSERT_TRUE(makeStaleSocket(path));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SingleInstance::handOver(path, {"/music/a.wav"}));
    EXPECT_LT(clock.elapsed(), 1000);

    auto first = std::make_unique<SingleInstance>(nullptr);
    ASSERT_TRUE(first->listen(path));

    // A window started at the same moment leaves the socket to the first
    // (whose backlog takes the probe's connection without its loop).
    SingleInstance second(nullptr);
    EXPECT_FALSE(second.listen(path));

    FileOpenRecorder recorder;
    bool handed = false;
    whileServing([&] { handed = SingleInstance::handOver(path, {"/music/a.wav"}); });
    EXPECT_TRUE(handed);
    EXPECT_EQ(recorder.files, QStringList{"/music/a.wav"});

    // Closing removes the socket: the next launch starts on its own.
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(SingleInstanceServer, NeverTellsAnotherUsersSocket)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
    QTemporaryDir dir;
    const QString path = dir.filePath("sock");
    SingleInstance server(nullptr);
    ASSERT_TRUE(server.listen(path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    FileOpenRecorder recorder;
    bool handed = true;
    whileServing([&] { handed = SingleInstance::handOver(path, {"/music/secret.wav"}); });
    EXPECT_FALSE(handed);
    EXPECT_TRUE(recorder.files.isEmpty());
}

// The real program, started as a desktop session would, in a private home.
namespace {

class Program
{
public:
    explicit Program(const QTemporaryDir &dir) : m_dir(dir.path())
    {
        m_env.insert("HOME", m_dir);
        m_env.insert("XDG_CONFIG_HOME", m_dir + "/config");
        m_env.insert("XDG_DATA_HOME", m_dir + "/data");
        m_env.insert("XDG_RUNTIME_DIR", m_dir);
        m_env.insert("PATH", qEnvironmentVariable("PATH"));
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.insert("PULSE_SERVER", "unix:/nonexistent/tessaly-no-sound-server");
        for (const char *v : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(v)) m_env.insert(v, qEnvironmentVariable(v));
        }
        // Run before: no first-run dialog in the way of the start.
        QSettings s(settings(), QSettings::IniFormat);
        s.setValue("Version/Last Run Version", "3.0.3");
    }

    QString log() const { return m_dir + "/data/Quorvel/Tessaly Audio/log/debug.log"; }
    QString settings() const { return m_dir + "/config/Quorvel/Tessaly Audio.conf"; }

    QStringList logLines() const
    {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    bool waitForLog(const QString &text, int timeoutMs = 60000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (!logLines().filter(text).isEmpty()) return true;
            QThread::msleep(50);
        }
        return false;
    }

    std::unique_ptr<QProcess> start(const QStringList &args) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(m_env);
        p->setWorkingDirectory(m_dir);
        p->start(TESSALY_AUDIO_EXE, args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Runs to its end; the time it took in ms.
    qint64 run(const QStringList &args, int &status, QString &out) const
    {
        QElapsedTimer clock;
        clock.start();
        auto p = start(args);
        EXPECT_TRUE(p->waitForFinished(30000));
        status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        out = QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError());
        return clock.elapsed();
    }

    static int stop(QProcess &p)
    {
        ::kill(pid_t(p.processId()), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QString m_dir;
    QProcessEnvironment m_env;
};

void writeTone(const QString &path)
{
    std::vector<float> samples(4410 * 2, 0.25f);
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, 44100));
    w->putInterleavedFrames(4410, samples.data());
}

}

TEST(SingleInstanceProgram, SecondLaunchHandsItsFileToTheRunningWindow)
{
    QTemporaryDir dir;
    const Program program(dir);
    const QString first = dir.filePath("first.wav"), second = dir.filePath("second.wav");
    writeTone(first);
    writeTone(second);

    auto running = program.start({first});
    ASSERT_TRUE(program.waitForLog("main: And we're running")) << program.logLines().join('\n').toStdString();
    const QString socket = SingleInstance::socketPath(program.settings(), dir.path(), ::getuid());
    EXPECT_EQ(program.logLines().filter("SingleInstance: Listening at " + socket).size(), 1);

    // As a file manager starts it: a name relative to its own folder.
    int status = -1;
    QString out;
    const qint64 ms = program.run({"second.wav"}, status, out);
    EXPECT_EQ(status, 0) << out.toStdString();
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(running->state(), QProcess::Running);
    // The hand-over is confirmed only once the event is posted.
    ASSERT_TRUE(program.waitForLog("Processor::open(\"" + second + "\")", 20000))
        << program.logLines().join('\n').toStdString();
    const QStringList lines = program.logLines();
    EXPECT_EQ(lines.filter("SingleInstance: Another launch handed over 1 file(s)").size(), 1);
    EXPECT_EQ(lines.filter("VantorApplication: Received file-open event for " + second).size(), 1);
    // The second launch left the running program's log alone.
    EXPECT_TRUE(lines.value(0).contains("Debug log opened at"));
    EXPECT_EQ(lines.filter("main: Opening file argument from command line: " + first).size(), 1);
    EXPECT_EQ(lines.filter("Tessaly Audio v3.0.3").size(), 1);

    // --version answers by itself: a launch that handed over would leave
    // without printing.
    program.run({"--version"}, status, out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.trimmed(), "Tessaly Audio 3.0.3");

    EXPECT_EQ(Program::stop(*running), 0);
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the socket outlived the program";
}

TEST(SingleInstanceProgram, StaleSocketStartsNormally)
{
    QTemporaryDir dir;
    const Program program(dir);
    const QString file = dir.filePath("song.wav");
    writeTone(file);
    const QString socket = SingleInstance::socketPath(program.settings(), dir.path(), ::getuid());
    ASSERT_TRUE(makeStaleSocket(socket));

    auto running = program.start({file});
    ASSERT_TRUE(program.waitForLog("main: And we're running")) << program.logLines().join('\n').toStdString();
    const QStringList lines = program.logLines();
    EXPECT_EQ(lines.filter("Processor::open(\"" + file + "\")").size(), 1);
    EXPECT_EQ(lines.filter("SingleInstance: Listening at " + socket).size(), 1);

    // It now answers there.
    int status = -1;
    QString out;
    program.run({}, status, out);
    EXPECT_EQ(status, 0) << out.toStdString();
    EXPECT_TRUE(program.waitForLog("SingleInstance: Another launch handed over 0 file(s)", 20000));
    EXPECT_EQ(Program::stop(*running), 0);
}

int main(int argc, char **argv)
{
    // The server writes to the debug log: keep it out of the user's home.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quorvel");
    QCoreApplication::setApplicationName("test_single_instance");
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    Debug::close();
    return status;
}
