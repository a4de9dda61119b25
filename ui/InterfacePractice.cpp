// Practice tools in the detailed options: loops saved per file, and the
// speed trainer that raises the speed each time the loop comes round.
#include "Interface.h"

#include "PitchDisplay.h"
#include "Settings.h"

#include "ComboThing.h"
#include "ClickyLabel.h"
#include "DraggableRangeProgressBar.h"
#include "NaiveSvgButton.h"
#include "Units.h"

#include "Processor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

#include <cmath>

using Korrin::units;

namespace Vantor {

namespace {

QVector<Korrin::PathElement> plusDrawing()
{
    Korrin::PathElement e;
    e.path = "M 7,2 9,2 9,7 14,7 14,9 9,9 9,14 7,14 7,9 2,9 2,7 7,7 z";
    e.fill = Qt::black;
    e.stroke = Qt::transparent;
    return { e };
}

// "80 %, +2 semitones, loop off" for the menu, in the dial's own terms.
QString loopSummary(const SavedLoop &loop)
{
    QStringList parts;
    parts << QString("%1 %").arg(std::round(1000.0 / loop.timeRatio) / 10.0);
    const double semitones = std::round(1200.0 * std::log2(loop.pitchScale)) / 100.0;
    if (semitones != 0.0) {
        parts << QApplication::translate("Vantor::Interface", "%1 semitones")
                     .arg(QString::number(semitones, 'f', semitones == std::round(semitones) ? 0 : 2)
                              .prepend(semitones > 0 ? "+" : ""));
    }
    if (!loop.looping) parts << QApplication::translate("Vantor::Interface", "loop off");
    return parts.join(", ");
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

QGroupBox *Interface::buildPracticeBox()
{
    QGroupBox *box = new QGroupBox(m_extras);
    box->setObjectName("practicebox");
    QGridLayout *grid = new QGridLayout(box);
    grid->setObjectName("practicelayout");
    grid->setContentsMargins(units(8), units(8) - units(2), units(8), units(8));
    grid->setSpacing(units(2));

    m_loopSelector = new Korrin::ComboThing(box);
    m_loopSelector->setObjectName("savedloops");
    m_loopSelector->setToolTip(tr("Saved loops:\nGo back to a section you saved, with its speed and pitch ([ and ] step through them)"));
    m_saveLoopButton = new Korrin::NaiveSvgButton(plusDrawing(), QRectF(2, 2, 12, 12), box);
    m_saveLoopButton->setObjectName("saveloop");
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
    m_trainerStep->setRange(1, 100);
    m_trainerStep->setToolTip(tr("Step: how much the speed changes each time"));
    m_trainerPasses = new QSpinBox(box);
    m_trainerPasses->setObjectName("trainerpasses");
    m_trainerPasses->setRange(1, 99);
    m_trainerPasses->setToolTip(tr("Passes of the loop at each speed"));
    m_trainerStart->setValue(Settings::read(Settings::trainerStart));
    m_trainerTarget->setValue(Settings::read(Settings::trainerTarget));
    m_trainerStep->setValue(Settings::read(Settings::trainerStep));
    m_trainerPasses->setValue(Settings::read(Settings::trainerPasses));
    auto passesSuffix = [this](int n) { m_trainerPasses->setSuffix(n == 1 ? tr(" pass") : tr(" passes")); };
    passesSuffix(m_trainerPasses->value());

    auto rightAligned = [](const QString &text) {
        QLabel *label = new QLabel(text);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };
    // Read across: "Speed trainer 70 % to 100 %", "+5 % every 1 pass".
    m_trainerStep->setPrefix("+");
    grid->addWidget(caption(tr("Saved loops: ")), 0, 0);
    grid->addWidget(m_loopSelector, 0, 1, 1, 3);
    grid->addWidget(m_saveLoopButton, 0, 4);
    m_trainer->setFont(caption(QString())->font());
    grid->addWidget(m_trainer, 1, 0);
    grid->addWidget(m_trainerStart, 1, 1);
    grid->addWidget(rightAligned(tr(" to ")), 1, 2);
    grid->addWidget(m_trainerTarget, 1, 3, 1, 2);
    grid->addWidget(m_trainerPass, 2, 0);
    grid->addWidget(m_trainerStep, 2, 1);
    grid->addWidget(rightAligned(tr(" every ")), 2, 2);
    grid->addWidget(m_trainerPasses, 2, 3, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setColumnMinimumWidth(0, m_trainer->sizeHint().width() + units(4));

    connect(m_loopSelector, &Korrin::ComboThing::activated, this, &Interface::chooseSavedLoop);
    connect(m_saveLoopButton, &QPushButton::clicked, this, &Interface::saveCurrentLoop);
    connect(m_trainer, &QCheckBox::toggled, this, [this](bool on) { applySpeedTrainer(on); });
    for (QSpinBox *b : { m_trainerStart, m_trainerTarget, m_trainerStep, m_trainerPasses }) {
        connect(b, qOverload<int>(&QSpinBox::valueChanged), this, &Interface::speedTrainerOptChanged);
    }
    connect(m_trainerPasses, qOverload<int>(&QSpinBox::valueChanged), this, passesSuffix);
    refreshSavedLoopsMenu();
    return box;
}

// Saved loops ---------------------------------------------------------------

void Interface::loadSavedLoops()
{
    m_savedLoops.load(m_processor.getFileName());
    m_currentLoop = -1;
    refreshSavedLoopsMenu();
}

void Interface::refreshSavedLoopsMenu()
{
    m_loopSelector->clear();
    for (const SavedLoop &loop : m_savedLoops.loops()) {
        m_loopSelector->addItemWithShortName(loop.name + "\t" + loopSummary(loop), loop.name);
    }
    QMenu *menu = m_loopSelector->menu();
    if (m_currentLoop >= 0 && m_currentLoop < m_savedLoops.count()) {
        m_loopSelector->setCurrentIndex(m_currentLoop);
    } else {
        m_currentLoop = -1;
        for (QAction *a : menu->actions()) a->setChecked(false);
        m_loopSelector->label()->setText(m_savedLoops.count() == 0 ? tr("none for this file") : tr("none chosen"));
    }
    menu->addSeparator();
    auto item = [&](const QString &text, const char *name, void (Interface::*slot)(), bool enabled) {
        QAction *a = menu->addAction(text);
        a->setObjectName(name);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, slot);
    };
    const bool chosen = m_currentLoop >= 0;
    const QString name = chosen ? m_savedLoops.loops()[m_currentLoop].name : QString();
    item(tr("Save Current Loop...\tCtrl+L"), "saveloopaction", &Interface::saveCurrentLoop, true);
    item(chosen ? tr("Rename \"%1\"...").arg(name) : tr("Rename..."), "renameloop", &Interface::renameSavedLoop, chosen);
    item(chosen ? tr("Delete \"%1\"").arg(name) : tr("Delete"), "deleteloop", &Interface::deleteSavedLoop, chosen);
    menu->addSeparator();
    const bool several = m_savedLoops.count() > 0;
    item(tr("Next Saved Loop\t]"), "nextloop", &Interface::nextSavedLoop, several);
    item(tr("Previous Saved Loop\t["), "previousloop", &Interface::previousSavedLoop, several);
    const bool usable = m_playButton->isEnabled();
    m_loopSelector->setEnabled(usable);
    m_saveLoopButton->setEnabled(usable);
}

void Interface::saveCurrentLoop()
{
    if (!m_playButton->isEnabled()) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("Save loop"), tr("Name of this loop:"), QLineEdit::Normal,
                                               tr("Loop %1").arg(m_savedLoops.count() + 1), &ok);
    if (ok) saveCurrentLoopAs(name);
}

void Interface::saveCurrentLoopAs(const QString &name)
{
    if (!m_playButton->isEnabled()) return;
    SavedLoop loop;
    loop.name = name;
    loop.rangeStart = m_processor.getRangeStart();
    loop.rangeEnd = m_processor.getRangeEnd();
    // An empty or reversed range plays the whole file, so that is what is kept.
    if (!(loop.rangeStart < loop.rangeEnd)) {
        loop.rangeStart = 0.f;
        loop.rangeEnd = 1.f;
    }
    loop.timeRatio = m_processor.getTimeRatio();
    loop.pitchScale = m_processor.getPitchScale();
    loop.looping = m_processor.isLooping();
    m_currentLoop = m_savedLoops.add(loop);
    refreshSavedLoopsMenu();
}

void Interface::renameSavedLoop()
{
    if (m_currentLoop < 0) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("Rename loop"), tr("New name of this loop:"), QLineEdit::Normal,
                                               m_savedLoops.loops()[m_currentLoop].name, &ok);
    if (ok) renameSavedLoopTo(name);
}

void Interface::renameSavedLoopTo(const QString &name)
{
    if (m_currentLoop < 0) return;
    m_savedLoops.rename(m_currentLoop, name);
    refreshSavedLoopsMenu();
}

void Interface::deleteSavedLoop()
{
    if (m_currentLoop < 0) return;
    m_savedLoops.remove(m_currentLoop);
    m_currentLoop = -1;
    refreshSavedLoopsMenu();
}

void Interface::chooseSavedLoop(int index)
{
    if (!m_playButton->isEnabled() || index < 0 || index >= m_savedLoops.count()) return;
    const SavedLoop loop = m_savedLoops.loops()[index];
    m_currentLoop = index;

    m_progress->setRangeStart(loop.rangeStart);
    m_progress->setRangeEnd(loop.rangeEnd);
    // The passage is heard from its beginning.
    rewind();
    if (m_processor.isLooping() != loop.looping) m_loopButton->click();

    // With the trainer on, the trainer sets the speed: it starts again.
    if (m_trainer->isChecked()) {
        applySpeedTrainer(true);
    } else {
        setTimeRatio(loop.timeRatio, RatioView::None);
    }
    if (loop.pitchScale != m_processor.getPitchScale()) clearDragExport();
    m_processor.setPitchScale(loop.pitchScale);
    refreshPitchViews(PitchSource::Other);
    refreshSavedLoopsMenu();
}

void Interface::nextSavedLoop()
{
    chooseSavedLoop(m_savedLoops.step(m_currentLoop, 1));
}

void Interface::previousSavedLoop()
{
    chooseSavedLoop(m_savedLoops.step(m_currentLoop, -1));
}

// Speed trainer -------------------------------------------------------------

void Interface::toggleSpeedTrainer()
{
    m_trainer->toggle();
}

void Interface::speedTrainerOptChanged()
{
    Settings::write(Settings::trainerStart, m_trainerStart->value());
    Settings::write(Settings::trainerTarget, m_trainerTarget->value());
    Settings::write(Settings::trainerStep, m_trainerStep->value());
    Settings::write(Settings::trainerPasses, m_trainerPasses->value());
    // New settings start the trainer again from its first speed.
    if (m_trainer->isChecked()) applySpeedTrainer(true);
}

void Interface::applySpeedTrainer(bool on)
{
    SpeedTrainer trainer;
    trainer.startPercent = m_trainerStart->value();
    trainer.stepPercent = m_trainerStep->value();
    trainer.targetPercent = m_trainerTarget->value();
    trainer.passesPerStep = m_trainerPasses->value();
    const double before = m_processor.getTimeRatio();
    m_processor.setSpeedTrainer(trainer, on);
    if (m_processor.getTimeRatio() != before) clearDragExport();
    m_shownTrainerPass = on ? 0 : -1;
    refreshRatioViews(RatioView::None);
    showSpeedTrainerPass();
}

// The Processor moves the speed at each wrap; the views follow here.
void Interface::pollSpeedTrainer()
{
    if (!m_processor.isSpeedTrainerOn()) {
        if (m_trainer->isChecked()) {
            const QSignalBlocker blocker(m_trainer);
            m_trainer->setChecked(false);
            m_shownTrainerPass = -1;
            showSpeedTrainerPass();
        }
        return;
    }
    const int pass = m_processor.getSpeedTrainerPass();
    if (pass == m_shownTrainerPass) return;
    m_shownTrainerPass = pass;
    clearDragExport();
    refreshRatioViews(RatioView::None);
    showSpeedTrainerPass();
}

void Interface::showSpeedTrainerPass()
{
    if (m_shownTrainerPass < 0) {
        m_trainerPass->clear();
        return;
    }
    m_trainerPass->setText(tr("pass %1").arg(m_shownTrainerPass + 1));
}

}
