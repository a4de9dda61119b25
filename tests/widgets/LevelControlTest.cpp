/*
 * Pins down the conversion between gain factors and integer level positions, then the widget built
 * on it. The law runs up to position 32 while the widget stops at 31, so a gain beyond the top
 * ends differently in the two. Setters move the widget silently; drags, wheel turns and resets
 * emit valueChanged when the position really changes. Painting is checked by rendering the widget
 * and counting pixels of colours chosen to be told apart.
 */
#include "LevelControl.h"
#include "WidgetTestUtil.h"

#include <QApplication>
#include <QPaintEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace Korrin;
using namespace widgettest;

namespace {
// The gain must be above 0, since log10(0) is minus infinity; position 0 is therefore compared as
// a plain gain.
double dB(float gain)
{
    return 20.0 * std::log10(double(gain));
}
}

TEST(LevelLaw, PositionsMapToDecibelsAndBack)
{
    struct Case {
        int position;
        double db;
    };
    // Law 1: below unity -((25 - p) * sqrt(70) / 25)^2, above
    // ((p - 25) * sqrt(10) / 7)^2.
    const Case cases[] = {
        { 1, -64.512 }, { 5, -44.8 }, { 13, -16.128 }, { 18, -5.488 }, { 24, -0.112 },
        { 25, 0.0 }, { 26, 0.20408 }, { 28, 1.83673 }, { 30, 5.10204 }, { 31, 7.34694 }, { 32, 10.0 },
    };
    for (const Case &c : cases) {
        // Position 13 lies 12 steps below unity: 12 * sqrt(70) / 25 is 4.016, and its square gives
        // -16.128 dB.
        EXPECT_NEAR(dB(LevelControl::gainForPosition(c.position)), c.db, 1e-3) << "position " << c.position;
    }
    // The formula alone would give -70 dB at position 0, but the bottom has to be true silence.
    // Unity has to be exactly 1, so neither check has a tolerance.
    EXPECT_EQ(LevelControl::gainForPosition(0), 0.f);
    EXPECT_EQ(LevelControl::gainForPosition(25), 1.f);

    for (int p = 0; p <= LevelControl::steps; ++p) {
        EXPECT_EQ(LevelControl::positionForGain(LevelControl::gainForPosition(p)), p) << "position " << p;
    }
}

TEST(LevelLaw, GainsMapToPositions)
{
    struct Case {
        float gain;
        int position;
    };
    // The distance from 25 loses its fraction, so gains between two positions go to the one nearer
    // unity. 0.5 is -6.02 dB, 7.33 steps below, and gives 18; 0.99 is 0.88 steps below and stays
    // at 25; 2 is 5.43 steps above and gives 30.
    const Case cases[] = {
        { 0.f, 0 }, { -1.f, 0 }, { NAN, 0 }, { 1e-6f, 0 },    // silence, nonsense, below -70 dB
        { std::pow(10.f, -70.f / 20), 0 }, { 0.5f, 18 }, { 0.98f, 24 }, { 0.99f, 25 }, { 1.f, 25 },
        { 1.01f, 25 }, { 2.f, 30 }, { std::pow(10.f, 10.f / 20), 32 }, { 100.f, 32 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LevelControl::positionForGain(c.gain), c.position) << "gain " << c.gain;
    }
}

TEST(LevelControl, SettersStoreClampedPositionsWithoutEmitting)
{
    LevelControl level;
    QSignalSpy spy(&level, &LevelControl::valueChanged);
    EXPECT_EQ(level.position(), 25);
    EXPECT_EQ(level.value(), 1.f);

    level.setValue(0.f);
    EXPECT_EQ(level.position(), 0);
    level.setValue(10.f);
    EXPECT_EQ(level.position(), 31) << "the law's end is beyond the control's top";
    EXPECT_NEAR(dB(level.value()), 7.347, 1e-3);
    level.setDefaultValue(0.5f);
    EXPECT_EQ(level.defaultPosition(), 18);
    level.showLiveLevel(3.f);
    EXPECT_EQ(level.livePosition(), 31);
    EXPECT_EQ(spy.count(), 0);
}

TEST(LevelControl, DragWheelAndResetStayInsideAndEmitChanges)
{
    LevelControl level;
    level.resize(320, 20);
    QSignalSpy spy(&level, &LevelControl::valueChanged);

    // 32 steps over the width: 10 pixels a step.
    press(&level, QPoint(100, 10));
    // 30 pixels right of the press is 3 steps, counted from the starting position 25 and not from
    // the place pressed.
    moveHeld(&level, QPoint(130, 10));
    EXPECT_EQ(level.position(), 28);
    moveHeld(&level, QPoint(2000, 10));
    EXPECT_EQ(level.position(), 31);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.last().at(0).toFloat(), LevelControl::gainForPosition(31));
    moveHeld(&level, QPoint(-2000, 10));
    EXPECT_EQ(level.position(), 0);
    EXPECT_EQ(spy.last().at(0).toFloat(), 0.f);
    release(&level, QPoint(-2000, 10));
    // The release ended the drag, so a further move changes nothing even with the button reported
    // as held.
    moveHeld(&level, QPoint(200, 10));
    EXPECT_EQ(level.position(), 0);

    const int before = spy.count();
    // A wheel notch is 120, so 240 is two steps. The -30 below is less than a notch but still
    // moves one step, and -1200 stops at 0.
    wheel(&level, QPoint(10, 10), 240);
    EXPECT_EQ(level.position(), 2);
    wheel(&level, QPoint(10, 10), -30);
    EXPECT_EQ(level.position(), 1);
    wheel(&level, QPoint(10, 10), -1200);
    EXPECT_EQ(level.position(), 0);
    EXPECT_EQ(spy.count(), before + 3);

    press(&level, QPoint(10, 10), Qt::ControlModifier);
    EXPECT_EQ(level.position(), 25);
    EXPECT_EQ(spy.last().at(0).toFloat(), 1.f);
    const int afterReset = spy.count();
    press(&level, QPoint(10, 10), Qt::ControlModifier);
    EXPECT_EQ(spy.count(), afterReset) << "no change, no signal";

    level.setValue(0.f);
    doubleClick(&level, QPoint(10, 10));
    EXPECT_EQ(level.position(), 25);
}

TEST(LevelControl, BarsShowLevelInTheirColours)
{
    LevelControl level;
    level.resize(200, 20);
    const QColor inset("#2482b1"), normal("#69b124"), excess("#901010");
    level.setInsetColour(inset);
    level.setNormalLevelColour(normal);
    level.setExcessLevelColour(excess);

    level.setValue(1.f);
    QImage image = render(&level);
    EXPECT_GT(countColour(image, inset, 4), 100);
    EXPECT_EQ(countColour(image, excess, 4), 0) << "nothing beyond unity at unity";
    EXPECT_EQ(countColour(image, normal, 4), 0);

    level.setValue(10.f);
    image = render(&level);
    EXPECT_GT(countColour(image, excess, 4), 20);
    // The excess bars lie right of the unity mark, at 25/31 of the way.
    const int unityX = int(200 * 25.0 / 31);
    EXPECT_EQ(countColour(image, excess, 4, QRect(0, 0, unityX - 10, 20)), 0);

    level.setValue(0.f);
    EXPECT_EQ(countColour(render(&level), inset, 4, QRect(0, 0, unityX - 10, 20)), 0);

    // The live level replaces the setting unless the mouse is over it.
    level.showLiveLevel(0.5f);
    image = render(&level);
    EXPECT_GT(countColour(image, normal, 4), 50);
    EXPECT_EQ(countColour(image, normal, 4, QRect(unityX - 10, 0, 200, 20)), 0);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&level, &enter);
    EXPECT_EQ(countColour(render(&level), normal, 4), 0) << "hovered: shows the setting, silence";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&level, &leave);
    level.hideLiveLevel();
    EXPECT_EQ(countColour(render(&level), normal, 4), 0);
}

TEST(LevelControl, ZeroSizeWarnsAndPaintsNothing)
{
    LevelControl level;
    level.resize(0, 20);
    testing::internal::CaptureStderr();
    QPaintEvent paint(QRect(0, 0, 0, 20));
    // The event is sent by hand because Qt does not paint a widget without an area. In the
    // expected text, 0x20 is width by height.
    QApplication::sendEvent(&level, &paint);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: LevelControl::paintEvent: invalid size 0x20"), std::string::npos) << err;
}
