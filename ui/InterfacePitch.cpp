// The views of the pitch scale: pitch dial, cents, semitones and octaves.
#include "Interface.h"

#include "PitchDisplay.h"

#include "AlternativeDial.h"

#include "Processor.h"

#include <QInputDialog>
#include <QSpinBox>

#include <cmath>

namespace Vantor {

// Combines octaves, semitones and cents into one scale, hands it to the Processor, and has the
// views redrawn from what the Processor then reports. The fields must therefore hold the new
// values before this is called.
void Interface::applyPitchFromFields(PitchSource source)
{
    clearDragExport();
    m_processor.setPitchScale(pitchScaleForFields(m_octs->value(), m_semis->value(), m_cents->value()));
    refreshPitchViews(source);
}

void Interface::refreshPitchViews(PitchSource source)
{
    const PitchView view = pitchViewFor(m_processor.getPitchScale(), source,
                                        m_pitchDial->value(), m_semis->value());
    {
        // Without the blockers each setValue() would signal a change and start another round of
        // applying the pitch from half-updated fields.
        const QSignalBlocker b1(m_cents), b2(m_semis), b3(m_octs), b4(m_pitchDial);
        m_cents->setValue(view.cents);
        m_semis->setValue(view.semitones);
        m_octs->setValue(view.octaves);
        m_pitchDial->setValue(view.dial);
    }
    if (view.setMarks) {
        m_pitchDial->setLeftText(view.leftText);
        m_pitchDial->setRightText(view.rightText);
    }
}

// The dial's value is copied into the semitone box first, because applyPitchFromFields reads the
// box and not the dial.
void Interface::pitchSemisChange(int semitones)
{
    {
        const QSignalBlocker blocker(m_semis);
        m_semis->setValue(semitones);
    }
    applyPitchFromFields(PitchSource::Dial);
}

// The dial is moved first because refreshPitchViews passes its value to pitchViewFor.
void Interface::pitchSemisSpinChange(int semitones)
{
    {
        const QSignalBlocker blocker(m_pitchDial);
        m_pitchDial->setValue(semitones);
    }
    applyPitchFromFields(PitchSource::Semitones);
}

void Interface::pitchCentsSpinChange(int)
{
    applyPitchFromFields(PitchSource::Cents);
}

void Interface::pitchOctsSpinChange(int)
{
    applyPitchFromFields(PitchSource::Octaves);
}

void Interface::pitchUp()
{
    {
        const QSignalBlocker b1(m_semis), b2(m_octs);
        // At the top of the semitone range the step carries into the octave. With a maximum of 12,
        // octave 0 and semitone 12 become octave 1 and semitone 1, so the total goes from 12 to
        // 13.
        if (m_semis->value() == m_semis->maximum()) {
            // With both fields at their limit nothing changes, and a finished drag export is kept.
            if (m_octs->value() == m_octs->maximum()) return;
            m_semis->setValue(1);
            m_octs->setValue(m_octs->value() + 1);
        } else {
            m_semis->setValue(m_semis->value() + 1);
        }
    }
    {
        const QSignalBlocker blocker(m_pitchDial);
        m_pitchDial->setValue(m_semis->value());
    }
    applyPitchFromFields(PitchSource::Dial);
}

void Interface::pitchDown()
{
    {
        const QSignalBlocker b1(m_semis), b2(m_octs);
        // The mirror of pitchUp: with a minimum of -12, octave 0 and semitone -12 become octave -1
        // and semitone -1, which is -13 in all.
        if (m_semis->value() == m_semis->minimum()) {
            if (m_octs->value() == m_octs->minimum()) return;
            m_semis->setValue(-1);
            m_octs->setValue(m_octs->value() - 1);
        } else {
            m_semis->setValue(m_semis->value() - 1);
        }
    }
    {
        const QSignalBlocker blocker(m_pitchDial);
        m_pitchDial->setValue(m_semis->value());
    }
    applyPitchFromFields(PitchSource::Dial);
}

void Interface::pitchSemisDoubleClicked()
{
    bool ok = false;
    // The scale is shown as semitones: 2.0 gives 12.00 and 1.5 gives 7.02. The pow() below is the
    // inverse, so 12 becomes 2.0 again.
    const double semitones = QInputDialog::getDouble(
        this, tr("Set pitch shift"),
        tr("<b>Set pitch shift</b><p>The number of semitones by which pitches will be raised is...</p>"),
        12.0 * std::log2(m_processor.getPitchScale()), -35.99, 35.99, 2, &ok);
    if (!ok) return;
    clearDragExport();
    m_processor.setPitchScale(std::pow(2.0, semitones / 12.0));
    // No single field was the origin of this change, so every view is derived from the scale.
    refreshPitchViews(PitchSource::Other);
}

}
