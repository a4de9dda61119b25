// The speed, tempo and pitch controls: every view of the time ratio and of
// the pitch scale agrees with the Processor after any one of them moves.
#include "WindowFixture.h"

#include "PlaySpeedRangeMapper.h"
#include "Settings.h"
#include "TapTempo.h"

#include "AlternativeDial.h"
#include "ComboThing.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>

using namespace windowtest;
using namespace Vantor;

namespace {

// Starts each test with a loaded tone and pointers to the controls that show its ratio and pitch.
// The pointers belong to the current window, so they dangle once makeWindow() or closeWindow() has
// run.
class ControlsTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The length of 10 seconds is also the base that expectRatioViewsAgree multiplies by the
        // ratio; change both together.
        path = writeTone(dir.path() + "/ten.wav", 10.0);
        openAndLoad(path);
        auto boxesOf = [&](const char *box) {
            return child<QGroupBox>(box)->findChildren<QDoubleSpinBox *>();
        };
        const auto speedFields = boxesOf("speedbox");
        for (QDoubleSpinBox *b : speedFields) {
            // The fields are told apart by suffix, with its leading blank. Whatever has neither
            // suffix is taken for the source tempo.
            if (b->suffix() == " bpm") bpmTo = b;
            else if (b->suffix() == " sec") durTo = b;
            else bpmFrom = b;
        }
        const auto pitchFields = child<QGroupBox>("pitchbox")->findChildren<QSpinBox *>();
        for (QSpinBox *b : pitchFields) {
            // Here the upper limit tells the fields apart: 50 for cents, 12 for semitones,
            // anything else for octaves. A change to those ranges in the window must be followed
            // here.
            if (b->maximum() == 50) cents = b;
            else if (b->maximum() == 12) semis = b;
            else octs = b;
        }
        ASSERT_TRUE(bpmFrom && bpmTo && durTo && cents && semis && octs);
        speed = child<Korrin::AlternativeDial>("speed");
        pitch = child<Korrin::AlternativeDial>("semitones");
    }

    // Every view of the ratio says the same as the Processor.
    void expectRatioViewsAgree(const std::string &where)
    {
        // The ratio is new duration over old, so 0.5 means twice as fast. With a source tempo of
        // 120 the target field then has to show 240 and the duration field 5 seconds.
        const double r = processor->getTimeRatio();
        EXPECT_NEAR(Korrin::timeRatioForSpeedPercent(speed->getMappedValue()), r, r * 1e-3) << where;
        EXPECT_EQ(speed->value(), Korrin::PlaySpeedRangeMapper(0, 200).getPositionForValue(
                                      float(Korrin::speedPercentForTimeRatio(r)))) << where;
        // Allows for a field rounded to one decimal, which can be off by 0.05.
        EXPECT_NEAR(bpmTo->value(), bpmFrom->value() / r, 0.051) << where;
        EXPECT_NEAR(durTo->value(), 10.0 * r, 0.0001) << where;
    }

    // Rebuilds the scale from the three fields: one octave and seven semitones give 2^(19/12),
    // about 2.997. The dial is compared with the semitone field except when that field is at 0.
    void expectPitchViewsAgree(const std::string &where)
    {
        const double fromFields = std::pow(2.0, octs->value() + semis->value() / 12.0 + cents->value() / 1200.0);
        EXPECT_NEAR(fromFields, processor->getPitchScale(), 1e-9) << where;
        if (semis->value() != 0) {
            EXPECT_EQ(pitch->value(), semis->value()) << where;
        }
    }

    QString path;
    QDoubleSpinBox *bpmFrom = nullptr, *bpmTo = nullptr, *durTo = nullptr;
    QSpinBox *cents = nullptr, *semis = nullptr, *octs = nullptr;
    Korrin::AlternativeDial *speed = nullptr, *pitch = nullptr;
};

}

TEST_F(ControlsTest, EveryRatioViewFollowsAnyOther)
{
    bpmFrom->setValue(120);
    speed->setValue(150);
    // Makes whatever is connected run for 150 even if setValue() found nothing to change.
    emit speed->valueChanged(150);
    // The dial position is not a percentage: 150 gives a ratio of 0.5, where a speed of 150
    // percent would give 0.667.
    EXPECT_NEAR(processor->getTimeRatio(), 0.5, 1e-6);
    expectRatioViewsAgree("speed dial at 150");

    bpmTo->setValue(96);
    EXPECT_NEAR(processor->getTimeRatio(), 120.0 / 96.0, 1e-6);
    expectRatioViewsAgree("target tempo 96");

    durTo->setValue(15.0);
    // 15 seconds over the file's 10. The previous ratio of 1.25 plays no part, since the duration
    // sets the ratio outright.
    EXPECT_NEAR(processor->getTimeRatio(), 1.5, 1e-6);
    expectRatioViewsAgree("duration 15 s");

    // Keys: Right from 99 goes to 100, from 100 to 102; Left mirrors.
    speed->setValue(99);
    window->speedUp();
    EXPECT_EQ(speed->value(), 100);
    EXPECT_NEAR(processor->getTimeRatio(), 1.0, 1e-6);
    window->speedUp();
    EXPECT_EQ(speed->value(), 102);
    expectRatioViewsAgree("after speedUp");
    // Far more steps than it takes to get down from 102, so this also shows that the dial stops at
    // 0 and that further calls do no harm.
    for (int i = 0; i < 200; ++i) window->slowDown();
    EXPECT_EQ(speed->value(), 0);
    EXPECT_NEAR(processor->getTimeRatio(), 5.0, 1e-4);
    expectRatioViewsAgree("slowest");
}

TEST_F(ControlsTest, SourceTempoWithAndWithoutTempoLock)
{
    bpmFrom->setValue(120);
    bpmTo->setValue(120);
    ASSERT_NEAR(processor->getTimeRatio(), 1.0, 1e-6);

    // Lock off: the target follows, the ratio stays.
    bpmFrom->setValue(60);
    EXPECT_NEAR(bpmTo->value(), 60, 0.05);
    EXPECT_NEAR(processor->getTimeRatio(), 1.0, 1e-6);

    // Lock on: the target stays, the ratio changes.
    bpmFrom->setValue(120);
    // The click toggles the lock, which is off up to here. Both tempos are back at 120 at this
    // point, so halving the source gives 60 / 120 = 0.5.
    child<QPushButton>("bpmLock")->click();
    bpmFrom->setValue(60);
    EXPECT_NEAR(bpmTo->value(), 120, 0.05);
    EXPECT_NEAR(processor->getTimeRatio(), 0.5, 1e-6);
    expectRatioViewsAgree("locked");

    // The source tempo is remembered for this file.
    float saved = 0.f;
    // Fills in the saved tempo as well as telling whether there is one.
    ASSERT_TRUE(Settings::hasSavedSourceTempo(processor->getFileName(), saved));
    EXPECT_FLOAT_EQ(saved, 60.f);
    // ... and comes back when the file is opened again, the target kept.
    openAndLoad(path);
    EXPECT_NEAR(bpmFrom->value(), 60, 0.05);
    EXPECT_NEAR(bpmTo->value(), 120, 0.05);
}

TEST_F(ControlsTest, TempoMenuSetsTheSourceTempo)
{
    QMenu *menu = child<QMenu>("bpmMenu");
    ASSERT_FALSE(menu->actions().isEmpty());
    QStringList labels;
    for (QAction *a : menu->actions()) labels << a->text();
    EXPECT_EQ(labels.filter("(current)").size(), 1) << labels.join(" | ").toStdString();

    QAction *other = nullptr;
    for (QAction *a : menu->actions()) {
        // Has no break, so it ends with the last entry that isn't the current one.
        if (!a->text().contains("(current)")) other = a;
    }
    ASSERT_NE(other, nullptr);
    // The label starts with the tempo, up to the first blank. It is read before the trigger,
    // because the menu is rebuilt afterwards and the action may not survive that.
    const double tempo = other->text().section(' ', 0, 0).toDouble();
    other->trigger();
    EXPECT_NEAR(bpmFrom->value(), tempo, 0.05);
    expectRatioViewsAgree("from the menu");
    // The menu is rebuilt around the new tempo.
    ASSERT_TRUE(waitFor([&] {
        for (QAction *a : menu->actions()) {
            // The actions are fetched anew on each try, since the rebuild may come later through
            // the event loop.
            if (a->text() == QString("%1 (current)").arg(tempo, 0, 'f', 1)) return true;
        }
        return false;
    }, 2000));
}

TEST_F(ControlsTest, TapTempoSetsTheTargetTempo)
{
    // The tap history is shared by the whole process, so taps from elsewhere could otherwise count
    // as part of this series.
    TapTempo::shared().reset();
    QPushButton *tap = child<QPushButton>("taptempo");
    bpmFrom->setValue(100);
    for (int i = 0; i < 4; ++i) {
        tap->click();
        // Four taps have three gaps between them, so there is no wait after the last. Gaps of 500
        // ms make 60 / 0.5 = 120 beats per minute.
        if (i < 3) QTest::qWait(500);
    }
    // The event loop adds a little to each interval.
    EXPECT_NEAR(bpmTo->value(), 120, 6);
    // Uses the tempo actually shown, since the tapped one is merely close to 120.
    EXPECT_NEAR(processor->getTimeRatio(), 100.0 / bpmTo->value(), 1e-3);
    expectRatioViewsAgree("tapped");
}

TEST_F(ControlsTest, EveryPitchViewFollowsAnyOther)
{
    for (int i = 0; i < 7; ++i) window->pitchUp();
    EXPECT_NEAR(processor->getPitchScale(), std::pow(2.0, 7.0 / 12.0), 1e-9);
    EXPECT_EQ(pitch->value(), 7);
    expectPitchViewsAgree("seven up");

    cents->setValue(-30);
    expectPitchViewsAgree("cents");
    // Negative cents stay in their own field: seven semitones less 30 cents is not rewritten as
    // six semitones plus 70, which the cents field could not hold.
    EXPECT_EQ(semis->value(), 7);

    // 12 from the semitone field stays 12 semitones, not an octave.
    cents->setValue(0);
    semis->setValue(12);
    EXPECT_EQ(semis->value(), 12);
    EXPECT_EQ(octs->value(), 0);
    EXPECT_EQ(pitch->value(), 12);
    expectPitchViewsAgree("semitone field 12");

    // Up from 12 semitones moves into the next octave.
    window->pitchUp();
    // 12 + 1 = 13 semitones, shown as one octave and one semitone.
    EXPECT_EQ(octs->value(), 1);
    EXPECT_EQ(semis->value(), 1);
    EXPECT_EQ(pitch->rightText(), "8va");
    expectPitchViewsAgree("an octave and one");

    // At 12 semitones and 2 octaves, Up does nothing.
    octs->setValue(2);
    semis->setValue(12);
    const double top = processor->getPitchScale();
    window->pitchUp();
    // Two octaves and 12 semitones are 36 semitones, a scale of 8. The comparison is exact because
    // the scale must not be touched at all.
    EXPECT_EQ(processor->getPitchScale(), top);

    // The dial moves the semitones within the octaves: two octaves down
    // five is an octave and seven.
    pitch->setValue(-5);
    // As with the speed dial, makes the connected code run whether or not setValue() changed
    // anything.
    emit pitch->valueChanged(-5);
    expectPitchViewsAgree("dial at -5");
    // 24 - 5 = 19 = 12 + 7. The dial itself then moves from -5 to 7, which the check above covers
    // by comparing it with the semitone field.
    EXPECT_EQ(octs->value(), 1);
    EXPECT_EQ(semis->value(), 7);
    // From 19 semitones down to -36 takes 55 steps; the rest show that the lowest pitch holds.
    // There the scale is 2^-3 = 0.125.
    for (int i = 0; i < 80; ++i) window->pitchDown();
    EXPECT_EQ(octs->value(), -2);
    EXPECT_EQ(semis->value(), -12);
    EXPECT_NEAR(processor->getPitchScale(), 0.125, 1e-9);
    expectPitchViewsAgree("lowest");
}

TEST_F(ControlsTest, OptionSelectorsReachTheProcessorAndAreStored)
{
    auto *engine = child<Korrin::ComboThing>("engine");
    auto *crisp = child<Korrin::ComboThing>("crispness");
    auto *stereo = child<Korrin::ComboThing>("stereo");
    EXPECT_TRUE(processor->isEngineFiner());
    // isHidden() tells whether the control itself was hidden, so the answer doesn't depend on its
    // window being on screen, as isVisible() would.
    EXPECT_TRUE(crisp->isHidden());

    // The second entry switches away from the finer engine, and that brings up the crispness
    // selector. The stored option is the entry's index.
    engine->menu()->actions().at(1)->trigger();
    EXPECT_FALSE(processor->isEngineFiner());
    EXPECT_FALSE(crisp->isHidden());
    EXPECT_EQ(Settings::read(Settings::lastFinerOption), 1);

    crisp->menu()->actions().at(6)->trigger();
    EXPECT_EQ(processor->getCrispness(), 6);
    EXPECT_EQ(Settings::read(Settings::lastCrispnessOption), 6);

    stereo->menu()->actions().at(1)->trigger();
    EXPECT_TRUE(processor->isChannelsTogether());
    EXPECT_EQ(Settings::read(Settings::lastStereoOption), 1);

    // Unlike the selectors, this option is stored as a boolean, not as an index.
    child<QCheckBox>("formant")->setChecked(true);
    EXPECT_TRUE(processor->isFormantPreserved());
    EXPECT_TRUE(Settings::read(Settings::lastFormantOption));
}
