// Every key the program keeps in the settings store, with its type and
// default, in one table: reading and writing a key goes through here.
#pragma once

#include <QString>
#include <QVariant>

namespace Vantor {
namespace Settings {

template <typename T>
struct Key
{
    const char *group;
    const char *name;
    T defaultValue;
};

// Opens the store, enters the group, reads or writes, leaves the group.
QVariant readValue(const char *group, const QString &name, const QVariant &defaultValue);
void writeValue(const char *group, const QString &name, const QVariant &value);

template <typename T>
T read(const Key<T> &key)
{
    return readValue(key.group, key.name, QVariant::fromValue(key.defaultValue)).template value<T>();
}

template <typename T>
void write(const Key<T> &key, const T &value)
{
    writeValue(key.group, key.name, QVariant::fromValue(value));
}

inline const Key<bool> detailedOptionsShown{"General", "detailed-options-shown", false};
inline const Key<bool> lastFormantOption{"General", "last-formant-option", false};
inline const Key<int> lastFinerOption{"General", "last-finer-option", 0};
inline const Key<int> lastStereoOption{"General", "last-stereo-option", 0};
inline const Key<int> lastCrispnessOption{"General", "last-crispness-option", 5};
inline const Key<QString> theme{"General", "theme", QStringLiteral("day")};
inline const Key<float> volume{"General", "volume", 1.f};
inline const Key<QString> lastOpenDirectory{"General", "last-open-directory", QString()};
inline const Key<bool> looping{"General", "looping", false};
// The speed trainer's last settings, in percent and passes.
inline const Key<int> trainerStart{"General", "trainer-start", 70};
inline const Key<int> trainerStep{"General", "trainer-step", 5};
inline const Key<int> trainerTarget{"General", "trainer-target", 100};
inline const Key<int> trainerPasses{"General", "trainer-passes", 1};
inline const Key<QString> lastRunVersion{"Version", "Last Run Version", QString()};
inline const Key<QString> implementation{"Audio Devices", "Implementation", QString()};
inline const Key<QString> playbackDevice{"Audio Devices", "Playback Device", QString()};

// Keys that are made from a file or an index.
QString recentFileKey(int index);                    // "recent-file-%1"
inline const char *const recentFilesGroup = "Recent Files";

QString trackName(const QString &path);              // "" when none stored
void setTrackName(const QString &path, const QString &name);

// The lower-case hexadecimal SHA-1 of the path's UTF-8 bytes.
QString sourceTempoKey(const QString &path);
// The tempo remembered for a file; `fallback` (120 when 0) when none is.
// Both write their line to the debug log.
float savedSourceTempo(const QString &path, float fallback);
void saveSourceTempo(const QString &path, float tempo);
// The remembered tempo only, without a fallback or a log line.
bool hasSavedSourceTempo(const QString &path, float &tempo);

// The saved loops of a file as the text SavedLoops reads and writes, under
// the same key as its source tempo; an empty text removes the entry.
QString savedLoopsText(const QString &path);
void setSavedLoopsText(const QString &path, const QString &text);

}
}
