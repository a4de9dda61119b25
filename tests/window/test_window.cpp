// The main window: what it shows, what it enables, how it reports faults,
// the keys on the position bar, the settings it keeps, device changes.
#include "WindowFixture.h"

#include "Settings.h"

#include "AlternativeDial.h"
#include "BurgerButton.h"
#include "DraggableRangeProgressBar.h"
#include "LevelControl.h"
#include "NaiveSvgButton.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace windowtest;
using namespace Vantor;

namespace {
void activate(QWidget *w)
{
    w->show();
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}
}

TEST_F(WindowTest, StartsWithNothingToPlayAndSaysOnceThatThereIsNoSound)
{
    EXPECT_EQ(window->windowTitle(), "Tessaly Audio");
    EXPECT_EQ(window->objectName(), "vantor");
    for (const char *name : { "save", "play", "dragbutton", "bpmMenuButton" }) {
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    }
    for (const char *name : { "load", "rewind", "loop", "more", "speed", "semitones", "playprogress",
                              "strip", "wholeFrame", "mainFrame", "filebuttons", "speedbox", "pitchbox",
                              "optbox", "miscbox", "extrabuttons", "help", "batch", "levelControl",
                              "dragprogress", "draglabel", "durfrom", "taptempo", "bpmLock" }) {
        EXPECT_NE(window->findChild<QWidget *>(name), nullptr) << name;
    }
    EXPECT_FALSE(window->isPollTimerActive());
    EXPECT_FALSE(child<QWidget>("speedbox")->isVisibleTo(window.get())) << "detailed options start hidden";

    // No sound server: one box, and it waits for the window to be there.
    EXPECT_EQ(count("Failed to open audio device"), 1) << titles().join(", ").toStdString();
    EXPECT_TRUE(boxes.value(0).text.startsWith("Failed to open audio device for playback"));

    // Space with no file: nothing happens.
    activate(window.get());
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_FALSE(processor->isPlaying());
}

TEST_F(WindowTest, OpenDialogFilterListsEveryReadableExtension)
{
    const QStringList lines = Interface::openFileFilter().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Audio files (*."));
    EXPECT_TRUE(lines[0].contains(" *.opus ") || lines[0].endsWith(" *.opus)"));
    EXPECT_TRUE(lines[0].contains("*.wav"));
    EXPECT_FALSE(lines[0].contains("  "));
    EXPECT_EQ(lines[1], "All files (*.*)");
}

TEST_F(WindowTest, OpeningAFileEnablesItAndRemembersIt)
{
    const QString path = writeTone(dir.path() + "/Tone Song.wav", 2.0);
    openAndLoad(path);
    EXPECT_TRUE(boxes.size() == 1) << titles().join(", ").toStdString(); // only the device box

    for (const char *name : { "save", "play", "dragbutton" }) {
        EXPECT_TRUE(child<QWidget>(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(child<QWidget>("bpmMenuButton")->isEnabled()) << "tempo menu set up from the load";
    EXPECT_FALSE(window->getTempoCandidates().isEmpty());
    EXPECT_EQ(child<QLineEdit>("durfrom")->text(), QString("%L1").arg(2.0, 0, 'f', 4));
    auto *bar = child<Korrin::DraggableRangeProgressBar>("playprogress");
    EXPECT_EQ(bar->maximum(), processor->getBlockCount());
    EXPECT_EQ(bar->text(), "Tone Song");

    EXPECT_EQ(Settings::read(Settings::lastOpenDirectory), dir.path());
    EXPECT_EQ(Settings::trackName(path), "Tone Song");
    EXPECT_EQ(QSettings().value("Recent Files/recent-file-0").toString(), path);
}

TEST_F(WindowTest, FailedOpenSaysWhyAndLeavesNothingToPlay)
{
    openAndLoad(writeTone(dir.path() + "/good.wav", 1.0));
    const QString missing = dir.path() + "/missing.wav";
    window->open(missing);
    ASSERT_EQ(count("Failed to open file"), 1);
    const QString text = boxes.last().text;
    EXPECT_TRUE(text.startsWith("Could not open audio file \"" + missing + "\": ")) << text.toStdString();
    EXPECT_GT(text.size(), QString("Could not open audio file \"" + missing + "\": ").size());
    for (const char *name : { "save", "play", "dragbutton" }) {
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    }
}

TEST_F(WindowTest, ReadStatusTable)
{
    registerBrokenReader();
    struct Case {
        const char *file;       // frames decoded before the failure
        const char *box;        // the one box expected, or none
        bool playable;
    } cases[] = {
        { "0.brokenaudio", "Failed to read file", false },
        { "102400.brokenaudio", "Failure during decoding", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        boxes.clear();
        QFile f(dir.path() + "/" + c.file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        openAndLoad(f.fileName());
        // However many poll steps follow, the box shows once.
        window->startPollingEvents();
        QTest::qWait(350);
        EXPECT_EQ(count(c.box), 1) << titles().join(", ").toStdString();
        EXPECT_EQ(boxes.size(), 1) << titles().join(", ").toStdString();
        EXPECT_EQ(child<QWidget>("play")->isEnabled(), c.playable);
        EXPECT_EQ(child<QWidget>("save")->isEnabled(), c.playable);
        if (c.playable) {
            // What was read stays loaded.
            EXPECT_EQ(processor->getTotalFrames(), 102400);
            EXPECT_FALSE(child<QLineEdit>("durfrom")->text().isEmpty());
        }
    }
}

TEST_F(WindowTest, RangeKeysSetOrResetTheRange)
{
    openAndLoad(writeTone(dir.path() + "/tone.wav", 4.0));
    activate(window.get());
    auto *bar = child<Korrin::DraggableRangeProgressBar>("playprogress");

    // Stopped at the range start: "s" resets the start to 0.
    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_FLOAT_EQ(processor->getRangeStart(), 0.f);

    // Stopped elsewhere: "s" and "d" put the range there.
    window->jumpToProportion(0.25f);
    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_NEAR(processor->getRangeStart(), 0.25f, 0.01f);
    EXPECT_NEAR(bar->rangeStart(), 0.25f, 0.01f);
    window->jumpToProportion(0.75f);
    QTest::keyClick(window.get(), Qt::Key_D);
    EXPECT_NEAR(processor->getRangeEnd(), 0.75f, 0.01f);

    // At the end boundary, "d" resets the end to 1; after a rewind, "s"
    // resets the start.
    QTest::keyClick(window.get(), Qt::Key_D);
    EXPECT_FLOAT_EQ(processor->getRangeEnd(), 1.f);
    QTest::keyClick(window.get(), Qt::Key_Home);
    QTest::keyClick(window.get(), Qt::Key_S);
    EXPECT_FLOAT_EQ(processor->getRangeStart(), 0.f);

    // A range start set after the play position moves the play position.
    window->jumpToProportion(0.1f);
    bar->setRangeStart(0.5f);
    EXPECT_NEAR(processor->getPlayProportion(), 0.5f, 0.01f);

    // "l" toggles looping as a click would.
    const bool looping = processor->isLooping();
    QTest::keyClick(window.get(), Qt::Key_L);
    EXPECT_NE(processor->isLooping(), looping);
    EXPECT_EQ(child<QPushButton>("loop")->isChecked(), processor->isLooping());
}

TEST_F(WindowTest, SettingsAreKeptAndRestored)
{
    EXPECT_FALSE(Settings::read(Settings::detailedOptionsShown));
    window->toggleExtras();
    EXPECT_TRUE(Settings::read(Settings::detailedOptionsShown));
    EXPECT_EQ(window->maximumSize(), window->minimumSize()) << "the window has a fixed size";
    const int wide = window->width();
    window->toggleExtras();
    EXPECT_EQ(window->width(), window->getCompactWidth());
    EXPECT_LT(window->width(), wide);
    window->toggleExtras();

    closeWindow(); // a window stores its level as it closes
    Settings::write(Settings::lastFinerOption, 1);
    Settings::write(Settings::lastCrispnessOption, 2);
    Settings::write(Settings::lastStereoOption, 1);
    Settings::write(Settings::lastFormantOption, true);
    Settings::write(Settings::volume, 0.5f);
    makeWindow();
    EXPECT_FALSE(child<QWidget>("speedbox")->isVisibleTo(window.get())) << "the panel opens 10 ms later";
    ASSERT_TRUE(waitFor([&] { return child<QWidget>("speedbox")->isVisibleTo(window.get()); }, 2000));
    EXPECT_TRUE(child<QWidget>("more")->property("checked").toBool());

    EXPECT_FALSE(processor->isEngineFiner());
    EXPECT_EQ(processor->getCrispness(), 2);
    EXPECT_TRUE(processor->isChannelsTogether());
    EXPECT_TRUE(processor->isFormantPreserved());
    EXPECT_FALSE(child<QWidget>("crispness")->isHidden()) << "crispness shows with the faster engine";
    EXPECT_NEAR(child<Korrin::LevelControl>("levelControl")->value(), 0.5f, 0.05f);
    EXPECT_NEAR(processor->getGain(), child<Korrin::LevelControl>("levelControl")->value(), 1e-6);

    closeWindow();
    EXPECT_EQ(Settings::read(Settings::lastRunVersion), "3.0.3");
}

TEST_F(WindowTest, DeviceChangesWaitForPlaybackToStopUnlessTheDeviceIsAutomatic)
{
    openAndLoad(writeTone(dir.path() + "/tone.wav", 1.0));
    auto reinitialisations = [&] {
        return logSince().filter("Interface::audioDefaultOutputDeviceChanged: Reinitialising").size();
    };
    auto settle = [] { QTest::qWait(350); };

    // Stopped: a list change or a new default output reopens the device.
    window->audioDeviceListChanged();
    settle();
    EXPECT_EQ(reinitialisations(), 1);
    window->audioDefaultOutputDeviceChanged();
    settle();
    EXPECT_EQ(reinitialisations(), 2);

    // A new default input device never does.
    window->audioDefaultInputDeviceChanged();
    settle();
    EXPECT_EQ(reinitialisations(), 2);

    // Playing: a list change waits until playback stops, then happens.
    processor->play();
    window->updatePlayButtonState();
    window->audioDeviceListChanged();
    settle();
    EXPECT_EQ(reinitialisations(), 2);
    EXPECT_FALSE(logSince().filter("Not reinitialising, will wait until playback stops").isEmpty());
    window->pause();
    EXPECT_EQ(reinitialisations(), 3);

    // Playing on the automatic device: a new default output reopens it at
    // once and playback resumes.
    processor->play();
    window->updatePlayButtonState();
    window->audioDefaultOutputDeviceChanged();
    settle();
    EXPECT_EQ(reinitialisations(), 4);
    EXPECT_FALSE(logSince().filter("Interface::audioDefaultOutputDeviceChanged: Resuming playback").isEmpty());
    EXPECT_TRUE(processor->isPlaying());
    window->pause();

    // Several notices in a burst make one reinitialisation.
    window->audioDeviceListChanged();
    window->audioDefaultOutputDeviceChanged();
    window->audioDeviceListChanged();
    settle();
    EXPECT_EQ(reinitialisations(), 5);
}

TEST_F(WindowTest, PlaybackThatEndsOnItsOwnShowsPlayAgain)
{
    // The end of the file, or a sound server that went away: the Processor
    // says playback ended and the button must offer Play again.
    openAndLoad(writeTone(dir.path() + "/tone.wav", 1.0));
    auto *play = child<QPushButton>("play");
    window->togglePlay();
    ASSERT_TRUE(processor->isPlaying());
    EXPECT_EQ(play->toolTip(), "Pause");
    EXPECT_TRUE(window->isPollTimerActive());
    emit processor->playEnded();
    ASSERT_TRUE(waitFor([&] { return play->toolTip() == "Play"; }, 2000));
    EXPECT_FALSE(processor->isPlaying());
    EXPECT_FALSE(window->isPollTimerActive());
}
