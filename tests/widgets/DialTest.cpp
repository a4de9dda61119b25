/*
 * Drives an AlternativeDial with synthetic key, wheel, mouse and hover events and checks its
 * value, its valueChanged signals and its rendered pixels. The fixture sets up a fresh dial and
 * renders it once before a test body runs, because label clicks need hit regions that are laid out
 * while painting. Event positions come from the dial's own geometry, so they follow its layout.
 * Spies are attached after the starting value is set, which keeps setup out of the signal counts.
 * The drawing tests mostly compare renders made before and after one property changes.
 */
#include "AlternativeDial.h"
#include "WidgetTestUtil.h"

#include <QApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace Korrin;
using namespace widgettest;

namespace {

// Position p stands for p / 2, with a unit.
class HalfMapper : public RangeMapper
{
public:
    explicit HalfMapper(QString unit = "%") : m_unit(unit) {}
    // Rounds to the nearest position and does not clamp: 50.2 gives 100, and 500 gives 1000, which
    // the dial itself has to limit.
    int getPositionForValue(float value) const override { return int(std::lround(value * 2)); }
    float getValueForPosition(int position) const override { return position * 0.5f; }
    QString getUnit() const override { return m_unit; }

private:
    QString m_unit;
};

// Laid out like the speed dial: 0 ... 200, labels every 50.
class DialTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        dial = std::make_unique<AlternativeDial>();
        // The drag tests depend on this size: full travel takes 1.5 * 145 = 217.5 pixels, and a
        // fifth of the height is 34.
        dial->setFixedSize(145, 170);
        dial->setMinimum(0);
        dial->setMaximum(200);
        dial->setDefaultValue(100);
        dial->setValue(100);
        dial->setPageStep(10);
        dial->setNotchesVisible(true);
        dial->setNotchesActive(true);
        dial->setLabels({ { 0, "0.2" }, { 50, "0.5" }, { 100, "1.0" }, { 150, "2.0" }, { 200, "5.0" } });
        dial->setTitle("SPEED");
        render(dial.get()); // lays out the label hit regions
    }

    // A point over the label of a position, just beyond its tick.
    QPoint labelPoint(int position) const
    {
        // Angles are in degrees clockwise from straight up, and y grows downwards on screen, hence
        // sine added to x and cosine subtracted from y. This works for positions without a label
        // too.
        const AlternativeDial::Geometry g = dial->geometry();
        const double a = dial->angleForPosition(position) * M_PI / 180.0;
        const double d = g.innerRadius + 12 * g.scale;
        return QPointF(g.c1.x() + d * std::sin(a), g.c1.y() - d * std::cos(a)).toPoint();
    }

    // The pivot lies away from the labels, so a press here can start a drag without jumping to a
    // label.
    QPoint centre() const { return dial->geometry().c1.toPoint(); }

    std::unique_ptr<AlternativeDial> dial;
};

}

TEST_F(DialTest, NoInputLeavesTheRange)
{
    using Act = std::function<void(DialTest &)>;
    struct Case {
        const char *name;
        int start;
        Act act;
        int expected;
    };
    const auto keys = [](int key, int times) {
        // Captures by value because the returned function runs after keys() has ended. The
        // qualified name is needed since the parameter hides the helper called key.
        return [=](DialTest &t) { for (int i = 0; i < times; ++i) widgettest::key(t.dial.get(), key); };
    };
    const Case cases[] = {
        { "single steps up", 198, keys(Qt::Key_Up, 5), 200 },
        { "single steps down", 2, keys(Qt::Key_Left, 5), 0 },
        { "page up", 195, keys(Qt::Key_PageUp, 2), 200 },
        { "page down", 5, keys(Qt::Key_PageDown, 2), 0 },
        { "wheel up", 195, [](DialTest &t) { wheel(t.dial.get(), t.centre(), 1200); }, 200 },
        { "wheel down", 5, [](DialTest &t) { wheel(t.dial.get(), t.centre(), -1200); }, 0 },
        { "accelerated drag right", 150,
          [](DialTest &t) {
              press(t.dial.get(), t.centre());
              // 400 pixels to the right alone are worth about 367 positions, and the distance
              // below the press raises the gearing further, so the target lies far past 200.
              moveHeld(t.dial.get(), t.centre() + QPoint(400, 400));
              release(t.dial.get(), t.centre() + QPoint(400, 400));
          },
          200 },
        { "drag left", 50,
          [](DialTest &t) {
              press(t.dial.get(), t.centre());
              moveHeld(t.dial.get(), t.centre() - QPoint(3000, 0));
              release(t.dial.get(), t.centre() - QPoint(3000, 0));
          },
          0 },
        { "top label then drag on", 100,
          [](DialTest &t) {
              // Starts at the end of the range by way of the label, then pulls beyond it.
              const QPoint p = t.labelPoint(200);
              press(t.dial.get(), p);
              moveHeld(t.dial.get(), p + QPoint(100, 0));
              release(t.dial.get(), p + QPoint(100, 0));
          },
          200 },
        { "bottom label then drag on", 100,
          [](DialTest &t) {
              const QPoint p = t.labelPoint(0);
              press(t.dial.get(), p);
              moveHeld(t.dial.get(), p - QPoint(100, 0));
              release(t.dial.get(), p - QPoint(100, 0));
          },
          0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the spy exists, so a signal from this call is not taken for one from the
        // input.
        dial->setValue(c.start);
        QSignalSpy spy(dial.get(), &AlternativeDial::valueChanged);
        c.act(*this);
        EXPECT_EQ(dial->value(), c.expected);
        // Stops here when nothing was emitted, as spy.last() below needs at least one entry.
        ASSERT_GT(spy.count(), 0);
        // Checks the intermediate signals as well: a value that overshoots and is corrected
        // afterwards still fails.
        for (const QList<QVariant> &args : spy) {
            EXPECT_GE(args.at(0).toInt(), 0);
            EXPECT_LE(args.at(0).toInt(), 200);
        }
        EXPECT_EQ(spy.last().at(0).toInt(), c.expected);
    }
}

TEST_F(DialTest, KeysAndWheelStep)
{
    struct Case {
        int key;
        int expected;
    };
    const Case keys[] = {
        { Qt::Key_Up, 101 }, { Qt::Key_Right, 101 }, { Qt::Key_Down, 99 },
        { Qt::Key_Left, 99 }, { Qt::Key_PageUp, 110 }, { Qt::Key_PageDown, 90 },
    };
    for (const Case &c : keys) {
        dial->setValue(100);
        key(dial.get(), c.key);
        EXPECT_EQ(dial->value(), c.expected) << "key " << c.key;
    }

    struct WheelCase {
        int delta;
        int expected;
    };
    // A delta smaller than 120 still counts as one full step in its direction, larger ones give a
    // step per 120, and 0 does nothing.
    const WheelCase wheels[] = {
        { 120, 101 }, { 240, 102 }, { 50, 101 }, { -50, 99 }, { -360, 97 }, { 0, 100 },
    };
    for (const WheelCase &c : wheels) {
        dial->setValue(100);
        wheel(dial.get(), centre(), c.delta);
        EXPECT_EQ(dial->value(), c.expected) << "delta " << c.delta;
    }

    QSignalSpy doubles(dial.get(), &AlternativeDial::doubleClicked);
    key(dial.get(), Qt::Key_Return);
    doubleClick(dial.get(), centre());
    // The Return key emits the same signal as a double click, so one of each makes two.
    EXPECT_EQ(doubles.count(), 2);
}

TEST_F(DialTest, CtrlClickResetsAndAPlainClickChangesNothing)
{
    dial->setValue(37);
    QSignalSpy spy(dial.get(), &AlternativeDial::valueChanged);

    press(dial.get(), centre());
    release(dial.get(), centre());
    EXPECT_EQ(dial->value(), 37);
    EXPECT_EQ(spy.count(), 0);

    // The modifier is passed with the press alone, and the release that follows must not undo the
    // reset or emit again.
    press(dial.get(), centre(), Qt::ControlModifier);
    release(dial.get(), centre());
    EXPECT_EQ(dial->value(), 100);
    EXPECT_TRUE(dial->isAtDefault());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 100);
}

TEST_F(DialTest, LabelClickJumpsToItsPosition)
{
    QSignalSpy spy(dial.get(), &AlternativeDial::valueChanged);
    const QPoint p = labelPoint(50);
    press(dial.get(), p);
    release(dial.get(), p);
    EXPECT_EQ(dial->value(), 50);
    // Press and release together make one jump and one signal.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 50);

    // Between labels there is nothing to click.
    press(dial.get(), labelPoint(75));
    release(dial.get(), labelPoint(75));
    EXPECT_EQ(dial->value(), 50);
}

TEST_F(DialTest, DragWaitsForThresholdThenFollowsWithVerticalGearing)
{
    QSignalSpy spy(dial.get(), &AlternativeDial::valueChanged);
    const QPoint start = centre();
    press(dial.get(), start);
    moveHeld(dial.get(), start + QPoint(5, 0));
    EXPECT_EQ(dial->value(), 100) << "a quick 5-pixel wobble is still a click";
    EXPECT_EQ(spy.count(), 0);

    // 200 positions over 1.5 widths: 10 pixels are 200 * 10 / 217.5.
    moveHeld(dial.get(), start + QPoint(10, 0));
    // 200 * 10 / 217.5 is 9.2, and 109.2 is truncated to 109.
    EXPECT_EQ(dial->value(), 109);

    // A fifth of the height below the press doubles the travel.
    moveHeld(dial.get(), start + QPoint(10, 170 / 5));
    // The doubled travel is 18.4, applied to the value at the press: 118.4 becomes 118.
    EXPECT_EQ(dial->value(), 118);
    // Back at the height of the press the gearing is 1 again. Travel is measured from the press,
    // not from the previous move, which would have ended near 99.
    moveHeld(dial.get(), start + QPoint(-10, 0));
    EXPECT_EQ(dial->value(), 90) << "100 - 9.2, truncated";
    release(dial.get(), start + QPoint(-10, 0));
    moveHeld(dial.get(), start + QPoint(50, 0));
    EXPECT_EQ(dial->value(), 90) << "the drag ended with the release";

    // After a pause small moves count too.
    dial->setValue(100);
    press(dial.get(), start);
    // Holding the button for longer than two thirds of the double-click interval lifts the pixel
    // threshold; the extra 50 ms is margin.
    QThread::msleep(QApplication::doubleClickInterval() * 2 / 3 + 50);
    moveHeld(dial.get(), start + QPoint(3, 0));
    // 200 * 3 / 217.5 is 2.76, truncated to 2.
    EXPECT_EQ(dial->value(), 102);
    release(dial.get(), start + QPoint(3, 0));
}

TEST_F(DialTest, SetMappedValueEmitsUnlessTheValueIsAlreadyThere)
{
    dial->setRangeMapper(new HalfMapper);
    dial->setValue(100);
    EXPECT_FLOAT_EQ(dial->getMappedValue(), 50.f);
    QSignalSpy spy(dial.get(), &AlternativeDial::valueChanged);

    // 50 maps to position 100 and is already the mapped value, so nothing is emitted.
    dial->setMappedValue(50.f);
    EXPECT_EQ(spy.count(), 0);

    // Same position, different value: still emitted, value kept exactly.
    dial->setMappedValue(50.2f);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 100);
    // Compared exactly: recomputing the value from position 100 would give 50, not 50.2.
    EXPECT_EQ(dial->getMappedValue(), 50.2f);

    dial->setMappedValue(60.f);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(dial->value(), 120);

    // Beyond the range the needle stops at the end and the value agrees.
    dial->setMappedValue(500.f);
    // 500 maps to position 1000, is limited to 200, and the mapped value is then taken from that
    // position: 200 * 0.5 = 100.
    EXPECT_EQ(dial->value(), 200);
    EXPECT_FLOAT_EQ(dial->getMappedValue(), 100.f);

    // Input recomputes the mapped value from the position.
    key(dial.get(), Qt::Key_Down);
    // The step down leads to position 199, which stands for 99.5.
    EXPECT_FLOAT_EQ(dial->getMappedValue(), 99.5f);

    // Without a mapper the value is the truncated number, not emitted.
    AlternativeDial plain;
    plain.setMaximum(200);
    QSignalSpy plainSpy(&plain, &AlternativeDial::valueChanged);
    plain.setMappedValue(3.7f);
    EXPECT_EQ(plain.value(), 3);
    EXPECT_FLOAT_EQ(plain.getMappedValue(), 3.f);
    EXPECT_EQ(plainSpy.count(), 0);
}

TEST_F(DialTest, DefaultFollowsOnlyWhileAtDefault)
{
    dial->setRangeMapper(new HalfMapper);
    dial->setValue(10);
    // 40 maps to position 80. The dial stands at 10, away from its default, so the reset below
    // still has a change to emit.
    dial->setDefaultMappedValue(40.f);
    QSignalSpy spy(dial.get(), &AlternativeDial::valueChanged);
    dial->resetToDefault();
    EXPECT_EQ(dial->value(), 80);
    EXPECT_FLOAT_EQ(dial->getMappedValue(), 40.f);
    ASSERT_EQ(spy.count(), 1);

    // The dial is at its default now, so a new default takes the value along and emits a second
    // signal.
    dial->setDefaultValue(60);
    EXPECT_EQ(dial->value(), 60);
    EXPECT_EQ(spy.count(), 2);

    key(dial.get(), Qt::Key_Up);
    EXPECT_FALSE(dial->isAtDefault());
    // The key press moved the dial to 61 and emitted the third signal. Away from the default, a
    // new default changes neither the value nor the count.
    dial->setDefaultValue(30);
    EXPECT_EQ(dial->value(), 61);
    EXPECT_EQ(spy.count(), 3);
}

TEST(AlternativeDialLabels, AutomaticLabelsShowPositionsOrMappedValues)
{
    AlternativeDial dial;
    dial.setMaximum(200);
    dial.setAutoLabels({ 0, 7 });
    EXPECT_EQ(dial.labels(), (QMap<int, QString>{ { 0, "0" }, { 7, "7" } }));

    dial.setRangeMapper(new HalfMapper("%"));
    dial.setAutoLabels({ 1, 100, 200 });
    // Mapped values are written without trailing zeros, so 100 gives 50% while 1 gives 0.5%.
    EXPECT_EQ(dial.labels(), (QMap<int, QString>{ { 1, "0.5%" }, { 100, "50%" }, { 200, "100%" } }));

    dial.setRangeMapper(new HalfMapper(""));
    dial.setAutoLabels({ 3 });
    EXPECT_EQ(dial.labels(), (QMap<int, QString>{ { 3, "1.5" } }));

    QMap<int, QString> marks{ { -12, "" }, { 0, "" }, { 12, "" } };
    dial.setNotchPositions(marks);
    // The keys alone become notches, and the negative one is kept as it stands.
    EXPECT_EQ(dial.notchPositions(), (QSet<int>{ -12, 0, 12 }));
}

TEST_F(DialTest, PointerTurnsWithTheValueAndNothingElseMoves)
{
    dial->setValue(0);
    const QImage low = render(dial.get());
    dial->setValue(200);
    const QImage high = render(dial.get());

    const AlternativeDial::Geometry g = dial->geometry();
    // Two pixels of slack leave room for the soft edge of the pointer.
    const double reach = g.pointerRadius + 2;
    int changedInside = 0;
    for (int y = 0; y < low.height(); ++y) {
        for (int x = 0; x < low.width(); ++x) {
            const bool differs = low.pixel(x, y) != high.pixel(x, y);
            // Distances are taken from pixel centres, hence the added 0.5.
            if (std::hypot(x + 0.5 - g.c1.x(), y + 0.5 - g.c1.y()) > reach) {
                ASSERT_FALSE(differs) << "pixel " << x << "," << y << " outside the pointer's reach";
            } else if (differs) {
                ++changedInside;
            }
        }
    }
    EXPECT_GT(changedInside, 100);

    // At the minimum the needle leans left, at the maximum right. Inside
    // the notch arc and above the pivot there is nothing else to draw.
    auto needleInk = [&](const QImage &image, const QColor &colour, bool leftSide) {
        int n = 0;
        for (int y = 0; y < int(g.c1.y()) - 10; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (std::hypot(x + 0.5 - g.c1.x(), y + 0.5 - g.c1.y()) > g.innerRadius - 3) continue;
                // Skips a strip of 3 pixels either side of the vertical through the pivot, so ink
                // there counts for neither side.
                if ((x + 0.5 < g.c1.x() - 3) != leftSide || std::abs(x + 0.5 - g.c1.x()) <= 3) continue;
                // A rectangle of one pixel turns the colour count into a test of that pixel.
                n += countColour(image, colour, 40, QRect(x, y, 1, 1));
            }
        }
        return n;
    };
    EXPECT_GT(needleInk(low, Qt::black, true), 30);
    EXPECT_EQ(needleInk(low, Qt::black, false), 0);
    EXPECT_GT(needleInk(high, Qt::black, false), 30);
    EXPECT_EQ(needleInk(high, Qt::black, true), 0);

    dial->setPointerColour(Qt::red);
    // The dial still stands at 200, so the red needle must appear on the right.
    EXPECT_GT(needleInk(render(dial.get()), Qt::red, false), 30);
}

TEST_F(DialTest, TitleRunsAlongTheLowerArcCentredOnTheVertical)
{
    dial->setTitle(QString());
    // The difference between renders with and without the title isolates the pixels of its
    // letters.
    const QImage without = render(dial.get());
    dial->setTitle("SPEED");
    const QImage with = render(dial.get());
    const QRect ink = differingPixels(without, with);
    ASSERT_FALSE(ink.isEmpty());

    const AlternativeDial::Geometry g = dial->geometry();
    EXPECT_GT(ink.top(), g.c2.y() + g.innerRadius - 2) << "the title lies below the lower centre";
    EXPECT_LT(ink.bottom(), dial->height());
    EXPECT_NEAR(ink.center().x(), dial->width() / 2.0, 4);

    // Along a circle below its centre: outer letters ride higher.
    auto lowestInk = [&](int x0, int x1) {
        int lowest = -1;
        for (int y = ink.top(); y <= ink.bottom(); ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (without.pixel(x, y) != with.pixel(x, y)) lowest = std::max(lowest, y);
            }
        }
        return lowest;
    };
    const int fifth = ink.width() / 5;
    const int left = lowestInk(ink.left(), ink.left() + fifth);
    const int middle = lowestInk(ink.center().x() - fifth / 2, ink.center().x() + fifth / 2);
    const int right = lowestInk(ink.right() - fifth, ink.right());
    // A smaller y is higher on screen, so the outer fifths must end at least 2 pixels above the
    // middle one.
    EXPECT_LT(left, middle - 1);
    EXPECT_LT(right, middle - 1);
}

TEST_F(DialTest, HoveredLabelTurnsItsTickRed)
{
    // Without hover nothing is red, so red pixels found later come from the highlighted tick.
    EXPECT_EQ(countColour(render(dial.get()), Qt::red, 60), 0);
    moveFree(dial.get(), labelPoint(150));
    EXPECT_TRUE(dial->hasHoveredLabel());
    EXPECT_EQ(dial->hoveredLabelPosition(), 150);
    const QImage hovered = render(dial.get());
    EXPECT_GT(countColour(hovered, Qt::red, 60), 5);

    // The red tick sits on the right of the top, where 150 is.
    EXPECT_EQ(countColour(hovered, Qt::red, 60, QRect(0, 0, dial->width() / 2, dial->height())), 0);

    moveFree(dial.get(), centre());
    EXPECT_FALSE(dial->hasHoveredLabel());
    // Hovers again first, so that the leave event has a highlight to clear.
    moveFree(dial.get(), labelPoint(150));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(dial.get(), &leave);
    EXPECT_FALSE(dial->hasHoveredLabel());
}

TEST_F(DialTest, HairLinesOnlyWhileEnabled)
{
    const AlternativeDial::Geometry g = dial->geometry();
    // A point near the left edge at the height of the pivot, where an enabled dial draws a hair
    // line over a transparent background.
    const QPoint onLine(2 * 3, int(g.c1.y()));
    EXPECT_GT(render(dial.get()).pixelColor(onLine).alpha(), 0);
    dial->setEnabled(false);
    EXPECT_EQ(render(dial.get()).pixelColor(onLine).alpha(), 0);
}
