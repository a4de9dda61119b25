/*
 * Holds the recent paths in memory and mirrors them to numbered settings keys. Construction loads
 * the list, and addFile stores it before emitting the change, so a listener reading the settings
 * finds the new state.
 */
#include "RecentFiles.h"

#include "Settings.h"

#include <QFileInfo>

namespace Korrin {

RecentFiles &RecentFiles::getInstance(int capacity)
{
    // Never deleted, so it can still be used while other statics are destroyed at exit.
    static RecentFiles *instance = new RecentFiles(capacity);
    return *instance;
}

RecentFiles::RecentFiles(int capacity) :
    m_capacity(capacity)
{
    reload();
}

void RecentFiles::reload()
{
    m_entries.clear();
    for (int i = 0; i < 100; ++i) {
        const QString path = Vantor::Settings::readValue(
            Vantor::Settings::recentFilesGroup, Vantor::Settings::recentFileKey(i), QString()).toString();
        // The first empty key ends the list.
        if (path.isEmpty()) break;
        if (int(m_entries.size()) < m_capacity) m_entries.push_back(path);
    }
}

void RecentFiles::addFile(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Removing equal paths first makes reopening a file move it to the front.
    for (auto i = m_entries.begin(); i != m_entries.end();) {
        i = (*i == absolute) ? m_entries.erase(i) : i + 1;
    }
    m_entries.push_front(absolute);
    while (int(m_entries.size()) > m_capacity) m_entries.pop_back();
    save();
    emit recentFilesChanged();
}

QStringList RecentFiles::getRecent() const
{
    QStringList list;
    for (const QString &e : m_entries) list << e;
    return list;
}

void RecentFiles::save() const
{
    // Unused slots are written empty, so that reload does not pick up old entries.
    for (int i = 0; i < m_capacity; ++i) {
        Vantor::Settings::writeValue(Vantor::Settings::recentFilesGroup, Vantor::Settings::recentFileKey(i),
                                     i < int(m_entries.size()) ? m_entries[size_t(i)] : QString());
    }
}

}
