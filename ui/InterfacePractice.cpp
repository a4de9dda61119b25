// Practice tools in the detailed options (built in Interface.cpp): loops
// saved per file, and the speed trainer that raises the speed each time the
// loop comes round.
#include "Interface.h"

#include "PitchDisplay.h"
#include "Settings.h"

#include "ComboThing.h"
#include "ClickyLabel.h"
#include "DraggableRangeProgressBar.h"
#include "NaiveSvgButton.h"

#include "Processor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

#include <cmath>

namespace Vantor {

namespace {

// "80 %, +2 semitones, loop off" for the menu, in the dial's own terms.
QString loopSummary(const SavedLoop &loop)
{
    QStringList parts;
    // Speed is the inverse of the time ratio, rounded to a tenth of a percent: a ratio of 1.25
    // gives round(800) / 10, shown as 80.
    parts << QString("%1 %").arg(std::round(1000.0 / loop.timeRatio) / 10.0);
    // Rounded to whole cents, so a scale that differs from 1 by less than half a cent counts as
    // unshifted and is left out. A scale of 1.5 gives 702 cents, shown as "+7.02".
    const double semitones = std::round(1200.0 * std::log2(loop.pitchScale)) / 100.0;
    if (semitones != 0.0) {
        // Whole semitones are written without decimals, others with two. Only the plus sign has to
        // be added, as negative numbers bring their own.
        parts << QApplication::translate("Vantor::Interface", "%1 semitones")
                     .arg(QString::number(semitones, 'f', semitones == std::round(semitones) ? 0 : 2)
                              .prepend(semitones > 0 ? "+" : ""));
    }
    if (!loop.looping) parts << QApplication::translate("Vantor::Interface", "loop off");
    return parts.join(", ");
}


}

// Saved loops ---------------------------------------------------------------

void Interface::loadSavedLoops()
{
    m_savedLoops.load(m_processor.getFileName());
    // An index from the previous file's list would mean nothing in this one.
    m_currentLoop = -1;
    refreshSavedLoopsMenu();
}

// Rebuilds the whole menu: first the loops, then the commands. The loops come first so that a
// loop's index in the list is also its index in the selector. Callers set m_currentLoop before
// calling, since the captions and enabled states depend on it.
void Interface::refreshSavedLoopsMenu()
{
    m_loopSelector->clear();
    for (const SavedLoop &loop : m_savedLoops.loops()) {
        // Qt menus set the text after a tab in the shortcut column, so the summary lines up at the
        // right. The short name leaves it out.
        m_loopSelector->addItemWithShortName(loop.name + "\t" + loopSummary(loop), loop.name);
    }
    QMenu *menu = m_loopSelector->menu();
    // An index outside the list is reset to -1, which stands for no loop chosen throughout this
    // code. The test on chosen below relies on that.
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
    // True from one loop upwards, so stepping is offered even with a single saved loop.
    const bool several = m_savedLoops.count() > 0;
    item(tr("Next Saved Loop\t]"), "nextloop", &Interface::nextSavedLoop, several);
    item(tr("Previous Saved Loop\t["), "previousloop", &Interface::previousSavedLoop, several);
    // The play button's enabled state decides whether loops can be used; the save and choose
    // methods test the same thing.
    const bool usable = m_playButton->isEnabled();
    m_loopSelector->setEnabled(usable);
    m_saveLoopButton->setEnabled(usable);
}

void Interface::saveCurrentLoop()
{
    if (!m_playButton->isEnabled()) return;
    bool ok = false;
    // The suggested name counts on from the list, so with two loops saved it is "Loop 3".
    // Cancelling the dialog saves nothing.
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
    // add() returns the index of the new loop, which becomes the chosen one when the menu is
    // rebuilt.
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
    // Reset before the refresh, or the loop that moved into the freed position would appear as
    // chosen.
    m_currentLoop = -1;
    refreshSavedLoopsMenu();
}

// Restores a saved loop: range, position, looping, speed and pitch, and finally the menu. An index
// outside the list is ignored and leaves the current choice alone.
void Interface::chooseSavedLoop(int index)
{
    if (!m_playButton->isEnabled() || index < 0 || index >= m_savedLoops.count()) return;
    // A copy, so that nothing done below can change the values while they are being applied.
    const SavedLoop loop = m_savedLoops.loops()[index];
    m_currentLoop = index;

    m_progress->setRangeStart(loop.rangeStart);
    m_progress->setRangeEnd(loop.rangeEnd);
    // The passage is heard from its beginning.
    rewind();
    // A click toggles looping, so it is sent only when the state differs. Using the button keeps
    // its look and the Processor in step.
    if (m_processor.isLooping() != loop.looping) m_loopButton->click();

    // With the trainer on, the trainer sets the speed: it starts again.
    if (m_trainer->isChecked()) {
        applySpeedTrainer(true);
    } else {
        setTimeRatio(loop.timeRatio, RatioView::None);
    }
    // Compared before the new scale is set; afterwards the two would always be equal.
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

// Stores all four trainer settings whichever one changed, so the stored set matches the controls.
void Interface::speedTrainerOptChanged()
{
    Settings::write(Settings::trainerStart, m_trainerStart->value());
    Settings::write(Settings::trainerTarget, m_trainerTarget->value());
    Settings::write(Settings::trainerStep, m_trainerStep->value());
    Settings::write(Settings::trainerPasses, m_trainerPasses->value());
    // New settings start the trainer again from its first speed.
    if (m_trainer->isChecked()) applySpeedTrainer(true);
}

// Hands the Processor the settings together with the on or off state, so it is used for starting,
// restarting and stopping alike.
void Interface::applySpeedTrainer(bool on)
{
    SpeedTrainer trainer;
    trainer.startPercent = m_trainerStart->value();
    trainer.stepPercent = m_trainerStep->value();
    trainer.targetPercent = m_trainerTarget->value();
    trainer.passesPerStep = m_trainerPasses->value();
    // Switching the trainer may change the speed. A drag export is dropped only if it really did.
    const double before = m_processor.getTimeRatio();
    m_processor.setSpeedTrainer(trainer, on);
    if (m_processor.getTimeRatio() != before) clearDragExport();
    // Passes count from 0, and -1 means the trainer is off and the pass label is blank.
    m_shownTrainerPass = on ? 0 : -1;
    refreshRatioViews(RatioView::None);
    showSpeedTrainerPass();
}

// The Processor moves the speed at each wrap; the views follow here.
void Interface::pollSpeedTrainer()
{
    // The trainer can be off in the Processor while the box is still ticked. The box is then
    // cleared with its signals blocked, so that this does not come back as a user's click.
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
    // Most of the work below is needed only when the pass changes. Returning here also keeps
    // repeated polls from dropping a drag export made during the same pass.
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
    // Shown counting from 1, so pass 0 reads "pass 1".
    m_trainerPass->setText(tr("pass %1").arg(m_shownTrainerPass + 1));
}

}
