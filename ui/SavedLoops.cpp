/*
 * Keeps the named loops of one file in memory and mirrors them to the settings store as JSON text.
 * load() picks the file and replaces the list; add, rename and remove change the list and then
 * call store(), which rewrites the whole text. Names are kept distinct by uniqueName as loops are
 * added or renamed.
 */
#include "SavedLoops.h"

#include "Settings.h"

#include "Debug.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace Vantor {

namespace {
// Wider than any control can set (the duration field reaches far), narrow
// enough to refuse a damaged value.
constexpr double kLowestRatio = 0.01, kHighestRatio = 100.0;
constexpr double kLowestScale = 0.01, kHighestScale = 100.0;

// Both bounds are allowed, so a range from exactly 0 to exactly 1 passes.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }
}

// Numbers are compared exactly, without a tolerance.
bool SavedLoop::operator==(const SavedLoop &o) const
{
    return name == o.name && rangeStart == o.rangeStart && rangeEnd == o.rangeEnd &&
           timeRatio == o.timeRatio && pitchScale == o.pitchScale && looping == o.looping;
}

void SavedLoops::load(const QString &path)
{
    m_path = path;
    m_loops.clear();
    if (path.isEmpty()) return;
    const QString text = Settings::savedLoopsText(path);
    // Entries dropped by fromText stay in the store until the next change, when store() writes
    // only the loops held here.
    if (!text.isEmpty()) m_loops = fromText(text);
}

int SavedLoops::add(SavedLoop loop)
{
    if (m_path.isEmpty()) return -1;
    loop.name = uniqueName(loop.name.trimmed(), -1);
    m_loops.append(loop);
    store();
    return m_loops.size() - 1;
}

void SavedLoops::rename(int index, const QString &name)
{
    if (index < 0 || index >= m_loops.size() || name.trimmed().isEmpty()) return;
    // Passing its own index lets a loop change only the case of its name without getting a number.
    m_loops[index].name = uniqueName(name.trimmed(), index);
    store();
}

void SavedLoops::remove(int index)
{
    if (index < 0 || index >= m_loops.size()) return;
    m_loops.removeAt(index);
    store();
}

int SavedLoops::step(int current, int step) const
{
    const int n = m_loops.size();
    if (n == 0) return -1;
    // With no valid current loop, a forward step begins at the first and any other at the last.
    if (current < 0 || current >= n) return step > 0 ? 0 : n - 1;
    // The remainder of a negative number is negative in C++, hence the second wrap: with 3 loops,
    // -1 from 0 gives -1, then 2.
    return ((current + step) % n + n) % n;
}

// Case is ignored: with "intro" present, "Intro" becomes "Intro (2)". An empty name among 3 loops
// tries "Loop 4" first, then counts up. An except of -1 matches no index, so every loop is
// checked.
QString SavedLoops::uniqueName(const QString &wanted, int except) const
{
    auto taken = [&](const QString &name) {
        for (int i = 0; i < m_loops.size(); ++i) {
            if (i != except && m_loops[i].name.compare(name, Qt::CaseInsensitive) == 0) return true;
        }
        return false;
    };
    if (!wanted.isEmpty() && !taken(wanted)) return wanted;
    for (int n = wanted.isEmpty() ? m_loops.size() + 1 : 2;; ++n) {
        const QString name = wanted.isEmpty() ? QString("Loop %1").arg(n) : QString("%1 (%2)").arg(wanted).arg(n);
        if (!taken(name)) return name;
    }
}

void SavedLoops::store() const
{
    // An empty text removes the entry, so a file whose last loop is deleted leaves nothing behind.
    Settings::setSavedLoopsText(m_path, m_loops.isEmpty() ? QString() : toText(m_loops));
}

QString SavedLoops::toText(const QList<SavedLoop> &loops)
{
    QJsonArray array;
    for (const SavedLoop &l : loops) {
        array.append(QJsonObject{ { "name", l.name },
                                  { "start", double(l.rangeStart) },
                                  { "end", double(l.rangeEnd) },
                                  { "ratio", l.timeRatio },
                                  { "pitch", l.pitchScale },
                                  { "loop", l.looping } });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<SavedLoop> SavedLoops::fromText(const QString &text)
{
    QList<SavedLoop> loops;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isArray()) {
        Debug::log() << "SavedLoops: unreadable entry ignored: " << error.errorString() << endl;
        return loops;
    }
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        SavedLoop l;
        l.name = o.value("name").toString().trimmed();
        // A missing or non-numeric value becomes -1, which fails the range checks below, so the
        // entry is skipped. A missing "loop" only defaults to true.
        const double start = o.value("start").toDouble(-1), end = o.value("end").toDouble(-1);
        l.timeRatio = o.value("ratio").toDouble(-1);
        l.pitchScale = o.value("pitch").toDouble(-1);
        l.looping = o.value("loop").toBool(true);
        if (l.name.isEmpty() || !within(start, 0, 1) || !within(end, 0, 1) || start >= end ||
            !within(l.timeRatio, kLowestRatio, kHighestRatio) ||
            !within(l.pitchScale, kLowestScale, kHighestScale)) {
            Debug::log() << "SavedLoops: entry out of range ignored" << endl;
            continue;
        }
        l.rangeStart = float(start);
        l.rangeEnd = float(end);
        loops.append(l);
    }
    return loops;
}

}
