/*
 * Drives the two progress bars with mouse events and checks the proportions they report. The plain
 * bar turns each press, move, release and double click into a pressed signal. The range bar first
 * decides from the place of the press whether the start handle, the end handle or the play
 * position is dragged, previews the drag, then commits the result once and ends the preview. A
 * range of 0 to 0, Qt's busy state, silences both. The tests share one bar size, so pixel
 * positions and proportions convert by fixed numbers.
 */
#include "DraggableProgressBar.h"
#include "DraggableRangeProgressBar.h"
#include "Units.h"
#include "WidgetTestUtil.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Korrin;
using namespace widgettest;

namespace {

// 207 pixels wide: proportions run over x = 4 ... 204.
const int barWidth = 207;

// The value of 50 puts the play position at x = 104, halfway along.
void setUpBar(DraggableProgressBar &bar)
{
    bar.resize(barWidth, 24);
    bar.setRange(0, 100);
    bar.setValue(50);
}

int pixel(float p)
{
    return int(200 * p + 4);
}

}

TEST(DraggableProgressBar, ProportionsOfMousePositions)
{
    DraggableProgressBar bar;
    setUpBar(bar);
    struct Case {
        int x;
        float p;
    };
    // Positions outside 4 ... 204 clamp to the ends, as happens when a drag leaves the widget.
    const Case cases[] = { { -20, 0.f }, { 0, 0.f }, { 4, 0.f }, { 54, 0.25f }, { 104, 0.5f },
                           { 204, 1.f }, { 500, 1.f } };
    for (const Case &c : cases) EXPECT_FLOAT_EQ(bar.proportionForX(c.x), c.p) << "x " << c.x;
    EXPECT_EQ(bar.xForProportion(0.25f), 54);

    // The usable length is the width less 7, as 207 gives 200, so a width of 5 leaves nothing to
    // divide by.
    bar.resize(5, 24);
    EXPECT_EQ(bar.proportionForX(3), 0.f) << "too narrow to have a length";
}

TEST(DraggableProgressBar, ReportsEveryMouseEventUnlessBusy)
{
    DraggableProgressBar bar;
    setUpBar(bar);
    QSignalSpy spy(&bar, &DraggableProgressBar::pressed);
    press(&bar, QPoint(54, 10));
    moveHeld(&bar, QPoint(104, 10));
    release(&bar, QPoint(154, 10));
    doubleClick(&bar, QPoint(204, 10));
    ASSERT_EQ(spy.count(), 4);
    EXPECT_FLOAT_EQ(spy.at(0).at(0).toFloat(), 0.25f);
    EXPECT_FLOAT_EQ(spy.at(3).at(0).toFloat(), 1.f);
    EXPECT_TRUE(debugLog().contains("DraggableProgressBar::mouseReleaseEvent at 154"));

    bar.setRange(0, 0);
    press(&bar, QPoint(54, 10));
    release(&bar, QPoint(54, 10));
    EXPECT_EQ(spy.count(), 4);

    bar.setOverrideText("Track name");
    EXPECT_EQ(bar.text(), "Track name");
    // An empty override brings the percentage back. The range has to be restored as well, because
    // the bar is still busy from above.
    bar.setOverrideText(QString());
    bar.setRange(0, 100);
    bar.setValue(50);
    EXPECT_EQ(bar.text(), "50%");
}

TEST(DraggableRangeProgressBar, HandlesCannotPassEachOther)
{
    DraggableRangeProgressBar bar;
    setUpBar(bar);
    bar.setRangeStart(0.25f);
    bar.setRangeEnd(0.75f);
    QSignalSpy previewEnd(&bar, &DraggableRangeProgressBar::previewRangeEnd);
    QSignalSpy endChanged(&bar, &DraggableRangeProgressBar::rangeEndChanged);
    QSignalSpy ended(&bar, &DraggableRangeProgressBar::endPreview);

    press(&bar, QPoint(pixel(0.75f), 10));
    EXPECT_EQ(bar.dragMode(), DraggableRangeProgressBar::DragMode::RangeEnd);
    moveHeld(&bar, QPoint(pixel(0.5f), 10));
    EXPECT_FLOAT_EQ(bar.rangeEnd(), 0.5f);
    // The end handle stops at the start handle, 0.25, though the mouse is at 0.1.
    moveHeld(&bar, QPoint(pixel(0.1f), 10));
    EXPECT_FLOAT_EQ(bar.rangeEnd(), 0.25f);
    release(&bar, QPoint(0, 10));
    EXPECT_FLOAT_EQ(bar.rangeEnd(), 0.25f);
    EXPECT_EQ(previewEnd.count(), 3);
    EXPECT_EQ(ended.count(), 1);
    // The whole drag commits once, with the clamped 0.25 and not the 0 below which the mouse was
    // let go.
    ASSERT_EQ(endChanged.count(), 1);
    EXPECT_FLOAT_EQ(endChanged.at(0).at(0).toFloat(), 0.25f);

    // Moves the end away again; with both handles at 0.25 the next press would have two to choose
    // from.
    bar.setRangeEnd(0.75f);
    QSignalSpy startChanged(&bar, &DraggableRangeProgressBar::rangeStartChanged);
    press(&bar, QPoint(pixel(0.25f), 10));
    EXPECT_EQ(bar.dragMode(), DraggableRangeProgressBar::DragMode::RangeStart);
    moveHeld(&bar, QPoint(pixel(0.95f), 10));
    EXPECT_FLOAT_EQ(bar.rangeStart(), 0.75f);
    release(&bar, QPoint(pixel(0.95f), 10));
    ASSERT_EQ(startChanged.count(), 1);
    EXPECT_FLOAT_EQ(startChanged.at(0).at(0).toFloat(), 0.75f);
    // The handles may meet, so an empty range is allowed, but a reversed one is not.
    EXPECT_LE(bar.rangeStart(), bar.rangeEnd());
}

TEST(DraggableRangeProgressBar, PressNearBothHandlesPicksByPlace)
{
    struct Case {
        const char *name;
        float handles; // both handles here
        int offset;    // press this far from them
        DraggableRangeProgressBar::DragMode mode;
    };
    using M = DraggableRangeProgressBar::DragMode;
    // Near an edge the side of the press does not matter: for handles at 0.02, x = 8, a press at 6
    // is left of both, yet the start has hardly any room to move, so the end is taken. In the
    // middle the side decides: around x = 104, 102 takes the start and 106 the end.
    const Case cases[] = {
        { "left 5%: end, which can move away", 0.f, 1, M::RangeEnd },
        { "left 5%, left of both: still end", 0.02f, -2, M::RangeEnd },
        { "right 5%: start", 1.f, 0, M::RangeStart },
        { "right 5%, right of both: start", 0.98f, 1, M::RangeStart },
        { "middle, left of both: start", 0.5f, -2, M::RangeStart },
        { "middle, right of both: end", 0.5f, 2, M::RangeEnd },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DraggableRangeProgressBar bar;
        setUpBar(bar);
        bar.setRangeStart(c.handles);
        bar.setRangeEnd(c.handles);
        const int x = pixel(c.handles) + c.offset;
        press(&bar, QPoint(x, 10));
        EXPECT_EQ(bar.dragMode(), c.mode);
        release(&bar, QPoint(x, 10));
    }

    // One handle near: that one; none: the play position.
    DraggableRangeProgressBar bar;
    setUpBar(bar);
    bar.setRangeStart(0.2f);
    bar.setRangeEnd(0.8f);
    struct Single {
        int x;
        DraggableRangeProgressBar::DragMode mode;
    };
    // The reach follows the application font through units(), so it is computed here. This is the
    // last pixel that still grabs a handle; one further, in the third case, gets the play
    // position.
    const int reach = units(6) - 1;
    const Single singles[] = { { pixel(0.2f) + reach, M::RangeStart }, { pixel(0.8f) - reach, M::RangeEnd },
                               { pixel(0.2f) + reach + 1, M::Position }, { pixel(0.5f), M::Position } };
    for (const Single &s : singles) {
        // Both handles are put back each time, so that no case depends on where the click before
        // it left them.
        bar.setRangeStart(0.2f);
        bar.setRangeEnd(0.8f);
        press(&bar, QPoint(s.x, 10));
        EXPECT_EQ(bar.dragMode(), s.mode) << "x " << s.x;
        release(&bar, QPoint(s.x, 10));
    }
}

TEST(DraggableRangeProgressBar, ReleaseCommitsOnlyRealChanges)
{
    DraggableRangeProgressBar bar;
    setUpBar(bar);
    bar.setRangeStart(0.25f);
    QSignalSpy startChanged(&bar, &DraggableRangeProgressBar::rangeStartChanged);
    QSignalSpy proportion(&bar, &DraggableRangeProgressBar::proportionChanged);
    QSignalSpy previewProportion(&bar, &DraggableRangeProgressBar::previewProportion);
    QSignalSpy ended(&bar, &DraggableRangeProgressBar::endPreview);

    press(&bar, QPoint(pixel(0.25f), 10));
    release(&bar, QPoint(pixel(0.25f), 10));
    EXPECT_EQ(startChanged.count(), 0) << "a click on a handle leaves it";
    // The preview ends even when nothing was committed, so whoever shows the preview can rely on
    // endPreview to take it down.
    EXPECT_EQ(ended.count(), 1);

    press(&bar, QPoint(pixel(0.5f), 10));
    moveHeld(&bar, QPoint(pixel(0.6f), 10));
    release(&bar, QPoint(pixel(0.6f), 10));
    // Dragging the play position commits once, at x = 124, which is (124 - 4) / 200 = 0.6.
    ASSERT_EQ(proportion.count(), 1);
    EXPECT_NEAR(proportion.at(0).at(0).toFloat(), 0.6f, 1e-6);
    EXPECT_EQ(previewProportion.count(), 2);
    EXPECT_EQ(ended.count(), 2);

    // Busy: nothing.
    bar.setRange(0, 0);
    press(&bar, QPoint(pixel(0.5f), 10));
    release(&bar, QPoint(pixel(0.5f), 10));
    EXPECT_EQ(proportion.count(), 1);
    EXPECT_EQ(ended.count(), 2);
}

TEST(DraggableRangeProgressBar, HoveredHandleIsFilled)
{
    DraggableRangeProgressBar bar;
    setUpBar(bar);
    // At 0 the progress does not reach the handles, whose centre pixels are compared below.
    bar.setValue(0);
    const QColor handle("#21add6");
    bar.setHandleColour(handle);
    bar.setRangeStart(0.25f);
    bar.setRangeEnd(0.75f);
    const QPoint startCentre(pixel(0.25f), 12);

    EXPECT_EQ(render(&bar).pixelColor(startCentre), QColor(Qt::white));
    moveFree(&bar, startCentre);
    EXPECT_TRUE(bar.isStartHovered());
    EXPECT_FALSE(bar.isEndHovered());
    EXPECT_EQ(render(&bar).pixelColor(startCentre), handle);
    EXPECT_EQ(render(&bar).pixelColor(QPoint(pixel(0.75f), 12)), QColor(Qt::white));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&bar, &leave);
    EXPECT_FALSE(bar.isStartHovered());
    EXPECT_EQ(render(&bar).pixelColor(startCentre), QColor(Qt::white));
}
