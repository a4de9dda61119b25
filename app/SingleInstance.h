// One window per user and settings file: a launch that finds the program
// already running hands its file to the running window over a local socket
// and leaves.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace Vantor {

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Where the running program listens: keyed by user and settings file,
    // in the per-user runtime directory when it is private to the user and
    // short enough for a socket address, otherwise in the temporary folder.
    static QString socketPath(const QString &settingsFile, const QString &runtimeDir, uint uid);
    // The same for this process (application identity and environment).
    static QString socketPath();

    // What a launch with these arguments hands over: the files to open,
    // made absolute against workingDir (possibly none: the running window
    // only raises itself). Nothing when the launch must run on its own:
    // any option other than --verbose (--help, --version, --clear-config...).
    static std::optional<QStringList> handOverRequest(const QStringList &arguments,
                                                      const QString &workingDir);

    // Sends the files to the program listening at path and waits for it to
    // confirm. False when nothing (of this user) answers in time.
    static bool handOver(const QString &path, const QStringList &files, int timeoutMs = 5000);

    // For main(): true when a running program took over this launch.
    static bool handOverToRunningInstance(const QStringList &arguments);

    // Opens what later launches hand over: as a file-open event to the
    // application object, then raises window.
    explicit SingleInstance(QWidget *window, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes over a stale socket; false when another program answers there
    // (started at the same moment) or the socket cannot be made.
    bool listen(const QString &path);

private:
    void acceptConnections();
    void readRequest(QLocalSocket *socket);
    void raiseWindow();

    QPointer<QWidget> m_window;
    QLocalServer *m_server;
};

}
