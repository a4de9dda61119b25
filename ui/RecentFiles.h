// The files opened most recently, most recent first, kept in the settings
// store so that one key opens the last file again after a restart.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

namespace Korrin {

class RecentFiles : public QObject
{
    Q_OBJECT

public:
    // The process-wide list; the capacity counts only on the first call.
    static RecentFiles &getInstance(int capacity = 10);

    void addFile(const QString &path);
    QStringList getRecent() const;
    int getCapacity() const { return m_capacity; }

    // Reads the stored list again (a test, or another settings store).
    void reload();

signals:
    void recentFilesChanged();

private:
    explicit RecentFiles(int capacity);
    void save() const;

    int m_capacity;
    std::deque<QString> m_entries;
};

}
