// Saved loops go through the settings store of a private home and come
// back whole; damaged entries never come back as a range or a speed.
#include "SavedLoops.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using Vantor::SavedLoop;
using Vantor::SavedLoops;

namespace {

// Redirects the settings store to a temporary directory shared by the suite. Organisation,
// application, format and path are set before a test creates a QSettings, because the default
// constructor takes its location from them; otherwise the tests would clear and write real user
// settings.
class SavedLoopsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        home = new QTemporaryDir;
        QCoreApplication::setOrganizationName("Quorvel");
        QCoreApplication::setApplicationName("Tessaly Audio Tests");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home->path());
    }
    static void TearDownTestSuite()
    {
        // Destroying the QTemporaryDir also removes the directory and the settings in it.
        delete home;
        home = nullptr;
    }
    // Each test starts from an empty store, so results do not depend on test order.
    void SetUp() override { QSettings().clear(); }

    // A pointer, because constructing a QTemporaryDir creates the directory; this way that happens
    // when the suite starts, not at program start.
    static QTemporaryDir *home;
};
QTemporaryDir *SavedLoopsTest::home = nullptr;

SavedLoop loop(const char *name, float start, float end, double ratio, double pitch, bool looping)
{
    SavedLoop l;
    // The bytes are read as UTF-8 so that the dash in one of the names below survives.
    l.name = QString::fromUtf8(name);
    l.rangeStart = start;
    l.rangeEnd = end;
    l.timeRatio = ratio;
    l.pitchScale = pitch;
    l.looping = looping;
    return l;
}

}

TEST_F(SavedLoopsTest, RoundTripThroughTheStorePerFile)
{
    const QString song = "/home/user/Music/song.wav", other = "/home/user/Music/other.wav";
    // Values such as 1 / 0.7 and the powers of two have no short decimal form, so digits lost in
    // storage would break the equality check.
    const QList<SavedLoop> written = {
        loop("Intro", 0.f, 0.125f, 1.0 / 0.7, 1.0, true),
        loop(u8"Solo \u2013 Takt 17", 0.3333333f, 0.4f, 1.25, std::pow(2.0, -2.0 / 12.0), true),
        loop("Outro", 0.9f, 1.f, 0.5, std::pow(2.0, 1.0 + 7.0 / 12.0), false),
    };
    {
        SavedLoops loops;
        // load also chooses the file that later adds belong to, so it has to come first.
        loops.load(song);
        for (const SavedLoop &l : written) loops.add(l);
        SavedLoops elsewhere;
        elsewhere.load(other);
        elsewhere.add(loop("Other", 0.1f, 0.2f, 1.0, 1.0, true));
    }
    // As after a restart: a fresh reader finds the same loops, in order,
    // with every value bit for bit, under the file's own key.
    SavedLoops again;
    again.load(song);
    EXPECT_EQ(again.loops(), written);
    QSettings settings;
    EXPECT_TRUE(settings.contains("Saved Loops/" + Vantor::Settings::sourceTempoKey(song)));
    SavedLoops second;
    second.load(other);
    ASSERT_EQ(second.count(), 1);
    EXPECT_EQ(second.loops()[0].name, "Other");

    // Rename and delete are kept too; the last delete removes the entry.
    again.rename(1, "Intro");
    // The rename ran while the first loop was still called Intro, which is why it became "Intro
    // (2)". Removing that first loop afterwards does not take the suffix away again.
    again.remove(0);
    // The changed object is still alive here, so its rename and delete must already be in the
    // store without waiting for its destructor.
    SavedLoops third;
    third.load(song);
    ASSERT_EQ(third.count(), 2);
    EXPECT_EQ(third.loops()[0].name, "Intro (2)");
    EXPECT_EQ(third.loops()[1].name, "Outro");
    third.remove(0);
    // Indexes close up after a removal, so the second call removes what was at index 1.
    third.remove(0);
    EXPECT_FALSE(QSettings().contains("Saved Loops/" + Vantor::Settings::sourceTempoKey(song)));
    SavedLoops none;
    none.load(song);
    EXPECT_EQ(none.count(), 0);
}

TEST_F(SavedLoopsTest, NamesStayDistinct)
{
    SavedLoops loops;
    loops.load("/tmp/a.wav");
    // The rows build on each other, so their order matters. Blank names get the next free "Loop
    // N", outer spaces are trimmed, and clashes ignore case but keep the typed case: "verse" after
    // "Verse" becomes "verse (2)".
    const struct { const char *wanted, *got; } cases[] = {
        {"", "Loop 1"}, {"", "Loop 2"}, {"  Verse ", "Verse"}, {"verse", "verse (2)"},
        {"Verse", "Verse (3)"}, {"Loop 2", "Loop 2 (2)"},
    };
    for (const auto &c : cases) {
        const int i = loops.add(loop(c.wanted, 0.f, 1.f, 1.0, 1.0, true));
        EXPECT_EQ(loops.loops()[i].name.toStdString(), c.got) << c.wanted;
    }
    loops.rename(0, "   ");
    EXPECT_EQ(loops.loops()[0].name, "Loop 1");
    // A loop's own name does not count as taken, or this would give "Loop 1 (2)".
    loops.rename(0, "Loop 1");
    EXPECT_EQ(loops.loops()[0].name, "Loop 1");

    SavedLoops noFile;
    // With no file chosen, add refuses with -1 and holds nothing.
    noFile.load(QString());
    EXPECT_EQ(noFile.add(loop("x", 0.f, 1.f, 1.0, 1.0, true)), -1);
    EXPECT_EQ(noFile.count(), 0);
}

TEST_F(SavedLoopsTest, DamagedEntriesAreSkipped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SavedLoop good = loop("Good", 0.25f, 0.5f, 2.0, 0.5, false);
    // The count is the number of entries that survive. A bad entry is dropped alone and its
    // neighbours stay, whether it comes before or after them; text that is not an array gives
    // none. A start given as a string is refused rather than converted.
    const struct { QString text; int count; } cases[] = {
        {"", 0},
        {"not json", 0},
        {"{\"name\":\"x\"}", 0},
        {SavedLoops::toText({good}), 1},
        {SavedLoops::toText({good, loop("Backwards", 0.5f, 0.25f, 1.0, 1.0, true)}), 1},
        {SavedLoops::toText({loop("Empty", 0.5f, 0.5f, 1.0, 1.0, true), good}), 1},
        {SavedLoops::toText({loop("Past the end", 0.5f, 1.5f, 1.0, 1.0, true)}), 0},
        {SavedLoops::toText({loop("No speed", 0.f, 1.f, 0.0, 1.0, true)}), 0},
        {SavedLoops::toText({loop("NaN pitch", 0.f, 1.f, 1.0, nan, true)}), 0},
        {SavedLoops::toText({loop("", 0.f, 1.f, 1.0, 1.0, true)}), 0},
        {"[{\"name\":\"Text\",\"start\":\"0\",\"end\":1,\"ratio\":1,\"pitch\":1}]", 0},
        {"[7,{\"name\":\"Bare\",\"start\":0,\"end\":1,\"ratio\":1,\"pitch\":1}]", 1},
    };
    for (const auto &c : cases) {
        const QList<SavedLoop> loops = SavedLoops::fromText(c.text);
        EXPECT_EQ(loops.size(), c.count) << c.text.toStdString();
        for (const SavedLoop &l : loops) {
            if (l.name == "Good") {
                // Compared in full, so a dropped neighbour must not disturb any value of the good
                // entry.
                EXPECT_EQ(l, good);
            }
            if (l.name == "Bare") {
                EXPECT_TRUE(l.looping); // loop on when the entry does not say
            }
        }
    }
}

TEST_F(SavedLoopsTest, StepGoesRoundTheLoops)
{
    SavedLoops loops;
    loops.load("/tmp/b.wav");
    // With no loops there is nothing to step to, so the answer is -1.
    EXPECT_EQ(loops.step(-1, 1), -1);
    for (const char *n : {"A", "B", "C"}) loops.add(loop(n, 0.f, 1.f, 1.0, 1.0, true));
    // A current index of -1 means none is selected: forward goes to the first, back to the last.
    // Plain modulo arithmetic would not do, as (-1 - 1 + 3) % 3 is 1, not 2. An index past the
    // end, such as 7, starts again at 0.
    const struct { int current, step, expected; } cases[] = {
        {-1, 1, 0}, {-1, -1, 2}, {0, 1, 1}, {2, 1, 0}, {0, -1, 2}, {1, -1, 0}, {7, 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(loops.step(c.current, c.step), c.expected) << c.current << " " << c.step;
    }
}
