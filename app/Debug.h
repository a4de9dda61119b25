// The process-wide debug log "debug.log".
//
//     Vantor::Debug::log() << "Processor::open: Succeeded" << Vantor::endl;
//
// Every line starts with "@<ms since opened> [<thread object name>]: ".
// Each piece takes the write lock on its own, so lines are not atomic
// between threads; the thread name tells whose line began.
#pragma once

#include <QString>
#include <QTextStream>

#include <mutex>
#include <string>

class QByteArray;
class QFile;

namespace Vantor {

class Debug
{
public:
    // The log, created on first use. Throws std::logic_error when no
    // application name is set yet.
    static Debug &log();

    // Writes the closing line and forgets the log; the next log() opens a
    // new one.
    static void close();

    // Full path of the log file, empty when it could not be opened.
    QString fileName() const { return m_fileName; }
    bool isOpen() const { return m_stream != nullptr; }

    Debug &operator<<(const QString &s);
    Debug &operator<<(const char *s);
    Debug &operator<<(const std::string &s);
    Debug &operator<<(const QByteArray &s);
    Debug &operator<<(char c);
    Debug &operator<<(bool b);
    Debug &operator<<(int v);
    Debug &operator<<(unsigned v);
    Debug &operator<<(long v);
    Debug &operator<<(unsigned long v);
    Debug &operator<<(long long v);
    Debug &operator<<(unsigned long long v);
    Debug &operator<<(double v);
    Debug &operator<<(float v) { return *this << double(v); }
    Debug &operator<<(const void *p);
    Debug &operator<<(Debug &(*manipulator)(Debug &)) { return manipulator(*this); }

    // Ends the line: line feed, flush.
    void endLine();

    Debug(const Debug &) = delete;
    Debug &operator=(const Debug &) = delete;

private:
    Debug();
    ~Debug();

    template <typename T> Debug &put(const T &value);
    void prefix();

    std::mutex m_writeMutex;
    QFile *m_file = nullptr;
    QTextStream *m_stream = nullptr;
    QString m_fileName;
    qint64 m_openedAtMs = 0;
    bool m_startOfLine = true;
};

inline Debug &endl(Debug &d)
{
    d.endLine();
    return d;
}

}
