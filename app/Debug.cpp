#include "Debug.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <stdexcept>

namespace Vantor {

namespace {
std::mutex g_creationMutex;
Debug *g_instance = nullptr;

qint64 nowMs()
{
    static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    return clock.elapsed();
}
}

Debug &Debug::log()
{
    std::lock_guard<std::mutex> guard(g_creationMutex);
    if (!g_instance) {
        if (QCoreApplication::applicationName().isEmpty()) {
            throw std::logic_error("Must have a QCoreApplication with application name set before using Debug");
        }
        g_instance = new Debug();
    }
    return *g_instance;
}

void Debug::close()
{
    std::lock_guard<std::mutex> guard(g_creationMutex);
    if (!g_instance) return;
    if (g_instance->m_stream) {
        *g_instance << "Debug log closed at " << QDateTime::currentDateTime().toString();
        g_instance->endLine();
    }
    delete g_instance;
    g_instance = nullptr;
}

Debug::Debug()
{
    const QString dirName = QString("%1/%2")
        .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .arg("log");
    QDir dir(dirName);
    const bool haveDir = dir.exists() || dir.mkpath(".");
    const QString fileName = QString("%1/%2").arg(dir.absolutePath()).arg("debug.log");
    m_file = new QFile(fileName);
    if (!haveDir || !m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QByteArray name = fileName.toLocal8Bit();
        std::fprintf(stderr, "WARNING: Failed to open debug log file %s for writing\n", name.constData());
        delete m_file;
        m_file = nullptr;
        return;
    }
    m_fileName = fileName;
    m_stream = new QTextStream(m_file);
    m_openedAtMs = nowMs();
    *this << "Debug log opened at " << QDateTime::currentDateTime().toString();
    endLine();
}

Debug::~Debug()
{
    delete m_stream;
    delete m_file;
}

void Debug::prefix()
{
    if (!m_startOfLine) return;
    m_startOfLine = false;
    QString name;
    if (QThread *t = QThread::currentThread()) name = t->objectName();
    *m_stream << "@" << (nowMs() - m_openedAtMs) << " [" << name << "]: ";
}

template <typename T> Debug &Debug::put(const T &value)
{
    std::lock_guard<std::mutex> guard(m_writeMutex);
    if (!m_stream) return *this;
    prefix();
    *m_stream << value;
    return *this;
}

Debug &Debug::operator<<(const QString &s) { return put(s); }
Debug &Debug::operator<<(const char *s) { return put(QString::fromUtf8(s ? s : "")); }
Debug &Debug::operator<<(const std::string &s) { return put(QString::fromStdString(s)); }
Debug &Debug::operator<<(const QByteArray &s) { return put(QString::fromUtf8(s)); }
Debug &Debug::operator<<(char c) { return put(QChar(c)); }
Debug &Debug::operator<<(bool b) { return put(QString(b ? "true" : "false")); }
Debug &Debug::operator<<(int v) { return put(v); }
Debug &Debug::operator<<(unsigned v) { return put(v); }
Debug &Debug::operator<<(long v) { return put(qlonglong(v)); }
Debug &Debug::operator<<(unsigned long v) { return put(qulonglong(v)); }
Debug &Debug::operator<<(long long v) { return put(qlonglong(v)); }
Debug &Debug::operator<<(unsigned long long v) { return put(qulonglong(v)); }
Debug &Debug::operator<<(double v) { return put(v); }
Debug &Debug::operator<<(const void *p) { return put(p); }

void Debug::endLine()
{
    std::lock_guard<std::mutex> guard(m_writeMutex);
    if (!m_stream) return;
    prefix();
    *m_stream << "\n";
    m_stream->flush();
    m_startOfLine = true;
}

}
