/*
 * Reads and writes the settings store through two helpers, readValue and writeValue, that open it
 * for a single access. The functions below them build on these for values belonging to one audio
 * file. Track names use the path itself as key, while tempos and saved loops share a hashed one.
 */
#include "Settings.h"

#include "Debug.h"

#include <QCryptographicHash>
#include <QSettings>

namespace Vantor {
namespace Settings {

namespace {
const char *const trackNameGroup = "Track Name";
const char *const sourceTempoGroup = "Last Source Tempo";
const char *const savedLoopsGroup = "Saved Loops";
}

QVariant readValue(const char *group, const QString &name, const QVariant &defaultValue)
{
    QSettings settings;
    settings.beginGroup(group);
    const QVariant v = settings.value(name, defaultValue);
    settings.endGroup();
    return v;
}

void writeValue(const char *group, const QString &name, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(group);
    settings.setValue(name, value);
    settings.endGroup();
}

QString recentFileKey(int index)
{
    return QString("recent-file-%1").arg(index);
}

QString trackName(const QString &path)
{
    return readValue(trackNameGroup, path, QString()).toString();
}

void setTrackName(const QString &path, const QString &name)
{
    writeValue(trackNameGroup, path, name);
}

// QSettings treats a slash in a key as a group separator, which hexadecimal digits avoid. Tempos
// and saved loops are both found by this key, so changing it would orphan what is stored.
QString sourceTempoKey(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
}

float savedSourceTempo(const QString &path, float fallback)
{
    if (fallback == 0.f) fallback = 120.f;
    const QString key = sourceTempoKey(path);
    const float tempo = readValue(sourceTempoGroup, key, fallback).toFloat();
    Debug::log() << "Interface::getSavedTempo: key = " << key << " -> " << tempo << endl;
    return tempo;
}

void saveSourceTempo(const QString &path, float tempo)
{
    const QString key = sourceTempoKey(path);
    writeValue(sourceTempoGroup, key, tempo);
    Debug::log() << "Interface:: saveTempo: key = " << key << " <- " << tempo << endl;
}

bool hasSavedSourceTempo(const QString &path, float &tempo)
{
    // The invalid default tells a file without an entry from one with a stored value.
    const QVariant v = readValue(sourceTempoGroup, sourceTempoKey(path), QVariant());
    if (!v.isValid()) return false;
    bool ok = false;
    // tempo is overwritten even when the result is false because the value is unusable; without an
    // entry it is left alone.
    tempo = v.toFloat(&ok);
    return ok && tempo > 0.f;
}

QString savedLoopsText(const QString &path)
{
    return readValue(savedLoopsGroup, sourceTempoKey(path), QString()).toString();
}

void setSavedLoopsText(const QString &path, const QString &text)
{
    if (!text.isEmpty()) {
        writeValue(savedLoopsGroup, sourceTempoKey(path), text);
        return;
    }
    // writeValue can only set a value, so removal opens the store itself.
    QSettings settings;
    settings.beginGroup(savedLoopsGroup);
    settings.remove(sourceTempoKey(path));
    settings.endGroup();
}

}
}
