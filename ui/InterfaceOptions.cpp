// Processing options, the detailed-options panel, and the flows that leave
// the window: Save As, Batch, help.
#include "Interface.h"

#include "BatchDialog.h"
#include "SaveFlow.h"
#include "Settings.h"

#include "BurgerButton.h"
#include "ComboThing.h"
#include "NaiveSvgButton.h"

#include "Debug.h"
#include "Processor.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLayout>

namespace Vantor {

// Like the three option handlers after it, this drops any drag export before changing the
// Processor, because the exported file was rendered with the old setting. The choice is stored
// last.
void Interface::formantChanged(bool preserved)
{
    clearDragExport();
    m_processor.setFormantPreserved(preserved);
    Settings::write(Settings::lastFormantOption, preserved);
}

// Index 0 is the finer engine; any higher index is the faster one and brings up the crispness
// controls.
void Interface::finerOptChanged(int index)
{
    clearDragExport();
    m_processor.setEngineFiner(index == 0);
    // Crispness only means something to the faster engine.
    m_crispCaption->setVisible(index > 0);
    m_crisp->setVisible(index > 0);
    Settings::write(Settings::lastFinerOption, index);
}

void Interface::crispOptChanged(int index)
{
    clearDragExport();
    m_processor.setCrispness(index);
    Settings::write(Settings::lastCrispnessOption, index);
}

void Interface::stereoOptChanged(int index)
{
    clearDragExport();
    m_processor.setChannelsTogether(index > 0);
    Settings::write(Settings::lastStereoOption, index);
}

void Interface::toggleExtras()
{
    // isHidden() reports whether the panel itself was hidden, so the test also holds while the
    // window is not on screen, when isVisible() would be false either way.
    if (!m_extras->isHidden()) {
        m_extras->hide();
        m_extrasBar->hide();
        {
            // Keeps the button's own signals from calling back into this toggle.
            const QSignalBlocker blocker(m_moreButton);
            m_moreButton->setChecked(false);
        }
        m_moreButton->setToolTip(tr("Show detailed options"));
        // The layout has to be recalculated before the size hint is read, or the window would be
        // fixed at the size it had with the panel showing.
        centralWidget()->layout()->activate();
        // setTheme measures this width with the panel hidden.
        setFixedSize(m_compactWidth, sizeHint().height());
    } else {
        m_extrasBar->show();
        m_extras->show();
        {
            const QSignalBlocker blocker(m_moreButton);
            m_moreButton->setChecked(true);
        }
        m_moreButton->setToolTip(tr("Hide detailed options"));
        centralWidget()->layout()->activate();
        setFixedSize(sizeHint());
    }
    Settings::write(Settings::detailedOptionsShown, !m_extras->isHidden());
}

void Interface::save()
{
    // Checked here too, so that a call from elsewhere than the button obeys the same condition.
    if (!m_saveButton->isEnabled()) return;
    saveProcessedAs(this, m_processor, QFileInfo(m_processor.getFileName()).absolutePath());
}

// Collects the current processing options into one request. The ratio, pitch and engine options
// come from the Processor, while the target tempo and its lock are read from the widgets.
void Interface::batch()
{
    BatchRequest request;
    request.timeRatio = m_processor.getTimeRatio();
    request.pitchScale = m_processor.getPitchScale();
    request.settings.finer = m_processor.isEngineFiner();
    request.settings.formantPreserved = m_processor.isFormantPreserved();
    request.settings.channelsTogether = m_processor.isChannelsTogether();
    request.settings.crispness = m_processor.getCrispness();
    request.targetTempo = m_bpmTo->value();
    request.tempoLock = m_bpmLock->isChecked();
    request.startDirectory = Settings::read(Settings::lastOpenDirectory);
    runBatchFlow(this, request);
}

}
