// A folder with almost no room left, for the tests of writing onto a full
// disk. Where this process may mount (CI runs as root) it is a small
// tmpfs, and writes fail with ENOSPC. Elsewhere it is a plain folder and
// a Limit lowers the file-size limit instead: writes past it fail with
// EFBIG (SIGXFSZ ignored), in this process and the programs it starts.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace testutil {

class FullDisk
{
public:
    explicit FullDisk(long long bytes) : m_bytes(bytes)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                            MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~FullDisk()
    {
        if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    bool isTmpfs() const { return m_mounted; }
    long long bytes() const { return m_bytes; }

    // While it lives, files grow no larger than the disk's room, unless
    // that is a real tmpfs. Write the files a test needs beforehand.
    class Limit
    {
    public:
        explicit Limit(const FullDisk &disk) : m_active(!disk.isTmpfs())
        {
            if (!m_active) return;
            getrlimit(RLIMIT_FSIZE, &m_old);
            m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit lower = m_old;
            lower.rlim_cur = rlim_t(disk.bytes());
            setrlimit(RLIMIT_FSIZE, &lower);
        }
        ~Limit()
        {
            if (!m_active) return;
            setrlimit(RLIMIT_FSIZE, &m_old);
            std::signal(SIGXFSZ, m_oldHandler);
        }
        Limit(const Limit &) = delete;
        Limit &operator=(const Limit &) = delete;

    private:
        bool m_active;
        rlimit m_old{};
        void (*m_oldHandler)(int) = SIG_DFL;
    };

private:
    QTemporaryDir m_dir;
    long long m_bytes;
    bool m_mounted = false;
};

}
