// The loops a user named and kept for one file: range, speed, pitch and
// looping, several per file. Every change is written to the settings store
// at once, so a crash or a killed session loses none of them.
#pragma once

#include <QList>
#include <QString>

namespace Vantor {

struct SavedLoop
{
    QString name;
    float rangeStart = 0.f; // proportions of the file, start < end
    float rangeEnd = 1.f;
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    bool looping = true;

    bool operator==(const SavedLoop &other) const;
    bool operator!=(const SavedLoop &other) const { return !(*this == other); }
};

class SavedLoops
{
public:
    // Reads the loops stored for `path`; an empty path holds none and
    // stores nothing. Entries that are unreadable or out of range are
    // skipped, so a damaged store never sets a nonsense range or speed.
    void load(const QString &path);
    QString path() const { return m_path; }

    const QList<SavedLoop> &loops() const { return m_loops; }
    int count() const { return m_loops.size(); }

    // Adds `loop` at the end under a name no other loop has ("Loop N" when
    // its name is empty); returns its index, -1 without a file.
    int add(SavedLoop loop);
    // An empty name keeps the old one; a taken one gets a number added.
    void rename(int index, const QString &name);
    void remove(int index);

    // The loop `step` places from `current` (-1: none chosen), going round
    // at the ends; -1 when there are none.
    int step(int current, int step) const;

    // The text kept in the settings store, and back; fromText drops
    // entries that fail the checks above.
    static QString toText(const QList<SavedLoop> &loops);
    static QList<SavedLoop> fromText(const QString &text);

private:
    QString uniqueName(const QString &wanted, int except) const;
    void store() const;

    QString m_path;
    QList<SavedLoop> m_loops;
};

}
