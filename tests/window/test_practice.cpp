// The practice tools in the detailed options: loops saved per file come
// back after a restart and set range, speed, pitch and looping at once;
// the speed trainer's steps reach the dial and the other views.
#include "WindowFixture.h"

#include "PlaySpeedRangeMapper.h"
#include "Settings.h"

#include "AlternativeDial.h"
#include "ComboThing.h"
#include "ClickyLabel.h"
#include "DraggableRangeProgressBar.h"
#include "NaiveSvgButton.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace windowtest;
using namespace Vantor;

namespace {

class PracticeTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        path = writeTone(dir.path() + "/ten.wav", 10.0);
        openAndLoad(path);
    }

    Korrin::ComboThing *selector() const { return child<Korrin::ComboThing>("savedloops"); }
    Korrin::DraggableRangeProgressBar *bar() const { return child<Korrin::DraggableRangeProgressBar>("playprogress"); }

    QStringList loopNames() const
    {
        QStringList names;
        for (int i = 0; i < selector()->count(); ++i) names << selector()->shortName(i);
        return names;
    }

    // Speed dial, target tempo and duration all show the Processor's ratio.
    void expectSpeedShown(double percent, const std::string &where)
    {
        const double ratio = 100.0 / percent;
        EXPECT_NEAR(processor->getTimeRatio(), ratio, 1e-9) << where;
        const auto *dial = child<Korrin::AlternativeDial>("speed");
        EXPECT_NEAR(Korrin::timeRatioForSpeedPercent(dial->getMappedValue()), ratio, ratio * 1e-3) << where;
        for (QDoubleSpinBox *b : child<QWidget>("speedbox")->findChildren<QDoubleSpinBox *>()) {
            if (b->suffix() == " sec") {
                EXPECT_NEAR(b->value(), 10.0 * ratio, 1e-3) << where;
            }
        }
    }

    QString path;
};

}

TEST_F(PracticeTest, SavedLoopsComeBackAfterARestartAndSetEverythingAtOnce)
{
    EXPECT_EQ(selector()->label()->text(), "none for this file");

    bar()->setRangeStart(0.2f);
    bar()->setRangeEnd(0.4f);
    window->slowDown();
    window->slowDown();
    window->pitchUp();
    window->pitchUp();
    if (!processor->isLooping()) child<QPushButton>("loop")->click();
    const double bridgeRatio = processor->getTimeRatio();
    ASSERT_GT(bridgeRatio, 1.0);
    window->saveCurrentLoopAs("Bridge");

    // The second loop is named through the dialog, as Ctrl+L does.
    bar()->setRangeStart(0.5f);
    bar()->setRangeEnd(0.9f);
    window->pitchDown();
    child<QPushButton>("loop")->click();
    EXPECT_FALSE(processor->isLooping());
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (d) {
            d->setTextValue(QString::fromUtf8(u8"Schluss \u2013 Coda"));
            d->accept();
        }
    });
    window->saveCurrentLoop();
    EXPECT_EQ(loopNames(), (QStringList{ "Bridge", QString::fromUtf8(u8"Schluss \u2013 Coda") }));

    // A restart, and another file in between that has none.
    makeWindow();
    openAndLoad(writeTone(dir.path() + "/other.wav", 2.0));
    EXPECT_TRUE(loopNames().isEmpty());
    openAndLoad(path);
    ASSERT_EQ(loopNames().size(), 2);
    EXPECT_EQ(selector()->label()->text(), "none chosen");

    window->chooseSavedLoop(0);
    EXPECT_FLOAT_EQ(processor->getRangeStart(), 0.2f);
    EXPECT_FLOAT_EQ(processor->getRangeEnd(), 0.4f);
    EXPECT_FLOAT_EQ(bar()->rangeStart(), 0.2f);
    EXPECT_FLOAT_EQ(bar()->rangeEnd(), 0.4f);
    EXPECT_DOUBLE_EQ(processor->getTimeRatio(), bridgeRatio);
    expectSpeedShown(100.0 / bridgeRatio, "Bridge");
    EXPECT_NEAR(processor->getPitchScale(), std::pow(2.0, 2.0 / 12.0), 1e-12);
    EXPECT_EQ(child<Korrin::AlternativeDial>("semitones")->value(), 2);
    EXPECT_TRUE(processor->isLooping());
    EXPECT_TRUE(child<QPushButton>("loop")->isChecked());
    EXPECT_EQ(selector()->label()->text(), "Bridge");
    // Playback starts from the beginning of the passage.
    EXPECT_NEAR(processor->getPlayProportion(), 0.2f, 0.01f);

    window->nextSavedLoop();
    EXPECT_FLOAT_EQ(processor->getRangeStart(), 0.5f);
    EXPECT_NEAR(processor->getPitchScale(), std::pow(2.0, 1.0 / 12.0), 1e-12);
    EXPECT_DOUBLE_EQ(processor->getTimeRatio(), bridgeRatio);
    EXPECT_FALSE(processor->isLooping());
    EXPECT_FALSE(child<QPushButton>("loop")->isChecked());
    window->nextSavedLoop(); // round to the first
    EXPECT_FLOAT_EQ(processor->getRangeStart(), 0.2f);
    window->previousSavedLoop();
    EXPECT_FLOAT_EQ(processor->getRangeStart(), 0.5f);

    // The menu names the chosen loop in its rename and delete items.
    QMenu *menu = selector()->menu();
    QAction *rename = menu->findChild<QAction *>("renameloop");
    QAction *remove = menu->findChild<QAction *>("deleteloop");
    ASSERT_TRUE(rename && remove);
    EXPECT_TRUE(rename->text().contains(QString::fromUtf8(u8"Schluss \u2013 Coda")));
    window->renameSavedLoopTo("Bridge"); // taken: kept apart
    EXPECT_EQ(loopNames(), (QStringList{ "Bridge", "Bridge (2)" }));
    menu->findChild<QAction *>("deleteloop")->trigger();
    EXPECT_EQ(loopNames(), QStringList{ "Bridge" });
    EXPECT_FALSE(menu->findChild<QAction *>("deleteloop")->isEnabled());

    makeWindow();
    openAndLoad(path);
    EXPECT_EQ(loopNames(), QStringList{ "Bridge" });
}

TEST_F(PracticeTest, NothingToSaveOrChooseWithoutAFile)
{
    makeWindow();
    EXPECT_FALSE(child<Korrin::NaiveSvgButton>("saveloop")->isEnabled());
    window->saveCurrentLoopAs("x");
    window->nextSavedLoop();
    openAndLoad(path);
    EXPECT_TRUE(loopNames().isEmpty());
    EXPECT_TRUE(child<Korrin::NaiveSvgButton>("saveloop")->isEnabled());

    // A damaged store entry for the file is no loop at all.
    Settings::setSavedLoopsText(path, "[{\"name\":\"Bad\",\"start\":0.9,\"end\":0.1,\"ratio\":1,\"pitch\":1}]");
    makeWindow();
    openAndLoad(path);
    EXPECT_TRUE(loopNames().isEmpty());
}

TEST_F(PracticeTest, TrainerStepsReachTheDialAndStayWhenTurnedOff)
{
    auto *trainer = child<QCheckBox>("trainer");
    child<QSpinBox>("trainerstart")->setValue(50);
    child<QSpinBox>("trainerstep")->setValue(25);
    child<QSpinBox>("trainertarget")->setValue(100);
    child<QSpinBox>("trainerpasses")->setValue(1);
    EXPECT_EQ(child<QSpinBox>("trainerpasses")->suffix(), " pass");
    EXPECT_EQ(Settings::read(Settings::trainerStart), 50);
    EXPECT_EQ(Settings::read(Settings::trainerStep), 25);

    bar()->setRangeStart(0.f);
    bar()->setRangeEnd(0.05f); // half a second
    if (!processor->isLooping()) child<QPushButton>("loop")->click();
    window->toggleSpeedTrainer();
    ASSERT_TRUE(trainer->isChecked());
    ASSERT_TRUE(processor->isSpeedTrainerOn());
    expectSpeedShown(50, "on");
    EXPECT_EQ(child<QLabel>("trainerpass")->text(), "pass 1");

    // Play through the callback, as the sound device would, and let the
    // window's poll step catch up after each wrap.
    processor->setPlaying(true);
    std::vector<float> l(1024), r(1024);
    float *buffers[] = { l.data(), r.data() };
    const double expected[] = { 50, 75, 100, 100 };
    for (int pass = 1; pass <= 3; ++pass) {
        for (int i = 0; i < 400 && processor->getSpeedTrainerPass() < pass; ++i) {
            processor->getSourceSamples(buffers, 2, 1024);
        }
        ASSERT_EQ(processor->getSpeedTrainerPass(), pass);
        window->timerElapsed();
        expectSpeedShown(expected[pass], "pass " + std::to_string(pass));
        EXPECT_EQ(child<QLabel>("trainerpass")->text(), QString("pass %1").arg(pass + 1));
    }
    processor->setPlaying(false);

    // Off: the speed reached stays; the trainer no longer moves it.
    trainer->click();
    EXPECT_FALSE(processor->isSpeedTrainerOn());
    expectSpeedShown(100, "off");
    EXPECT_TRUE(child<QLabel>("trainerpass")->text().isEmpty());

    // On again from a new start speed; a saved loop chosen meanwhile starts
    // the trainer over instead of setting its own speed.
    window->saveCurrentLoopAs("Fast");
    child<QSpinBox>("trainerstart")->setValue(60);
    window->toggleSpeedTrainer();
    expectSpeedShown(60, "again");
    window->chooseSavedLoop(0);
    expectSpeedShown(60, "loop chosen");
    EXPECT_EQ(processor->getSpeedTrainerPass(), 0);
}
