// The views of the time ratio: speed dial, source and target tempo, target
// duration, tap tempo and the tempo menu.
#include "Interface.h"

#include "PlaySpeedRangeMapper.h"
#include "Settings.h"
#include "TapTempo.h"

#include "AlternativeDial.h"
#include "NaiveSvgButton.h"

#include "Debug.h"
#include "Processor.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QMenu>
#include <QTimer>

#include <cmath>
#include <set>

namespace Vantor {

// Stores the ratio first and then redraws the other views from it. The cause names the control
// being moved, whose own value is left as the user set it.
void Interface::setTimeRatio(double ratio, RatioView cause)
{
    // Compared before the processor takes the new ratio; afterwards the two would always match and
    // an outdated drag export would be kept.
    if (ratio != m_processor.getTimeRatio()) clearDragExport();
    m_processor.setTimeRatio(ratio);
    refreshRatioViews(cause);
}

void Interface::refreshRatioViews(RatioView cause)
{
    const double ratio = m_processor.getTimeRatio();
    // Without the blockers each setValue below could run that field's change slot and set the
    // ratio again from a rounded value.
    const QSignalBlocker b1(m_speedDial), b2(m_bpmFrom), b3(m_bpmTo), b4(m_durTo);
    if (cause != RatioView::Dial) {
        m_speedDial->setMappedValue(float(Korrin::speedPercentForTimeRatio(ratio)));
    }
    if (cause != RatioView::TargetTempo) {
        // At ratio 2 the audio lasts twice as long, so a source of 120 gives a target of 60.
        m_bpmTo->setValue(m_bpmFrom->value() / ratio);
    }
    if (cause != RatioView::Duration) {
        const int64_t frames = m_processor.getTotalFrames();
        const int rate = m_processor.getSampleRate();
        if (frames != 0 && rate != 0) {
            m_durTo->setValue(std::round(ratio * double(frames)) / rate);
        }
    }
}

void Interface::speedChange(int)
{
    setTimeRatio(Korrin::timeRatioForSpeedPercent(m_speedDial->getMappedValue()), RatioView::Dial);
}

void Interface::speedUp()
{
    // The integer division lands on even positions: both 100 and 101 go to 102. In slowDown both
    // go to 98.
    m_speedDial->setValue((m_speedDial->value() / 2) * 2 + 2);
    speedChange(m_speedDial->value());
}

void Interface::slowDown()
{
    m_speedDial->setValue((m_speedDial->value() / 2) * 2 - 2);
    speedChange(m_speedDial->value());
}

void Interface::speedDoubleClicked()
{
    bool ok = false;
    const double ratio = QInputDialog::getDouble(
        this, tr("Set time scale ratio"),
        tr("<b>Set time scale ratio</b><p>The length of the audio file will be multiplied by...</p>"),
        m_processor.getTimeRatio(), 0.1, 10.0, 4, &ok);
    // None spares no view, so the dial, target tempo and duration all follow the typed ratio.
    if (ok) setTimeRatio(ratio, RatioView::None);
}

void Interface::durToChange(double seconds)
{
    const int64_t frames = m_processor.getTotalFrames();
    const int rate = m_processor.getSampleRate();
    if (frames <= 0 || rate <= 0) return;
    // Wanted seconds over source seconds: 441000 frames at 44100 Hz last 10 s, so asking for 15
    // gives 1.5.
    setTimeRatio(seconds / (double(frames) / rate), RatioView::Duration);
}

void Interface::bpmToChange(double to)
{
    setTimeRatio(double(float(m_bpmFrom->value())) / to, RatioView::TargetTempo);
}

void Interface::bpmFromChange(double from)
{
    if (m_bpmLock->isChecked()) {
        // Locked, the target stays and the ratio gives way: source 90 with target 120 sets 0.75.
        // Unlocked, the ratio stays and the target moves.
        setTimeRatio(from / m_bpmTo->value(), RatioView::TargetTempo);
    } else {
        // Through the target's own change, which sets the same ratio.
        m_bpmTo->setValue(from / m_processor.getTimeRatio());
    }
    Settings::saveSourceTempo(m_processor.getFileName(), float(from));
    // Delayed because clearing the menu deletes its actions, and this slot can run while one of
    // them is still emitting triggered.
    QTimer::singleShot(10, this, &Interface::setupTempoMenuFromCurrent);
}

void Interface::tapTempoPressed()
{
    const double bpm = TapTempo::shared().tap();
    if (bpm > 0.0) m_bpmTo->setValue(bpm);
}

void Interface::setSourceTempoKeepingTarget(double tempo)
{
    // The target is read before the source changes and written back after, so a locked target
    // survives whatever the source's change slot does.
    if (m_bpmLock->isChecked()) {
        const double target = m_bpmTo->value();
        m_bpmFrom->setValue(tempo);
        m_bpmTo->setValue(target);
    } else {
        m_bpmFrom->setValue(tempo);
    }
}

void Interface::setupTempoMenu()
{
    m_bpmMenu->clear();
    m_bpmMenuButton->setEnabled(false);

    float tempo = m_tempo.estimated();
    float wholeLength = 0.f;
    const bool ok = m_processor.estimateTempo(tempo, wholeLength, m_tempo.table());
    // A failed estimate that still left a non-zero tempo is used; 120 is the fallback when there
    // is neither.
    if (ok || tempo != 0.f) {
        m_tempo.addEstimate(tempo);
    } else {
        m_tempo.add(120.f, true, false);
    }

    const float x = m_tempo.estimated();
    // Estimates are often off by a simple factor, so 120 also offers 60, 240, 180 and 80.
    for (float t : { x * 0.5f, x * 2.f, x * 3.f / 2.f, x * 2.f / 3.f }) m_tempo.add(t, false, false);

    rebuildTempoMenu(x);
    m_bpmMenuButton->setEnabled(!m_tempo.isEmpty());

    if (m_tempo.estimated() == 0.f) m_tempo.setEstimated(120.f);
    if (!m_tempo.table().count(m_tempo.estimated())) m_tempo.insertExact(m_tempo.estimated());

    // A tempo saved earlier for this file name wins over the new estimate.
    const float saved = Settings::savedSourceTempo(m_processor.getFileName(), m_tempo.estimated());
    setSourceTempoKeepingTarget(saved);
}

void Interface::rebuildTempoMenu(float reference)
{
    m_bpmMenu->clear();
    for (const QString &label : tempoMenuLabels(m_tempo.table(), reference, m_tempo.estimated())) {
        QAction *action = m_bpmMenu->addAction(label);
        connect(action, &QAction::triggered, this, &Interface::bpmMenuTriggered);
    }
}

void Interface::setupTempoMenuFromCurrent()
{
    rebuildTempoMenu(float(m_bpmFrom->value()));
}

void Interface::bpmMenuButtonClicked()
{
    m_bpmMenu->popup(m_bpmMenuButton->mapToGlobal(
        QPoint(m_bpmMenuButton->width() / 2, m_bpmMenuButton->height())));
}

void Interface::bpmMenuTriggered()
{
    QAction *action = qobject_cast<QAction *>(sender());
    if (!action) return;
    bool ok = false;
    // The tempo is parsed back from the label, so the text made by tempoMenuLabels must stay
    // readable to tempoFromMenuLabel.
    const double tempo = tempoFromMenuLabel(action->text(), &ok);
    if (!ok) return;
    setSourceTempoKeepingTarget(tempo);
    // Setting the field to the value it already holds emits no change, so the choice is saved here
    // too.
    Settings::saveSourceTempo(m_processor.getFileName(), float(tempo));
}

}
