/*
 * Checks the small widgets one by one, together with the font-based unit that sizes them. Input is
 * sent through the helpers and the outcome read from signals, from state such as menus and labels,
 * or from rendered pixels. Geometry is stated in units() where the widget follows the font, so
 * those checks hold for whatever font the application has. The drag label is tested through a
 * subclass that overrides startDrag, since a real drag would wait for the user.
 */
#include "BurgerButton.h"
#include "ClickyLabel.h"
#include "ComboThing.h"
#include "DragLabel.h"
#include "NaiveSvgButton.h"
#include "TessalyLabel.h"
#include "Units.h"
#include "WidgetTestUtil.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Korrin;
using namespace widgettest;

TEST(Units, FollowTheApplicationFont)
{
    // The font belongs to the whole application and is put back at the end. The checks between are
    // EXPECT and not ASSERT, because an early return would leave the large font to the tests that
    // follow.
    const QFont saved = QApplication::font();
    QFont font = saved;
    font.setPixelSize(30);
    QApplication::setFont(font);
    const int h = QFontMetrics(QApplication::font()).height();
    EXPECT_EQ(units(17), h);
    EXPECT_EQ(units(34), 2 * h);
    EXPECT_EQ(units(0), 0);
    EXPECT_EQ(units(0.001), 1) << "a size that is not 0 is at least a pixel";
    // Sizes round to the nearest pixel: with a font height of 30, 5 units are 8.82 and give 9.
    EXPECT_EQ(units(5), int(std::lround(5.0 * h / 17)));
    EXPECT_DOUBLE_EQ(unitScale(), h / 17.0);
    QApplication::setFont(saved);
}

TEST(ComboThing, EmptyComboHasNothingToChoose)
{
    ComboThing combo;
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(combo.button()->isEnabled());
    EXPECT_EQ(combo.button()->objectName(), "combobutton");
    EXPECT_LE(combo.button()->maximumWidth(), 20);
    QSignalSpy spy(&combo, &ComboThing::activated);
    combo.setCurrentIndex(0);
    // Called directly, since the disabled button would not pass a click on; the slot itself has to
    // cope with an empty menu.
    combo.buttonClicked();
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(combo.menu()->isVisible());
    EXPECT_EQ(spy.count(), 0);
}

TEST(ComboThing, ItemsChooseAndClear)
{
    ComboThing combo;
    combo.addItemWithShortName("Finer (R3)", "Finer");
    combo.addItem("Faster (R2)");
    EXPECT_EQ(combo.count(), 2);
    // The first item added becomes the current one without a call to setCurrentIndex, and the
    // label takes its short name.
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.label()->text(), "Finer");
    EXPECT_EQ(combo.text(1), "Faster (R2)");
    EXPECT_TRUE(combo.button()->isEnabled());
    const QList<QAction *> actions = combo.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isChecked());

    QSignalSpy spy(&combo, &ComboThing::activated);
    // Indices out of range are ignored: 5 neither selects the last item nor clears the selection.
    combo.setCurrentIndex(5);
    combo.setCurrentIndex(-1);
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.label()->text(), "Finer");

    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.label()->text(), "Faster (R2)");
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_EQ(spy.count(), 0) << "setting the index is silent";

    // Triggering the menu action stands for the user's choice, which unlike setCurrentIndex does
    // emit activated.
    actions[0]->trigger();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.label()->text(), "Finer");

    // Both the button and the label open the menu.
    combo.show();
    press(combo.label(), QPoint(2, 2));
    // The menu is open by the time the press returns, so opening it must not block until a choice
    // is made.
    EXPECT_TRUE(combo.menu()->isVisible());
    combo.menu()->hide();

    combo.clear();
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_TRUE(combo.label()->text().isEmpty());
    EXPECT_FALSE(combo.button()->isEnabled());
    EXPECT_TRUE(combo.menu()->actions().isEmpty());

    // After clear() the combo acts as new: the next item added is selected again.
    combo.addItem("Normal");
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_EQ(combo.label()->text(), "Normal");
}

TEST(ClickyLabel, LeftPressClicks)
{
    ClickyLabel label;
    QSignalSpy spy(&label, &ClickyLabel::clicked);
    mouse(&label, QEvent::MouseButtonPress, QPoint(1, 1), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(spy.count(), 0);
    press(&label, QPoint(1, 1));
    // The click comes with the press itself; no release has been sent.
    EXPECT_EQ(spy.count(), 1);
}

namespace {

// Keeps the drag's data instead of running a real drag loop.
class RecordingDragLabel : public DragLabel
{
public:
    std::unique_ptr<QMimeData> dragged;
    int drags = 0;

protected:
    // Takes ownership of the data, as the label hands it over with the call. The data of an
    // earlier drag is deleted, so pointers to it must not be kept.
    void startDrag(QMimeData *data) override
    {
        dragged.reset(data);
        ++drags;
    }
};

}

TEST(DragLabel, MimeDataIsOneLocalFileUrl)
{
    const QString path = "/tmp/tessaly export/take 1 (stretched).wav";
    std::unique_ptr<QMimeData> data(DragLabel::createMimeData(path));
    // A file URL is the sole format, so a drop target that reads plain text gets no path from
    // here.
    EXPECT_EQ(data->formats(), QStringList{ "text/uri-list" });
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_TRUE(data->urls()[0].isLocalFile());
    EXPECT_EQ(data->urls()[0].toLocalFile(), path);
    // Spaces are percent-encoded while the parentheses stay as they are.
    EXPECT_EQ(data->urls()[0].toString(QUrl::FullyEncoded),
              "file:///tmp/tessaly%20export/take%201%20(stretched).wav");
}

TEST(DragLabel, DragStartsPastTheDragDistanceOnly)
{
    RecordingDragLabel label;
    label.resize(200, 30);
    const int distance = QApplication::startDragDistance();

    press(&label, QPoint(10, 10));
    moveHeld(&label, QPoint(10 + distance + 5, 10));
    EXPECT_EQ(label.drags, 0) << "no path, nothing to drag";
    release(&label, QPoint(10, 10));

    label.setPath("/tmp/out.wav");
    press(&label, QPoint(10, 10));
    moveHeld(&label, QPoint(10 + distance - 1, 10));
    EXPECT_EQ(label.drags, 0);
    // The distance is the sum of both axes and the threshold itself counts. With a distance of 10
    // this is 5 right and 5 down: about 7 in a straight line, but 10 in sum, so the drag starts.
    moveHeld(&label, QPoint(10 + distance / 2, 10 + distance - distance / 2));
    ASSERT_EQ(label.drags, 1);
    EXPECT_EQ(label.dragged->urls(), QList<QUrl>{ QUrl::fromLocalFile("/tmp/out.wav") });

    // Moving without a press does not drag.
    moveFree(&label, QPoint(100, 10));
    moveHeld(&label, QPoint(150, 10));
    EXPECT_EQ(label.drags, 1);
}

TEST(BurgerButton, LinesTurnWhiteWhenChecked)
{
    BurgerButton button;
    button.setCheckable(true);
    button.setFlat(true);
    button.resize(40, 30);
    const QColor lines("#21add6");
    button.setLineColour(lines);
    // For a height of 30 this is 14, the row of the middle line. The rectangle below is x = 16, y
    // = 13, 7 by 3 pixels, kept clear of the line's ends; more than 10 of its 21 pixels must
    // match.
    const int f = 30 / 2 - 1;
    const QRect middle(20 * 2 / 3 + 3, f - 1, 20 * 2 / 3 - 6, 3);
    EXPECT_GT(countColour(render(&button), lines, 10, middle), 10);
    // The top six rows, 14 * 2 / 3 - 3, lie above the first line and must stay free of its colour.
    EXPECT_EQ(countColour(render(&button), lines, 10, QRect(0, 0, 40, f * 2 / 3 - 3)), 0);

    button.setChecked(true);
    const QImage checked = render(&button);
    EXPECT_EQ(countColour(checked, lines, 10), 0);
    EXPECT_GT(countColour(checked, Qt::white, 10, middle), 10);
}

TEST(TessalyLabel, WordmarkReadsUpwardsInsideItsStrip)
{
    TessalyLabel label;
    const int margin = units(4);
    // The last two terms are the default bottom pad of 22 and the 310 of the word's length;
    // setBottomPad replaces the former and takes units, not pixels.
    EXPECT_EQ(label.sizeHint(), QSize(units(47) + 2 * margin, margin + units(22) + units(310)));
    label.setBottomPad(12);
    const QSize hint = label.sizeHint();
    EXPECT_EQ(hint.height(), margin + units(12) + units(310));

    label.resize(hint);
    label.setFillColour(Qt::red);
    const QImage image = render(&label);
    QRect red;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Joins the matching pixels into their bounding box. The tolerance of 30 leaves out
            // the fainter edge pixels, so the box can be slightly smaller than the letters.
            if (countColour(image, Qt::red, 30, QRect(x, y, 1, 1))) red |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(red.isEmpty());
    // The word runs up the strip: much taller than wide, within the pads.
    EXPECT_GT(red.height(), units(250));
    EXPECT_LT(red.width(), units(47));
    EXPECT_GE(red.left(), int(margin * 1.4));
    EXPECT_LE(red.bottom(), hint.height() - units(12));
    EXPECT_GE(red.top(), margin);

    // The hair-thin outline recolours along the letters and nowhere else.
    label.setStrokeColour(Qt::blue);
    // Only the stroke colour differs between the two images, so the differing area is the outline;
    // 3 pixels around the fill allow for its soft edges.
    const QRect outline = differingPixels(image, render(&label));
    EXPECT_FALSE(outline.isEmpty());
    EXPECT_TRUE(red.adjusted(-3, -3, 3, 3).contains(outline));
}

TEST(WidgetNames, EveryWidgetHasItsObjectName)
{
    // Style sheets and findChild can select widgets by object name, and a changed name fails there
    // without an error. The names are read from fresh widgets, so the constructors must set them.
    EXPECT_EQ(ComboThing().objectName(), "comboThing");
    EXPECT_EQ(ClickyLabel().objectName(), "clickyLabel");
    EXPECT_EQ(DragLabel().objectName(), "dragLabel");
    EXPECT_EQ(BurgerButton().objectName(), "burgerButton");
    EXPECT_EQ(TessalyLabel().objectName(), "tessalyLabel");
    EXPECT_EQ(NaiveSvgButton({}, QRectF(0, 0, 1, 1)).objectName(), "naiveSvgButton");
}
