// The playback device: the device menu, device changes reported by the
// platform, the playback level.
#include "Interface.h"

#include "MessageBoxes.h"
#include "Settings.h"

#include "ComboThing.h"

#include "Debug.h"
#include "Processor.h"

#include <QTimer>

namespace Vantor {

// Refills the menu from the Processor's current choices and then opens the first one through
// deviceOptChanged. It runs again from handlePendingAudioDeviceChanges after the old device has
// been released.
void Interface::buildDeviceMenu()
{
    const std::vector<Processor::DeviceChoice> choices = m_processor.getPlaybackDeviceChoices();
    m_deviceSelector->clear();
    for (const auto &c : choices) m_deviceSelector->addItemWithShortName(c.label, c.shortLabel);

    const QString implementation = Settings::read(Settings::implementation);
    const QString device = Settings::read(Settings::playbackDevice);
    Debug::log() << "Interface: Last used playback device: implementation \"" << implementation
                 << "\", device \"" << device << "\"" << endl;

    // With no choices the menu stays empty and no device is opened.
    if (!choices.empty()) {
        m_deviceSelector->setCurrentIndex(0);
        deviceOptChanged(0);
    }
}

// Takes the label at the given menu index, looks it up in a freshly fetched device list and opens
// the match. Going by label rather than index means that a list that has changed since the menu
// was built cannot silently open a different device at the same position.
void Interface::deviceOptChanged(int index)
{
    const QString text = m_deviceSelector->text(index);
    const std::vector<Processor::DeviceChoice> choices = m_processor.getPlaybackDeviceChoices();
    // Points into the local list of choices, so that list has to stay alive and unchanged until
    // the settings are written below. If two devices share a label, the first one wins.
    const Processor::DeviceChoice *choice = nullptr;
    for (const auto &c : choices) {
        if (c.label == text) {
            choice = &c;
            break;
        }
    }
    // The current device, the stored settings and m_automaticDevice all stay as they are.
    if (!choice) {
        Debug::log() << "WARNING: Interface::deviceOptChanged: menu item \"" << text
                     << "\" does not match any " << "current device, ignoring" << endl;
        return;
    }

    Processor::DeviceSelection selection;
    selection.automatic = choice->automatic;
    selection.implementation = choice->implementation;
    selection.device = choice->device;
    std::string error;
    if (m_processor.selectPlaybackDevice(selection, error)) {
        // Written only once the device has opened, so a device that fails is not remembered.
        Settings::write(Settings::implementation, QString::fromUtf8(choice->implementation));
        Settings::write(Settings::playbackDevice, QString::fromUtf8(choice->device));
        m_automaticDevice = choice->automatic;
        // A new device starts paused; carry on where the old one was.
        if (m_processor.isPlaying()) m_processor.play();
    } else {
        const QString reason = QString::fromStdString(error);
        const QString text = reason.isEmpty() ? tr("Failed to open audio device for playback.")
                                              : tr("Failed to open audio device for playback: %1").arg(reason);
        if (isVisible()) {
            showCriticalMessage(this, tr("Failed to open audio device"), text);
        } else {
            // At start-up: over the window, once it shows, not before it.
            QTimer::singleShot(0, this, [this, text] {
                showCriticalMessage(this, tr("Failed to open audio device"), text);
            });
        }
    }
}

// Queues code 0 and handles it 200 ms later, so that a burst of notifications can be dealt with
// together.
void Interface::audioDeviceListChanged()
{
    Debug::log() << "Interface::audioDeviceListChanged" << endl;
    m_pendingDeviceChanges.push_back(0);
    QTimer::singleShot(200, this, &Interface::handlePendingAudioDeviceChanges);
}

void Interface::audioDefaultInputDeviceChanged()
{
    Debug::log() << "Interface::audioDefaultInputDeviceChanged" << endl;
    m_pendingDeviceChanges.push_back(1);
    QTimer::singleShot(200, this, &Interface::handlePendingAudioDeviceChanges);
}

// Code 2 is the one change that can interrupt playback, and only while m_automaticDevice is set.
void Interface::audioDefaultOutputDeviceChanged()
{
    Debug::log() << "Interface::audioDefaultOutputDeviceChanged" << endl;
    m_pendingDeviceChanges.push_back(2);
    QTimer::singleShot(200, this, &Interface::handlePendingAudioDeviceChanges);
}

void Interface::handlePendingAudioDeviceChanges()
{
    Debug::log() << "Interface::audioDefaultOutputDeviceChanged" << endl;
    // Each notification starts its own timer. With one at 0 ms and another at 50 ms, the run at
    // 200 ms can take both and clear the list, and the run at 250 ms then ends here.
    if (m_pendingDeviceChanges.empty()) {
        Debug::log() << "Interface::audioDefaultOutputDeviceChanged: No changes pending" << endl;
        return;
    }

    const bool playing = m_processor.isPlaying();
    bool reinitialise = false;
    bool resume = false;
    // While stopped, code 0 or 2 reinitialises. While playing, only code 2 on the automatic device
    // does, and playback then resumes. Code 1 never causes anything by itself.
    for (int code : m_pendingDeviceChanges) {
        if ((code == 0 || code == 2) && !playing) reinitialise = true;
        if (code == 2 && playing && m_automaticDevice) {
            reinitialise = true;
            resume = true;
        }
    }

    // The list is kept, not cleared. A code 0 that came during playback is looked at again by the
    // next run, so a later code 1 arriving while stopped still leads to a reinitialisation.
    if (!reinitialise) {
        Debug::log() << "Interface::audioDefaultOutputDeviceChanged: Not reinitialising, "
                     << "will wait until playback stops" << endl;
        return;
    }

    m_pendingDeviceChanges.clear();
    Debug::log() << "Interface::audioDefaultOutputDeviceChanged: Reinitialising" << endl;
    // The old target goes first, since rebuilding the menu opens a device.
    m_processor.releasePlaybackTarget();
    Debug::log() << "Interface::audioDefaultOutputDeviceChanged: Rebuilding device menu" << endl;
    buildDeviceMenu();
    if (resume) {
        Debug::log() << "Interface::audioDefaultOutputDeviceChanged: Resuming playback" << endl;
        m_processor.play();
    }
}

void Interface::volumeChanged(float gain)
{
    m_processor.setGain(gain);
}

}
