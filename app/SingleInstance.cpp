#include "SingleInstance.h"

#include "Debug.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace Vantor {

namespace {

// A request is NUL-separated: the header, each file, then an empty record.
// File names cannot hold a NUL, and the empty record marks the end, so the
// server knows when a request is whole without a length field to trust.
const QByteArray kHeader("tessaly-audio open 1");
const QByteArray kEnd("\0\0", 2);
const QByteArray kReply("ok\n");
const qint64 kMaxRequest = 1 << 20;
const int kClientTimeoutMs = 10000;

// sockaddr_un holds 108 bytes including the terminator.
const int kMaxSocketPath = 100;

bool privateDirectory(const QString &dir, uint uid)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(dir);
    return !dir.isEmpty() && QDir::isAbsolutePath(dir) && ::stat(name.constData(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

}

QString SingleInstance::socketPath(const QString &settingsFile, const QString &runtimeDir, uint uid)
{
    const QByteArray key = QCryptographicHash::hash(
        QByteArray::number(uid) + '\0' + QFile::encodeName(settingsFile),
        QCryptographicHash::Sha1).toHex().left(16);
    const QString inRuntime = QDir(runtimeDir).filePath("tessaly-audio-" + key);
    if (privateDirectory(runtimeDir, uid) && QFile::encodeName(inRuntime).size() <= kMaxSocketPath) {
        return inRuntime;
    }
    return QDir(QDir::tempPath()).filePath(QString("tessaly-audio-%1-%2").arg(uid).arg(QString(key)));
}

QString SingleInstance::socketPath()
{
    return socketPath(QSettings().fileName(), qEnvironmentVariable("XDG_RUNTIME_DIR"), ::getuid());
}

std::optional<QStringList> SingleInstance::handOverRequest(const QStringList &arguments,
                                                           const QString &workingDir)
{
    QStringList files;
    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && a.startsWith('-') && a != "-") {
            // The running window keeps its own log level; every other
            // option is for a program of its own (or the parser's error).
            if (a == "--verbose") continue;
            return std::nullopt;
        }
        // Names against our folder, since the running program has a
        // working folder of its own; URLs as the window takes them, unless
        // a file has that name ("take:2.wav").
        const QFileInfo local(QDir(workingDir), a);
        const QUrl url(a);
        if (!local.exists() && url.isValid() && url.scheme().size() > 1) {
            files << a;
        } else {
            files << local.absoluteFilePath();
        }
    }
    return files;
}

bool SingleInstance::handOver(const QString &path, const QStringList &files, int timeoutMs)
{
    // Outside a private folder, a socket of another user is not ours to
    // tell our file names to.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != ::getuid()) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false; // none, or a stale socket

    QByteArray request = kHeader + '\0';
    for (const QString &f : files) request += QFile::encodeName(f) + '\0';
    request += '\0';
    socket.write(request);
    socket.flush();

    QByteArray reply;
    while (reply.size() < kReply.size()) {
        const int left = int(timeoutMs - clock.elapsed());
        if (socket.bytesAvailable() == 0 && (left <= 0 || !socket.waitForReadyRead(left))) break;
        reply += socket.readAll();
    }
    return reply == kReply;
}

bool SingleInstance::handOverToRunningInstance(const QStringList &arguments)
{
    const auto files = handOverRequest(arguments, QDir::currentPath());
    // Without an answer (none running, stale, hung) this launch runs on its
    // own: better a second window than a lost file.
    return files && handOver(socketPath(), *files);
}

SingleInstance::SingleInstance(QWidget *window, QObject *parent) :
    QObject(parent),
    m_window(window),
    m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    // Removes the socket file, so the next launch starts a program of its own.
    m_server->close();
}

bool SingleInstance::listen(const QString &path)
{
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            Debug::log() << "SingleInstance: Another instance listens at " << path
                         << ", not listening" << endl;
            return false;
        }
    }
    // Left behind by a program that did not close (crash, kill).
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        Debug::log() << "WARNING: SingleInstance: Failed to listen at " << path << ": "
                     << m_server->errorString() << endl;
        return false;
    }
    Debug::log() << "SingleInstance: Listening at " << path << endl;
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its request does not stay forever.
        QTimer::singleShot(kClientTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    const qint64 available = socket->bytesAvailable();
    if (available > kMaxRequest) {
        Debug::log() << "WARNING: SingleInstance: Request too long, dropped" << endl;
        socket->abort();
        return;
    }
    // Unread bytes stay buffered in the socket until the request is whole.
    const QByteArray data = socket->peek(available);
    if (!data.endsWith(kEnd)) return;
    socket->readAll();

    QList<QByteArray> records = data.left(data.size() - kEnd.size()).split('\0');
    if (records.value(0) != kHeader) {
        Debug::log() << "WARNING: SingleInstance: Unknown request, dropped" << endl;
        socket->abort();
        return;
    }
    records.removeFirst();
    QStringList files;
    for (const QByteArray &r : records) files << QFile::decodeName(r);
    Debug::log() << "SingleInstance: Another launch handed over " << int(files.size())
                 << " file(s)" << endl;

    // Through the application object, as a desktop's file-open request is.
    // Like the command line, a single window opens only the first file.
    if (!files.isEmpty()) {
        QCoreApplication::postEvent(QCoreApplication::instance(), new QFileOpenEvent(files.first()));
    }
    raiseWindow();
    socket->write(kReply);
    socket->flush();
    socket->disconnectFromServer();
}

void SingleInstance::raiseWindow()
{
    if (!m_window) return;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

}
