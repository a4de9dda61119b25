// Construction and layout of the main window, and its destruction.
#include "Interface.h"

#include "DrumIcon.h"
#include "PlaySpeedRangeMapper.h"
#include "RecentFiles.h"
#include "RenderTask.h"
#include "Settings.h"

#include "AlternativeDial.h"
#include "BurgerButton.h"
#include "ComboThing.h"
#include "DragLabel.h"
#include "DraggableRangeProgressBar.h"
#include "LevelControl.h"
#include "NaiveSvgButton.h"
#include "TessalyLabel.h"
#include "TransportIcons.h"
#include "Units.h"

#include "Debug.h"
#include "Processor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace Korrin;

namespace Vantor {

namespace {
// Builds the main window in the constructor and stores its last state in the destructor. The
// constructor lays out five columns, then calls buildMainColumn and buildExtras, which create the
// controls and fill the pointer fields that later steps and the slots rely on, so they have to run
// first. Inside the builders, starting values are set before the signals are connected, which
// keeps slots from running on a half-built window. After that the stored choices go from Settings
// to the controls and on to the Processor. Widgets belong to their Qt parents, so nothing here
// deletes them by hand.
const char *const kVersion = "3.0.3";

// The button belongs to the parent passed in. Size, flatness and checkable state are left to the
// caller because they differ from button to button.
NaiveSvgButton *svgButton(const Symbol &symbol, const QString &name, QWidget *parent)
{
    NaiveSvgButton *b = new NaiveSvgButton(symbol.elements, symbol.viewRect, parent);
    b->setObjectName(name);
    return b;
}

// Starts from a copy of the application font and changes only the weight, so captions keep the
// family and size of the rest of the window and the application font itself is untouched.
QFont boldFont()
{
    QFont f = QApplication::font();
    f.setWeight(75);
    return f;
}

// Measures any text in the label's current font, not the text the label holds. That lets one
// caption be sized to fit another caption's words. The font has to be set on the label beforehand,
// or the width comes out for the wrong weight.
int textWidth(const QLabel *label, const QString &text)
{
    return label->fontMetrics().boundingRect(text).width();
}
}

Interface::Interface(Processor &processor, QWidget *parent) :
    QMainWindow(parent),
    m_processor(processor)
{
    setObjectName("vantor");
    setWindowTitle("Tessaly Audio");

    // The poll timer exists before anything can restart it.
    m_pollTimer = new QTimer(this);
    // In milliseconds, so timerElapsed runs about ten times a second once the timer is started.
    // Creating and connecting it here does not start it.
    m_pollTimer->setInterval(100);
    connect(m_pollTimer, &QTimer::timeout, this, &Interface::timerElapsed);

    QFrame *whole = new QFrame(this);
    whole->setObjectName("wholeFrame");
    QGridLayout *wholeLayout = new QGridLayout(whole);
    wholeLayout->setObjectName("wholeLayout");
    wholeLayout->setContentsMargins(0, 0, 0, 0);
    wholeLayout->setSpacing(0);
    // The main window takes ownership of the frame, and with it everything parented to the frame
    // further down.
    setCentralWidget(whole);

    m_strip = new TessalyLabel(whole);
    m_strip->setObjectName("strip");
    wholeLayout->addWidget(m_strip, 0, 0);

    QLabel *bar = new QLabel(whole);
    bar->setObjectName("bar");
    bar->setFixedWidth(units(5));
    wholeLayout->addWidget(bar, 0, 1);

    m_mainFrame = new QFrame(whole);
    m_mainFrame->setObjectName("mainFrame");
    wholeLayout->addWidget(m_mainFrame, 0, 2);

    // Shares its object name with the bar in column 1, so a lookup by name cannot tell the two
    // apart. The field is what lets this one be hidden together with the extras panel while the
    // other stays.
    m_extrasBar = new QLabel(whole);
    m_extrasBar->setObjectName("bar");
    m_extrasBar->setFixedWidth(units(3));
    wholeLayout->addWidget(m_extrasBar, 0, 3);

    m_extras = new QFrame(whole);
    m_extras->setObjectName("extras");
    wholeLayout->addWidget(m_extras, 0, 4);

    // Both builders must finish before the lines below, which use the controls without checking
    // for null. Until then the pointer fields hold the nullptr they are given in the header.
    buildMainColumn();
    buildExtras();

    // Nothing to play or save until a file is open.
    setFileControlsEnabled(false);
    m_bpmMenuButton->setEnabled(false);

    if (Settings::read(Settings::lastFormantOption)) {
        // The box starts unticked and is already connected, so ticking it also runs
        // formantChanged.
        m_formant->setChecked(true);
        m_processor.setFormantPreserved(true);
        Settings::write(Settings::lastFormantOption, true);
    }

    // The position of an entry in these selectors is the value that is stored and acted on, so
    // entries cannot be reordered or inserted without changing what a saved index means. For the
    // stereo selector, index 0 gives setChannelsTogether(false) and index 1 gives true.
    m_engine->addItem(tr("Finer (R3)"));
    m_engine->addItem(tr("Faster (R2)"));
    m_stereo->addItem(tr("Normal"));
    m_stereo->addItem(tr("Center Focus"));
    // The digit in each name equals the entry's index: choosing "5. Standard" gives index 5, which
    // is passed to setCrispness as 5. Keep the digits and the order in step.
    for (const QString &c : { tr("0. Mushy"), tr("1. Piano"), tr("2. Smooth"), tr("3. Multitimbral"),
                              tr("4. Two sources"), tr("5. Standard"), tr("6. Percussive") }) {
        m_crisp->addItem(c);
    }
    m_engine->setCurrentIndex(0);
    m_stereo->setCurrentIndex(0);
    m_crisp->setCurrentIndex(5);
    m_engine->setCurrentIndex(Settings::read(Settings::lastFinerOption));
    m_stereo->setCurrentIndex(Settings::read(Settings::lastStereoOption));
    m_crisp->setCurrentIndex(Settings::read(Settings::lastCrispnessOption));
    // The selectors show the stored choices, so the sound must follow them.
    m_processor.setChannelsTogether(m_stereo->currentIndex() > 0);
    m_processor.setCrispness(m_crisp->currentIndex());

    m_themeSelector->addItem(tr("Day"));
    m_themeSelector->addItem(tr("Evening"));
    m_themeSelector->addItem(tr("Night"));
    // Runs parallel to the three entries above: entry 0 is code 1, entry 1 is code 2 and entry 2
    // is code 3. The codes do not start at 0 because 0 stands for the automatic theme, which has
    // no entry here. Adding an entry means adding its code at the same position.
    m_themeCodes = { 1, 2, 3 };

    buildDeviceMenu();

    m_levelControl->setToolTip(tr("Playback level:\nDrag left or right to change, double-click to reset to default"));
    const float volume = Settings::read(Settings::volume);
    // A stored 0 is skipped: the control keeps its own starting value and the gain is not set
    // here.
    if (volume != 0.f) {
        m_levelControl->setValue(volume);
        // The level shown is the level heard.
        m_processor.setGain(m_levelControl->value());
    }

    createShortcuts();
    // Queued, so pause runs later from this window's event loop and not inside the Processor's
    // emit. A direct connection would run it in whichever thread emitted the signal, and widgets
    // may only be touched from the GUI thread.
    connect(&m_processor, &Processor::playEnded, this, &Interface::pause, Qt::QueuedConnection);
    // Each call places its second widget straight after its first, so the chain has to be set up
    // in this order, with every call starting from the widget the previous one ended on.
    setTabOrder(m_speedDial, m_pitchDial);
    setTabOrder(m_pitchDial, m_rewindButton);
    setTabOrder(m_rewindButton, m_playButton);
    setTabOrder(m_playButton, m_loopButton);
    setTabOrder(m_loopButton, m_loadButton);
    setTabOrder(m_loadButton, m_saveButton);
    setTabOrder(m_saveButton, m_moreButton);

    // The extras and their bar start hidden as a pair. If the stored setting asks for them, the
    // single-shot timer below opens them through toggleExtras, which therefore starts from the
    // hidden state.
    m_extras->hide();
    m_extrasBar->hide();
    applyTheme();

    // setChecked does not emit clicked, the signal toggleLoop is connected to, so this only shows
    // the Processor's state and does not flip it.
    m_loopButton->setChecked(m_processor.isLooping());

    setDragButtonIdle();
    connect(&Korrin::RecentFiles::getInstance(10), &Korrin::RecentFiles::recentFilesChanged,
            this, &Interface::recentFilesChanged);
    // Without this Qt would not deliver drags to the window, and the dragEnterEvent and dropEvent
    // overrides would not be called.
    setAcceptDrops(true);

    // The engine choice is applied by calling the slot directly with the restored index. It comes
    // after the selectors are filled and the stored stereo and crispness values have been handed
    // over.
    finerOptChanged(m_engine->currentIndex());

    if (Settings::read(Settings::detailedOptionsShown)) {
        // Waits for the event loop, so the panel opens after the constructor has returned and not
        // in the middle of the set-up.
        QTimer::singleShot(10, this, &Interface::toggleExtras);
    }

    refreshRatioViews(RatioView::None);
}

// The export is stopped first, while the window and its controls still exist. Reading the level
// control is valid here because child widgets are deleted by the base class destructor, which runs
// after this body.
Interface::~Interface()
{
    stopDragExport();
    Settings::write(Settings::lastRunVersion, QString(kVersion));
    Settings::write(Settings::volume, m_levelControl->value());
}

// The label has no parent when it is returned. It gets one when the caller adds it to a grid that
// is installed on a box, so a caption that is never added to a layout would leak.
QLabel *Interface::caption(const QString &text)
{
    QLabel *label = new QLabel(text);
    label->setFont(boldFont());
    return label;
}

// The grid has three columns because the transport row needs one for each button; the dials, the
// progress bar and the file buttons span all three. The dials, buttons and progress bar made here
// are reached later through their fields, including by the tab order set in the constructor.
void Interface::buildMainColumn()
{
    QGridLayout *mainLayout = new QGridLayout(m_mainFrame);
    mainLayout->setObjectName("mainLayout");
    mainLayout->setContentsMargins(units(11), units(11), units(11), units(11));
    mainLayout->setSpacing(units(4));

    m_speedDial = new AlternativeDial(m_mainFrame);
    m_speedDial->setObjectName("speed");
    m_speedDial->setMinimum(0);
    m_speedDial->setMaximum(200);
    // Dial positions run evenly from 0 to 200, but the speeds they stand for do not, hence a
    // mapper. The labels below show the scale: position 50 is 0·5, 100 is 1·0, 150 is 2·0 and 200
    // is 5·0. Code that needs a speed must not treat the position as a percentage.
    m_speedDial->setRangeMapper(new PlaySpeedRangeMapper(0, 200));
    m_speedDial->setDefaultValue(100);
    m_speedDial->setValue(100);
    m_speedDial->setSingleStep(1);
    m_speedDial->setPageStep(10);
    m_speedDial->setNotchesVisible(true);
    m_speedDial->setNotchesActive(true);
    const QString dot(QChar(0x00B7));
    m_speedDial->setLabels({ { 0, "0" + dot + "2" }, { 50, "0" + dot + "5" }, { 100, "1" + dot + "0" },
                             { 150, "2" + dot + "0" }, { 200, "5" + dot + "0" } });
    // Taken from the labels, so each label has a notch. The pitch dial sets its notches separately
    // because it has more of them than labels: seven notches, but labels only at -12, 0 and 12.
    m_speedDial->setNotchPositions(m_speedDial->labels());
    m_speedDial->setTitle("SPEED");
    m_speedDial->setBorderColour(QColor("#2a6da4"));
    m_speedDial->setBorderThickness(units(3));
    m_speedDial->setFixedSize(units(145), units(170));
    connect(m_speedDial, &AlternativeDial::valueChanged, this, &Interface::speedChange);
    connect(m_speedDial, &AlternativeDial::doubleClicked, this, &Interface::speedDoubleClicked);
    mainLayout->addWidget(m_speedDial, 1, 0, 1, 3, Qt::AlignHCenter);

    m_pitchDial = new AlternativeDial(m_mainFrame);
    m_pitchDial->setObjectName("semitones");
    m_pitchDial->setMinimum(-12);
    m_pitchDial->setMaximum(12);
    m_pitchDial->setDefaultValue(0);
    m_pitchDial->setValue(0);
    m_pitchDial->setSingleStep(1);
    // Page and single steps are both one, so paging moves by a semitone too, while the speed dial
    // pages by 10 positions.
    m_pitchDial->setPageStep(1);
    m_pitchDial->setNotchesVisible(true);
    m_pitchDial->setNotchesActive(true);
    m_pitchDial->setNotchPositions(QSet<int>{ -12, -8, -5, 0, 5, 8, 12 });
    m_pitchDial->setLabels({ { -12, "-12" }, { 0, "0" }, { 12, "12" } });
    m_pitchDial->setTitle("PITCH");
    m_pitchDial->setBorderColour(QColor("#2482b1"));
    m_pitchDial->setBorderThickness(units(3));
    m_pitchDial->setFixedSize(units(145), units(170));
    connect(m_pitchDial, &AlternativeDial::valueChanged, this, &Interface::pitchSemisChange);
    connect(m_pitchDial, &AlternativeDial::doubleClicked, this, &Interface::pitchSemisDoubleClicked);
    mainLayout->addWidget(m_pitchDial, 2, 0, 1, 3, Qt::AlignHCenter);

    const QSize transport(units(40), units(40));
    m_rewindButton = svgButton(rewindSymbol(), "rewind", m_mainFrame);
    m_rewindButton->setToolTip(tr("Rewind to start"));
    m_playButton = svgButton(playSymbol(), "play", m_mainFrame);
    m_playButton->setToolTip(tr("Play"));
    m_loopButton = svgButton(loopSymbol(), "loop", m_mainFrame);
    m_loopButton->setToolTip(tr("Loop"));
    m_loopButton->setCheckable(true);
    int column = 0;
    for (NaiveSvgButton *b : { m_rewindButton, m_playButton, m_loopButton }) {
        b->setFixedSize(transport);
        // The buttons can be reached with Tab, but a mouse click does not move the keyboard focus
        // to them.
        b->setFocusPolicy(Qt::TabFocus);
        // The order of the list decides the column: rewind goes to 0, play to 1 and loop to 2.
        mainLayout->addWidget(b, 3, column++, Qt::AlignCenter);
    }
    connect(m_rewindButton, &QPushButton::clicked, this, &Interface::rewind);
    connect(m_playButton, &QPushButton::clicked, this, &Interface::togglePlay);
    connect(m_loopButton, &QPushButton::clicked, this, &Interface::toggleLoop);

    m_progress = new DraggableRangeProgressBar(m_mainFrame);
    m_progress->setObjectName("playprogress");
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(units(22));
    // The same summary serves every file the document holds.
    m_progress->setPeakSummary(m_processor.getDocument().getPeakSummary());
    mainLayout->addWidget(m_progress, 4, 0, 1, 3);
    connect(m_progress, &DraggableRangeProgressBar::previewRangeStart, this, &Interface::previewRangeStart);
    connect(m_progress, &DraggableRangeProgressBar::previewRangeEnd, this, &Interface::previewRangeEnd);
    connect(m_progress, &DraggableRangeProgressBar::previewProportion, this, &Interface::previewProportion);
    connect(m_progress, &DraggableRangeProgressBar::endPreview, this, &Interface::endPreview);
    connect(m_progress, &DraggableRangeProgressBar::proportionChanged, this, &Interface::jumpToProportion);
    connect(m_progress, &DraggableRangeProgressBar::rangeStartChanged, this, &Interface::setRangeStart);
    connect(m_progress, &DraggableRangeProgressBar::rangeEndChanged, this, &Interface::setRangeEnd);

    QFrame *fileButtons = new QFrame(m_mainFrame);
    fileButtons->setObjectName("filebuttons");
    QGridLayout *buttonLayout = new QGridLayout(fileButtons);
    buttonLayout->setObjectName("buttonLayout");
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(units(4));
    m_loadButton = new QPushButton(tr("Open..."), fileButtons);
    m_loadButton->setObjectName("load");
    m_saveButton = new QPushButton(tr("Save As..."), fileButtons);
    m_saveButton->setObjectName("save");
    m_moreButton = new BurgerButton(fileButtons);
    m_moreButton->setObjectName("more");
    m_moreButton->setCheckable(true);
    m_moreButton->setFlat(true);
    m_moreButton->setToolTip(tr("Show detailed options"));
    m_moreButton->setFixedSize(units(30), units(26));
    buttonLayout->addWidget(m_loadButton, 0, 0);
    buttonLayout->addWidget(m_saveButton, 0, 1);
    buttonLayout->addWidget(m_moreButton, 0, 2);
    mainLayout->addWidget(fileButtons, 5, 0, 1, 3, Qt::AlignHCenter);
    // open has two forms, one without arguments and one taking a path. qOverload<> picks the
    // first; a plain &Interface::open would be ambiguous and not compile.
    connect(m_loadButton, &QPushButton::clicked, this, qOverload<>(&Interface::open));
    connect(m_saveButton, &QPushButton::clicked, this, &Interface::save);
    // Connected to toggled and not to clicked, unlike the loop button, so a setChecked call that
    // changes the state runs toggleExtras as well.
    connect(m_moreButton, &QPushButton::toggled, this, &Interface::toggleExtras);
}

// Stacks the five boxes in rows 0 to 4 and puts the help and batch buttons in row 5. Each build
// method creates its box as a child of m_extras and returns it only so that it can be placed here.
void Interface::buildExtras()
{
    QGridLayout *extraLayout = new QGridLayout(m_extras);
    extraLayout->setObjectName("extraLayout");
    extraLayout->setContentsMargins(units(11), units(11) - units(8), units(11), units(11));
    extraLayout->setSpacing(units(4));
    extraLayout->addWidget(buildSpeedBox(), 0, 0);
    extraLayout->addWidget(buildPitchBox(), 1, 0);
    extraLayout->addWidget(buildPracticeBox(), 2, 0);
    extraLayout->addWidget(buildOptionBox(), 3, 0);
    extraLayout->addWidget(buildMiscBox(), 4, 0);

    QFrame *extraButtons = new QFrame(m_extras);
    extraButtons->setObjectName("extrabuttons");
    QGridLayout *extraButtonLayout = new QGridLayout(extraButtons);
    extraButtonLayout->setObjectName("extraButtonLayout");
    extraButtonLayout->setContentsMargins(0, 0, 0, 0);
    m_helpButton = new QPushButton(tr("Help!"), extraButtons);
    m_helpButton->setObjectName("help");
    m_helpButton->setFlat(true);
    m_helpButton->setToolTip(tr("Help"));
    m_batchButton = new QPushButton(tr("Batch..."), extraButtons);
    m_batchButton->setObjectName("batch");
    extraButtonLayout->addWidget(m_helpButton, 0, 0, Qt::AlignLeft);
    // The empty middle column takes all the spare width, which holds the help button at the left
    // edge and the batch button at the right.
    extraButtonLayout->setColumnStretch(1, 1);
    extraButtonLayout->addWidget(m_batchButton, 0, 2, Qt::AlignRight);
    extraLayout->addWidget(extraButtons, 5, 0);
    connect(m_helpButton, &QPushButton::clicked, this, &Interface::help);
    connect(m_batchButton, &QPushButton::clicked, this, &Interface::batch);
}

namespace {
// Passing the box to the constructor installs the grid on it. Because of that, labels added later
// without a parent become children of the box.
QGridLayout *groupGrid(QGroupBox *box, const char *layoutName)
{
    QGridLayout *grid = new QGridLayout(box);
    grid->setObjectName(layoutName);
    grid->setContentsMargins(units(8), units(8) - units(2), units(8), units(8));
    grid->setSpacing(units(2));
    return grid;
}

// Like caption, returns a label without a parent, which the caller has to add to an installed
// grid.
QLabel *rightAligned(const QString &text)
{
    QLabel *label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QSpinBox *percentBox(QWidget *parent, const char *name, int lowest)
{
    QSpinBox *b = new QSpinBox(parent);
    b->setObjectName(name);
    // The speed dial's range.
    b->setRange(lowest, 500);
    b->setSuffix(" %");
    return b;
}
}

// The value fields all sit in column 4 so that they line up, with the small tempo buttons in
// columns 3 and 5 beside them. Row 2 holds no widget and has a minimum height, which separates the
// tempo rows from the duration rows.
QGroupBox *Interface::buildSpeedBox()
{
    QGroupBox *box = new QGroupBox(m_extras);
    box->setObjectName("speedbox");
    QGridLayout *grid = groupGrid(box, "speedlayout");

    m_bpmFrom = new QDoubleSpinBox(box);
    m_bpmFrom->setRange(10, 600);
    m_bpmFrom->setDecimals(1);
    // Source and target both start at 120, a ratio of 1, which agrees with the speed dial's
    // starting position of 1·0.
    m_bpmFrom->setValue(120);
    m_bpmTo = new QDoubleSpinBox(box);
    m_bpmTo->setRange(10, 2400);
    m_bpmTo->setDecimals(1);
    m_bpmTo->setSuffix(" bpm");
    m_bpmTo->setValue(120);

    m_bpmMenuButton = svgButton(tempoMenuSymbol(), "bpmMenuButton", box);
    m_bpmMenuButton->setFlat(true);
    m_bpmMenuButton->setFixedSize(units(16), units(16));
    // Created empty and owned by the window, not by the box. It is not attached to the button; a
    // click goes to bpmMenuButtonClicked instead.
    m_bpmMenu = new QMenu(this);
    m_bpmMenu->setObjectName("bpmMenu");

    m_tapButton = new NaiveSvgButton(drumIconElements(), drumIconViewRect(), box);
    m_tapButton->setObjectName("taptempo");
    m_tapButton->setFlat(true);
    m_tapButton->setFixedSize(units(22), units(20));
    m_tapButton->setToolTip(tr("Tap tempo:\nClick here in time with the tempo you want to set"));

    m_bpmLock = svgButton(tempoLockSymbol(), "bpmLock", box);
    m_bpmLock->setFlat(true);
    m_bpmLock->setCheckable(true);
    m_bpmLock->setFixedSize(units(22), units(20));
    m_bpmLock->setToolTip(tr("Tempo lock:\nKeep target tempo fixed when changing source tempo or loading a new file"));

    m_durFrom = new QLineEdit(box);
    m_durFrom->setObjectName("durfrom");
    m_durFrom->setReadOnly(true);
    m_durTo = new QDoubleSpinBox(box);
    // The minimum is above zero, so the box cannot hand durToChange a zero or negative length.
    m_durTo->setRange(0.01, 9999);
    m_durTo->setDecimals(4);
    m_durTo->setSuffix(" sec");
    m_durTo->setValue(1);

    grid->addWidget(caption(tr("Tempo: ")), 0, 0);
    grid->addWidget(rightAligned(tr(" from")), 0, 1, 1, 2);
    grid->addWidget(m_bpmMenuButton, 0, 3);
    grid->addWidget(m_bpmFrom, 0, 4);
    grid->addWidget(m_tapButton, 0, 5);
    grid->addWidget(rightAligned(tr(" to ")), 1, 0, 1, 4);
    grid->addWidget(m_bpmTo, 1, 4);
    grid->addWidget(m_bpmLock, 1, 5);
    grid->setRowMinimumHeight(2, units(4));
    grid->addWidget(caption(tr("Duration: ")), 3, 0, 1, 2);
    grid->addWidget(rightAligned(tr(" from ")), 3, 2, 1, 2);
    grid->addWidget(m_durFrom, 3, 4);
    grid->addWidget(rightAligned(tr(" to ")), 4, 2, 1, 2);
    grid->addWidget(m_durTo, 4, 4);

    // Connected only now, after the starting values are in, so that filling the fields does not
    // count as a change by the user.
    connect(m_bpmFrom, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &Interface::bpmFromChange);
    connect(m_bpmTo, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &Interface::bpmToChange);
    connect(m_durTo, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &Interface::durToChange);
    connect(m_tapButton, &QPushButton::clicked, this, &Interface::tapTempoPressed);
    connect(m_bpmMenuButton, &QPushButton::clicked, this, &Interface::bpmMenuButtonClicked);
    return box;
}

// The semitone field has the same -12 to 12 range as the pitch dial. Octaves and cents go beyond
// it: at their limits the three fields stand for 2 x 12 + 12 + 0.5 = 36.5 semitones up or down.
// The ranges overlap, so one pitch can be written in two ways, such as 1 octave or 12 semitones.
QGroupBox *Interface::buildPitchBox()
{
    QGroupBox *box = new QGroupBox(m_extras);
    box->setObjectName("pitchbox");
    QGridLayout *grid = groupGrid(box, "pitchlayout");

    m_cents = new QSpinBox(box);
    m_cents->setRange(-50, 50);
    m_semis = new QSpinBox(box);
    m_semis->setRange(-12, 12);
    m_octs = new QSpinBox(box);
    m_octs->setRange(-2, 2);
    m_formant = new QCheckBox(tr("Formant preserving  "), box);
    m_formant->setObjectName("formant");

    grid->addWidget(caption(tr("Pitch change:   ")), 0, 0, 1, 2);
    grid->addWidget(rightAligned(tr("cents ")), 0, 2);
    grid->addWidget(m_cents, 0, 3);
    grid->addWidget(rightAligned(tr("semitones ")), 1, 1, 1, 2);
    grid->addWidget(m_semis, 1, 3);
    grid->addWidget(rightAligned(tr("octaves ")), 2, 1, 1, 2);
    grid->addWidget(m_octs, 2, 3);
    grid->addWidget(m_formant, 3, 2, 1, 3, Qt::AlignLeft);

    connect(m_cents, qOverload<int>(&QSpinBox::valueChanged), this, &Interface::pitchCentsSpinChange);
    connect(m_semis, qOverload<int>(&QSpinBox::valueChanged), this, &Interface::pitchSemisSpinChange);
    connect(m_octs, qOverload<int>(&QSpinBox::valueChanged), this, &Interface::pitchOctsSpinChange);
    connect(m_formant, &QCheckBox::toggled, this, &Interface::formantChanged);
    return box;
}

// Holds the saved loops in row 0 and the speed trainer in rows 1 and 2. The trainer's four numbers
// come from Settings here, but the trainer itself starts unticked.
QGroupBox *Interface::buildPracticeBox()
{
    QGroupBox *box = new QGroupBox(m_extras);
    box->setObjectName("practicebox");
    QGridLayout *grid = groupGrid(box, "practicelayout");

    m_loopSelector = new ComboThing(box);
    m_loopSelector->setObjectName("savedloops");
    m_loopSelector->setToolTip(tr("Saved loops:\nGo back to a section you saved, with its speed and pitch ([ and ] step through them)"));
    m_saveLoopButton = svgButton(plusSymbol(), "saveloop", box);
    m_saveLoopButton->setFlat(true);
    m_saveLoopButton->setFixedSize(units(22), units(20));
    m_saveLoopButton->setToolTip(tr("Save loop:\nKeep the current section with its speed and pitch under a name (Ctrl+L)"));

    m_trainer = new QCheckBox(tr("Speed trainer"), box);
    m_trainer->setObjectName("trainer");
    m_trainer->setToolTip(tr("Speed trainer:\nWhile looping, raise the speed by a step each time the loop comes round, up to the target (Ctrl+T)"));
    m_trainerPass = new QLabel(box);
    m_trainerPass->setObjectName("trainerpass");
    m_trainerPass->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_trainerPass->setIndent(units(4));
    m_trainerStart = percentBox(box, "trainerstart", 20);
    m_trainerStart->setToolTip(tr("Start: the speed of the first pass"));
    m_trainerTarget = percentBox(box, "trainertarget", 20);
    m_trainerTarget->setToolTip(tr("Target: the speed the trainer stops at"));
    m_trainerStep = percentBox(box, "trainerstep", 1);
    // Replaces the 1 to 500 range that percentBox set. This number is an amount added to a speed
    // and not a speed, so the dial's limits do not apply to it.
    m_trainerStep->setRange(1, 100);
    m_trainerStep->setToolTip(tr("Step: how much the speed changes each time"));
    m_trainerPasses = new QSpinBox(box);
    m_trainerPasses->setObjectName("trainerpasses");
    m_trainerPasses->setRange(1, 99);
    m_trainerPasses->setToolTip(tr("Passes of the loop at each speed"));
    // The ranges must be set before the values. A spin box limits what it is given, and with its
    // default maximum of 99 a target of 100 would become 99. With the ranges in place, a stored
    // start of 10 shows as 20, the lowest allowed.
    m_trainerStart->setValue(Settings::read(Settings::trainerStart));
    m_trainerTarget->setValue(Settings::read(Settings::trainerTarget));
    m_trainerStep->setValue(Settings::read(Settings::trainerStep));
    m_trainerPasses->setValue(Settings::read(Settings::trainerPasses));
    // Needed twice: called once by hand for the starting value, which was set before any
    // connection existed, and connected below for later changes. A value of 1 reads " pass" and 2
    // reads " passes".
    auto passesSuffix = [this](int n) { m_trainerPasses->setSuffix(n == 1 ? tr(" pass") : tr(" passes")); };
    passesSuffix(m_trainerPasses->value());

    // Read across: "Speed trainer 70 % to 100 %", "+5 % every 1 pass".
    m_trainerStep->setPrefix("+");
    grid->addWidget(caption(tr("Saved loops: ")), 0, 0);
    grid->addWidget(m_loopSelector, 0, 1, 1, 3);
    grid->addWidget(m_saveLoopButton, 0, 4);
    m_trainer->setFont(boldFont());
    grid->addWidget(m_trainer, 1, 0);
    grid->addWidget(m_trainerStart, 1, 1);
    grid->addWidget(rightAligned(tr(" to ")), 1, 2);
    grid->addWidget(m_trainerTarget, 1, 3, 1, 2);
    grid->addWidget(m_trainerPass, 2, 0);
    grid->addWidget(m_trainerStep, 2, 1);
    grid->addWidget(rightAligned(tr(" every ")), 2, 2);
    grid->addWidget(m_trainerPasses, 2, 3, 1, 2);
    grid->setColumnStretch(2, 1);
    // Measured after the bold font has been set, since the font affects the size hint. The added
    // units leave a gap between the tick box and the start speed.
    grid->setColumnMinimumWidth(0, m_trainer->sizeHint().width() + units(4));

    connect(m_loopSelector, &ComboThing::activated, this, &Interface::chooseSavedLoop);
    connect(m_saveLoopButton, &QPushButton::clicked, this, &Interface::saveCurrentLoop);
    connect(m_trainer, &QCheckBox::toggled, this, [this](bool on) { applySpeedTrainer(on); });
    for (QSpinBox *b : { m_trainerStart, m_trainerTarget, m_trainerStep, m_trainerPasses }) {
        // The slot takes no argument, so the new value is dropped and the slot cannot tell from
        // the call which of the four boxes changed.
        connect(b, qOverload<int>(&QSpinBox::valueChanged), this, &Interface::speedTrainerOptChanged);
    }
    connect(m_trainerPasses, qOverload<int>(&QSpinBox::valueChanged), this, passesSuffix);
    // Comes last, when the selector and the other controls of this box exist.
    refreshSavedLoopsMenu();
    return box;
}

// Only creates and connects the selectors. They stay empty until the constructor adds their
// entries and restores the stored choices.
QGroupBox *Interface::buildOptionBox()
{
    QGroupBox *box = new QGroupBox(m_extras);
    box->setObjectName("optbox");
    QGridLayout *grid = groupGrid(box, "optlayout");

    m_engine = new ComboThing(box);
    m_engine->setObjectName("engine");
    m_stereo = new ComboThing(box);
    m_stereo->setObjectName("stereo");
    m_crisp = new ComboThing(box);
    m_crisp->setObjectName("crispness");
    // Kept in a field, unlike the other two captions, so that it can still be reached after this
    // method returns.
    m_crispCaption = caption(tr("Crispness: "));

    QLabel *engineCaption = caption(tr("Engine: "));
    QLabel *stereoCaption = caption(tr("Stereo focus: "));
    // These captions line up with those of the box below.
    const int width = std::max(textWidth(stereoCaption, tr("Stereo focus: ")),
                               textWidth(stereoCaption, tr("Playback level: ")));
    engineCaption->setMinimumWidth(width);
    stereoCaption->setMinimumWidth(width);

    grid->addWidget(engineCaption, 0, 0);
    grid->addWidget(m_engine, 0, 1, 1, 3);
    grid->addWidget(stereoCaption, 1, 0);
    grid->addWidget(m_stereo, 1, 1, 1, 3);
    grid->addWidget(m_crispCaption, 2, 0);
    grid->addWidget(m_crisp, 2, 1, 1, 3);

    connect(m_engine, &ComboThing::activated, this, &Interface::finerOptChanged);
    connect(m_stereo, &ComboThing::activated, this, &Interface::stereoOptChanged);
    connect(m_crisp, &ComboThing::activated, this, &Interface::crispOptChanged);
    return box;
}

// The theme and device selectors are left empty here; the constructor fills the theme entries and
// calls buildDeviceMenu afterwards.
QGroupBox *Interface::buildMiscBox()
{
    QGroupBox *box = new QGroupBox(m_extras);
    box->setObjectName("miscbox");
    QGridLayout *grid = groupGrid(box, "misclayout");

    m_themeSelector = new ComboThing(box);
    m_themeSelector->setObjectName("theme");
    m_deviceSelector = new ComboThing(box);
    m_deviceSelector->setObjectName("device");
    m_levelControl = new LevelControl(box);
    m_levelControl->setObjectName("levelControl");
    m_levelLabel = new QLabel(box);
    m_levelLabel->setObjectName("levelLabel");

    QLabel *appearance = caption(tr("Appearance: "));
    QLabel *levelCaption = caption(tr("Playback level: "));
    QLabel *dragCaption = caption(tr("Drag output: "));
    // This box and the option box have separate grids, so their first columns line up only if both
    // captions are given the same width. Both use the wider of "Stereo focus: " and "Playback
    // level: ": if those measure 90 and 100 pixels, each ends up at 100 or more. Changing either
    // text means changing it in both methods.
    levelCaption->setMinimumWidth(textWidth(levelCaption, tr("Stereo focus: ")));
    dragCaption->setFixedWidth(std::max(textWidth(appearance, tr("Appearance: ")),
                                        textWidth(dragCaption, tr("Drag output: "))));
    // Nine tenths of the caption's height, rounded down: a caption 17 pixels high gives 15.
    m_levelControl->setFixedHeight(int(0.9 * levelCaption->sizeHint().height()));
    // Fixed to the width of a sample reading, so that a change of text does not resize the level
    // control next to it.
    m_levelLabel->setFixedWidth(textWidth(m_levelLabel, " +0.0 dB"));

    Symbol drag = dragSymbol();
    m_dragButton = new NaiveSvgButton(drag.elements, drag.viewRect, box);
    m_dragButton->setObjectName("dragbutton");
    m_dragButton->setFlat(true);
    m_dragButton->setFixedSize(units(26), units(26));
    m_dragProgress = new QProgressBar(box);
    m_dragProgress->setObjectName("dragprogress");
    m_dragProgress->setTextVisible(false);
    m_dragProgress->setFixedHeight(units(8));
    m_dragProgress->hide();
    m_dragLabel = new DragLabel(box);
    m_dragLabel->setObjectName("draglabel");

    grid->addWidget(appearance, 0, 0);
    grid->addWidget(m_themeSelector, 0, 1, 1, 3);
    grid->addWidget(caption(tr("Audio device: ")), 1, 0);
    grid->addWidget(m_deviceSelector, 1, 1, 1, 3);
    grid->addWidget(levelCaption, 2, 0);
    grid->addWidget(m_levelControl, 2, 1, 1, 2);
    grid->addWidget(m_levelLabel, 2, 3);
    grid->addWidget(dragCaption, 3, 0);
    grid->addWidget(m_dragButton, 3, 1);
    grid->addWidget(m_dragLabel, 3, 2, 1, 2);
    // Put in the same cells as the drag label on purpose. The bar starts hidden, and only one of
    // the two should be visible at a time, or they would be drawn over each other.
    grid->addWidget(m_dragProgress, 3, 2, 1, 2);

    connect(m_levelControl, &LevelControl::valueChanged, this, &Interface::volumeChanged);
    connect(m_deviceSelector, &ComboThing::activated, this, &Interface::deviceOptChanged);
    connect(m_themeSelector, &ComboThing::activated, this, &Interface::themeOptChanged);
    return box;
}

void Interface::createShortcuts()
{
    // The slot parameter is auto so that one helper takes member functions, a chosen overload and
    // lambdas alike. The window owns each shortcut, and the window context makes the key work
    // whichever of its child widgets has the focus.
    auto shortcut = [this](const QKeySequence &key, auto slot) {
        QShortcut *s = new QShortcut(key, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::Open, qOverload<>(&Interface::open));
    shortcut(QKeySequence::Refresh, &Interface::openMostRecent);
    shortcut(QKeySequence("Ctrl+R"), &Interface::openMostRecent);
    shortcut(QKeySequence::Save, &Interface::save);
    shortcut(QKeySequence::SaveAs, &Interface::save);
    shortcut(QKeySequence::Close, &QWidget::close);
    shortcut(QKeySequence::HelpContents, &Interface::help);
    shortcut(QKeySequence(" "), &Interface::togglePlay);
    shortcut(QKeySequence("p"), &Interface::togglePlay);
    // As a click would: the button's state and the Processor's together.
    shortcut(QKeySequence("l"), [this] { m_loopButton->click(); });
    shortcut(QKeySequence("Home"), &Interface::rewind);
    shortcut(QKeySequence("a"), &Interface::rewind);
    shortcut(QKeySequence("s"), &Interface::setRangeStartToPlayPosition);
    shortcut(QKeySequence("d"), &Interface::setRangeEndToPlayPosition);
    shortcut(QKeySequence("Up"), &Interface::pitchUp);
    shortcut(QKeySequence("Down"), &Interface::pitchDown);
    shortcut(QKeySequence("Left"), &Interface::slowDown);
    shortcut(QKeySequence("Right"), &Interface::speedUp);
    // These four keys are also quoted in the tooltips written in buildPracticeBox, so a change
    // here has to be made there too.
    shortcut(QKeySequence("Ctrl+L"), &Interface::saveCurrentLoop);
    shortcut(QKeySequence("]"), &Interface::nextSavedLoop);
    shortcut(QKeySequence("["), &Interface::previousSavedLoop);
    shortcut(QKeySequence("Ctrl+T"), &Interface::toggleSpeedTrainer);
}

}
