// widget-gallery: every custom widget in its main states.
//
//     widget-gallery [--font-scale 2] [--screenshot gallery.png]
//
// With --screenshot the window, and any menu it has popped up, is written
// to the file and the program quits.

#include "AlternativeDial.h"
#include "BurgerButton.h"
#include "ClickyLabel.h"
#include "ComboThing.h"
#include "DragLabel.h"
#include "DraggableProgressBar.h"
#include "DraggableRangeProgressBar.h"
#include "LevelControl.h"
#include "NaiveSvgButton.h"
#include "TessalyLabel.h"
#include "TransportIcons.h"
#include "Units.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

using namespace Korrin;

namespace {

// Wraps a widget and its caption in a new box that has no parent yet; the layout makes both
// children of the box, and the box gets its own owner when the caller adds it to a layout. Passing
// an alignment keeps the widget at its preferred size instead of stretching it to the caption's
// width.
QWidget *captioned(QWidget *widget, const QString &caption, Qt::Alignment align = Qt::AlignHCenter)
{
    QWidget *box = new QWidget;
    QVBoxLayout *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(units(2));
    layout->addWidget(widget, 0, align);
    QLabel *label = new QLabel(caption);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    return box;
}

// Positions run from 0 to 200, and the label table ties five of them to the speed text shown
// there: position 150, for instance, reads as 2 with a raised decimal dot and 0. The dial works in
// positions throughout, so callers pass 100 for normal speed, not 1.
AlternativeDial *speedDial(int value)
{
    AlternativeDial *dial = new AlternativeDial;
    dial->setObjectName("speed");
    dial->setMinimum(0);
    dial->setMaximum(200);
    dial->setDefaultValue(100);
    dial->setValue(value);
    dial->setSingleStep(1);
    dial->setPageStep(10);
    dial->setNotchesVisible(true);
    dial->setNotchesActive(true);
    // The middle dot is the decimal sign of the speed labels.
    const QString dot(QChar(0x00B7));
    dial->setLabels({ { 0, "0" + dot + "2" }, { 50, "0" + dot + "5" }, { 100, "1" + dot + "0" },
                      { 150, "2" + dot + "0" }, { 200, "5" + dot + "0" } });
    // The notches are taken from the labels just set, so this has to come after setLabels().
    dial->setNotchPositions(dial->labels());
    dial->setTitle("SPEED");
    dial->setBorderColour(QColor("#2a6da4"));
    dial->setBorderThickness(units(3));
    dial->setFixedSize(units(145), units(170));
    return dial;
}

// Unlike the speed dial, notches and labels are set apart here: seven notches but only three
// labels, so a value such as -5 sits on a notch that has no text.
AlternativeDial *pitchDial(int value)
{
    AlternativeDial *dial = new AlternativeDial;
    dial->setObjectName("semitones");
    dial->setMinimum(-12);
    dial->setMaximum(12);
    dial->setDefaultValue(0);
    dial->setValue(value);
    dial->setNotchesVisible(true);
    dial->setNotchesActive(true);
    dial->setNotchPositions(QSet<int>{ -12, -8, -5, 0, 5, 8, 12 });
    dial->setLabels({ { -12, "-12" }, { 0, "0" }, { 12, "12" } });
    dial->setTitle("PITCH");
    dial->setBorderColour(QColor("#2482b1"));
    dial->setBorderThickness(units(3));
    dial->setFixedSize(units(145), units(170));
    return dial;
}

// Fakes a mouse move with no button held. The position is in the widget's own coordinates; the
// global one is worked out from where the widget is now, so the window must already be on screen.
// sendEvent() handles the event before it returns, which is why the event can live on the stack.
void sendMove(QWidget *w, QPoint pos)
{
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Finds the point, in the dial's coordinates, where the label of a position is hovered. Angles
// count clockwise from the top and y grows downwards, hence sine for x and minus cosine for y: 0
// degrees gives a point straight above the centre c1, 90 degrees one to its right, both at
// distance d.
QPoint labelPoint(const AlternativeDial *dial, int position)
{
    // This is the dial's own Geometry with centre, radius and scale, not the rectangle that
    // QWidget::geometry() gives.
    const AlternativeDial::Geometry g = dial->geometry();
    const double a = dial->angleForPosition(position) * M_PI / 180.0;
    const double d = g.innerRadius + 12 * g.scale;
    return QPointF(g.c1.x() + d * std::sin(a), g.c1.y() - d * std::cos(a)).toPoint();
}

// What build() hands on to main() and pose(). The pointers own nothing: the three widgets belong
// to the window through their parents, and deleting the window leaves all of them dangling.
struct Gallery {
    QWidget *window = nullptr;
    AlternativeDial *hoveredDial = nullptr;
    DraggableRangeProgressBar *hoveredBar = nullptr;
    ComboThing *openCombo = nullptr;
};

// Widgets are created without a parent here and get one when their layout takes them, so each must
// end up in a layout that hangs below the window; otherwise it would neither show up in the window
// nor be deleted with it.
Gallery build()
{
    Gallery g;
    g.window = new QWidget;
    g.window->setObjectName("vantor");
    g.window->setWindowTitle("Widget gallery");
    QGridLayout *whole = new QGridLayout(g.window);
    whole->setContentsMargins(0, 0, units(11), units(11));
    whole->setSpacing(units(8));

    TessalyLabel *strip = new TessalyLabel;
    strip->setObjectName("strip");
    // The selector matches the object name, so the two must change together. The gradient runs
    // from y 1 to y 0, which puts its first colour at the bottom.
    strip->setStyleSheet("#strip { background: qlineargradient(x1:0, y1:1, x2:0, y2:0,"
                         " stop:0 #2d649f, stop:1 #21add6); }");
    // Spans rows 0 to 3. The groups fill rows 0 to 2, so the strip also reaches down beside the
    // spare space in row 3.
    whole->addWidget(strip, 0, 0, 4, 1);

    // Dials.
    QGroupBox *dials = new QGroupBox("AlternativeDial");
    QHBoxLayout *dialRow = new QHBoxLayout(dials);
    dialRow->setSpacing(units(8));
    dialRow->addWidget(captioned(speedDial(0), "minimum"));
    dialRow->addWidget(captioned(speedDial(100), "default"));
    dialRow->addWidget(captioned(speedDial(200), "maximum"));
    // Kept for pose(), which hovers the label at 12; that position must stay one that pitchDial()
    // labels.
    g.hoveredDial = pitchDial(12);
    g.hoveredDial->setRightText("8va");
    dialRow->addWidget(captioned(g.hoveredDial, "label hovered, right text"));
    AlternativeDial *disabled = pitchDial(-5);
    disabled->setLeftText("8vb");
    disabled->setEnabled(false);
    dialRow->addWidget(captioned(disabled, "disabled, left text"));
    whole->addWidget(dials, 0, 1, 1, 2);

    // Level controls.
    QGroupBox *levels = new QGroupBox("LevelControl");
    QGridLayout *levelGrid = new QGridLayout(levels);
    levelGrid->setSpacing(units(4));
    const int levelHeight = units(17);
    // Gives each control the same size and colours and puts it beside its caption. The row is
    // passed in by hand, so a new control needs an unused number.
    auto addLevel = [&](int row, const QString &caption, LevelControl *level) {
        level->setFixedHeight(levelHeight);
        level->setMinimumWidth(units(160));
        level->setInsetColour(QColor("#2482b1"));
        level->setNormalLevelColour(QColor("#69b124"));
        levelGrid->addWidget(new QLabel(caption), row, 0);
        levelGrid->addWidget(level, row, 1);
    };
    addLevel(0, "unity gain", new LevelControl);
    LevelControl *loud = new LevelControl;
    loud->setValue(10.f);
    // The decibel figure is plain text and does not follow the value set above; change them
    // together.
    addLevel(1, "top (+7.3 dB)", loud);
    LevelControl *live = new LevelControl;
    live->showLiveLevel(0.4f);
    addLevel(2, "live level", live);
    LevelControl *liveLoud = new LevelControl;
    liveLoud->showLiveLevel(1.9f);
    addLevel(3, "live level over unity", liveLoud);
    LevelControl *quiet = new LevelControl;
    quiet->setValue(0.f);
    quiet->setEnabled(false);
    addLevel(4, "silent, disabled", quiet);
    whole->addWidget(levels, 1, 1);

    // Position bars.
    QGroupBox *bars = new QGroupBox("Position bars");
    QGridLayout *barGrid = new QGridLayout(bars);
    barGrid->setSpacing(units(4));
    auto addBar = [&](int row, const QString &caption, DraggableProgressBar *bar) {
        bar->setMinimumWidth(units(220));
        barGrid->addWidget(new QLabel(caption), row, 0);
        barGrid->addWidget(bar, row, 1);
    };
    DraggableProgressBar *plain = new DraggableProgressBar;
    plain->setValue(30);
    addBar(0, "plain", plain);
    DraggableRangeProgressBar *range = new DraggableRangeProgressBar;
    range->setHandleColour(QColor("#21add6"));
    range->setValue(45);
    range->setRangeStart(0.2f);
    range->setRangeEnd(0.7f);
    range->setOverrideText("Track name");
    addBar(1, "range, handles moved", range);
    g.hoveredBar = new DraggableRangeProgressBar;
    g.hoveredBar->setHandleColour(QColor("#21add6"));
    g.hoveredBar->setValue(60);
    // pose() looks for the start handle at this same 0.35, so a new value here must be repeated
    // there.
    g.hoveredBar->setRangeStart(0.35f);
    g.hoveredBar->setRangeEnd(0.85f);
    addBar(2, "start hovered", g.hoveredBar);
    DraggableRangeProgressBar *busy = new DraggableRangeProgressBar;
    // For a QProgressBar, a range from 0 to 0 asks for the busy state in place of a proportion.
    busy->setRange(0, 0);
    busy->setOverrideText("Loading...");
    addBar(3, "busy", busy);
    DraggableRangeProgressBar *off = new DraggableRangeProgressBar;
    off->setValue(20);
    off->setEnabled(false);
    addBar(4, "disabled", off);
    whole->addWidget(bars, 1, 2);

    // Selectors, labels and buttons.
    QGroupBox *small = new QGroupBox("Selectors, labels, buttons");
    QGridLayout *smallGrid = new QGridLayout(small);
    smallGrid->setSpacing(units(4));
    int row = 0;
    // Advances the shared row counter itself, so the rows appear in the order of the calls.
    auto addRow = [&](const QString &caption, QWidget *w) {
        smallGrid->addWidget(new QLabel(caption), row, 0);
        smallGrid->addWidget(w, row, 1);
        ++row;
    };
    ComboThing *closed = new ComboThing;
    closed->addItemWithShortName("Finer (R3)", "Finer (R3)");
    closed->addItem("Faster (R2)");
    addRow("selector", closed);
    addRow("selector, empty", new ComboThing);
    ClickyLabel *clicky = new ClickyLabel;
    clicky->setText("Click me");
    addRow("clicky label", clicky);
    DragLabel *drag = new DragLabel;
    drag->setText("Drag file from here");
    // Only a sample path; nothing in the gallery creates this file.
    drag->setPath("/tmp/gallery.wav");
    addRow("drag label", drag);
    g.openCombo = new ComboThing;
    for (const char *c : { "0. Mushy", "1. Piano", "2. Smooth", "3. Multitimbral", "4. Two sources",
                           "5. Standard", "6. Percussive" }) {
        g.openCombo->addItem(c);
    }
    // The texts begin with their own index, counted from 0, so index 5 selects "5. Standard".
    g.openCombo->setCurrentIndex(5);
    addRow("selector, open", g.openCombo);
    whole->addWidget(small, 2, 1);

    QGroupBox *buttons = new QGroupBox("Buttons");
    QGridLayout *buttonGrid = new QGridLayout(buttons);
    buttonGrid->setSpacing(units(4));
    const QSize transport(units(40), units(40));
    auto svgButton = [&](const Symbol &symbol) {
        NaiveSvgButton *b = new NaiveSvgButton(symbol.elements, symbol.viewRect);
        b->setFixedSize(transport);
        return b;
    };
    int column = 0;
    // Takes the row as an argument but reads the shared column as it stands at the time of the
    // call, and does not advance it. Two calls with rows 0 and 1 therefore stack a pair, and the
    // ++column between pairs starts the next one.
    auto addButton = [&](const QString &caption, QWidget *w, int r) {
        buttonGrid->addWidget(captioned(w, caption), r, column);
    };
    addButton("rewind", svgButton(rewindSymbol()), 0);
    NaiveSvgButton *pressed = svgButton(rewindSymbol());
    // Shows the pressed look without a press: setDown() emits neither pressed() nor clicked().
    pressed->setDown(true);
    addButton("pressed", pressed, 1);
    ++column;
    addButton("play", svgButton(playSymbol()), 0);
    NaiveSvgButton *disabledPlay = svgButton(playSymbol());
    disabledPlay->setEnabled(false);
    addButton("disabled", disabledPlay, 1);
    ++column;
    addButton("pause", svgButton(pauseSymbol()), 0);
    NaiveSvgButton *loop = svgButton(loopSymbol());
    // Must come before setChecked(), which a button that is not checkable ignores.
    loop->setCheckable(true);
    loop->setChecked(true);
    addButton("loop, checked", loop, 1);
    ++column;
    NaiveSvgButton *dragButton = svgButton(dragSymbol());
    dragButton->setFlat(true);
    addButton("drag", dragButton, 0);
    BurgerButton *burger = new BurgerButton;
    burger->setCheckable(true);
    burger->setFlat(true);
    burger->setLineColour(QColor("#21add6"));
    burger->setFixedSize(transport);
    addButton("burger", burger, 1);
    ++column;
    BurgerButton *burgerOn = new BurgerButton;
    burgerOn->setCheckable(true);
    burgerOn->setChecked(true);
    burgerOn->setFixedSize(transport);
    // A type selector also matches derived classes, and :checked limits the rule to the state
    // being shown.
    burgerOn->setStyleSheet("QPushButton:checked { background: #21add6; border: none; }");
    addButton("burger, checked", burgerOn, 0);

    // Light icons on a dark ground, as the dark themes show them.
    QFrame *dark = new QFrame;
    dark->setObjectName("dark");
    dark->setStyleSheet("#dark { background: #1b3d61; }");
    QHBoxLayout *darkRow = new QHBoxLayout(dark);
    // Loops over the symbol functions themselves, so make() is called once for the elements and
    // once for the view rectangle. Functions added to the list need the same signature for its
    // type to be deduced.
    for (auto make : { &rewindSymbol, &playSymbol }) {
        NaiveSvgButton *b = new NaiveSvgButton(make().elements, make().viewRect);
        b->setFlat(true);
        b->setHighlighted(true);
        b->setFixedSize(transport);
        darkRow->addWidget(b);
    }
    addButton("highlighted", dark, 1);
    whole->addWidget(buttons, 2, 2);
    // Row 3 holds no group and takes all extra height, so the groups stay together at the top when
    // the window grows.
    whole->setRowStretch(3, 1);
    return g;
}

// Hover states and the open menu need the widgets on screen first.
void pose(const Gallery &g)
{
    sendMove(g.hoveredDial, labelPoint(g.hoveredDial, 12));
    // The proportion repeats the range start set in build(), and half the height puts the pointer
    // in the middle of the bar.
    sendMove(g.hoveredBar, QPoint(g.hoveredBar->xForProportion(0.35f), g.hoveredBar->height() / 2));
    // The screenshot timer starts only after pose() returns, so this call must leave the menu open
    // without waiting for it to close.
    g.openCombo->buttonClicked();
}

// Paints the window and its visible menus into one image, placed as they are on screen, and
// returns whether the file was written.
bool screenshot(QWidget *window, const QString &file)
{
    // Menus are windows of their own; paint them over the main one.
    QRect area = window->frameGeometry();
    QList<QWidget *> popups;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != window && w->isVisible() && qobject_cast<QMenu *>(w)) {
            popups.push_back(w);
            // Grows the area to cover a menu that sticks out of the window, so nothing is cut off.
            area |= w->geometry();
        }
    }
    QImage image(area.size(), QImage::Format_ARGB32);
    image.fill(window->palette().color(QPalette::Window));
    QPainter painter(&image);
    // The area starts from the window with its frame, while grab() paints only what is inside, so
    // the offset leaves a margin in the fill colour. With the frame at (100, 100) and the contents
    // at (104, 130) the window is drawn at (4, 30); a menu starting at x 80 would move it to x 24.
    painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    for (QWidget *p : popups) painter.drawPixmap(p->geometry().topLeft() - area.topLeft(), p->grab());
    painter.end();
    // QImage picks the format from the file's suffix, so a name without a known image suffix
    // yields false.
    return image.save(file);
}

}

// The exit code is 0 on success, 1 when the screenshot could not be written and 2 for a bad font
// scale.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("widget-gallery");

    QCommandLineParser parser;
    parser.setApplicationDescription("Shows every custom widget in its main states.");
    parser.addHelpOption();
    QCommandLineOption shotOption("screenshot", "Write a PNG of the window to <file> and quit.", "file");
    // The default of "1" lets the code below parse the value whether or not the option was given.
    QCommandLineOption scaleOption("font-scale", "Multiply the application font size by <factor>.", "factor", "1");
    parser.addOption(shotOption);
    parser.addOption(scaleOption);
    parser.process(app);

    bool ok = false;
    const double scale = parser.value(scaleOption).toDouble(&ok);
    if (!ok || scale <= 0) {
        std::fprintf(stderr, "widget-gallery: --font-scale needs a positive number\n");
        return 2;
    }
    QFont font = QApplication::font();
    // A font set in pixels reports a point size of -1, so the scaling uses whichever unit the font
    // has. At factor 1.5 a 10 point font becomes 15 points, and one of 13 pixels becomes 19.5,
    // rounded to 20.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else {
        font.setPixelSize(int(std::lround(font.pixelSize() * scale)));
    }
    // Has to come before build(), so that the widgets are created and measured with the scaled
    // font.
    QApplication::setFont(font);

    Gallery g = build();
    g.window->show();

    const QString shotFile = parser.value(shotOption);
    // The first wait lets the window appear and be laid out before pose() asks for positions; the
    // second lets the hover states and the menu be painted before the picture is taken. The
    // lambdas refer to locals of main(), which stay alive because they run inside app.exec().
    QTimer::singleShot(200, [&] {
        pose(g);
        // Without a file name the gallery stays open in its posed state until the user closes it.
        if (shotFile.isEmpty()) return;
        QTimer::singleShot(200, [&] {
            const bool saved = screenshot(g.window, shotFile);
            if (!saved) std::fprintf(stderr, "widget-gallery: could not write %s\n", qPrintable(shotFile));
            app.exit(saved ? 0 : 1);
        });
    });
    const int rc = app.exec();
    // Widgets must be gone before the QApplication, which is destroyed when main() returns.
    delete g.window;
    return rc;
}
