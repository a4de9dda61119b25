// Opening files, the transport buttons, the position bar and the poll step.
#include "Interface.h"

#include "MessageBoxes.h"
#include "RecentFiles.h"
#include "Settings.h"

#include "DraggableRangeProgressBar.h"
#include "LevelControl.h"
#include "NaiveSvgButton.h"
#include "TransportIcons.h"

#include "Debug.h"
#include "Processor.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/PrintableText.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <exception>

namespace Vantor {

QString Interface::openFileFilter()
{
    QStringList patterns;
    for (const auto &e : brindlewick::AudioReadStreamFactory::getSupportedFileExtensions()) {
        // Extensions come without a dot, so "wav" becomes "*.wav" in the first filter.
        patterns << "*." + QString::fromStdString(e);
    }
    return QString("Audio files (%1)\nAll files (*.*)").arg(patterns.join(" "));
}

bool Interface::isPollTimerActive() const
{
    return m_pollTimer->isActive();
}

void Interface::open()
{
    const QString directory = Settings::read(Settings::lastOpenDirectory);
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Select audio file to open"), directory, openFileFilter());
    if (!path.isEmpty()) open(path);
    // The sender may be a menu action or nothing at all; the cast then gives null and no button is
    // touched.
    if (QPushButton *button = qobject_cast<QPushButton *>(sender())) button->setDown(false);
}

// Replaces the current file. The steps after the try block run only when the processor accepted
// the path, so a failed open adds nothing to the recent files and leaves the tempo and duration
// fields alone.
void Interface::open(QString path)
{
    // Stored before the attempt, so the next dialog starts in this folder even when the file
    // cannot be opened.
    Settings::write(Settings::lastOpenDirectory, QFileInfo(path).absoluteDir().absolutePath());

    stopDragExport();
    try {
        m_processor.open(path);
        startPollingEvents();
        // The flags limit each load report to one per file, so a new file has to start with both
        // cleared.
        m_tooLargeReported = false;
        m_decodingFailureReported = false;
    } catch (const std::exception &e) {
        showCriticalMessage(this, tr("Failed to open file"),
                            tr("Could not open audio file \"%1\": %2")
                                .arg(QString::fromStdString(brindlewick::printableText(path.toStdString())),
                                     QString::fromUtf8(e.what())));
        m_tooLargeReported = false;
        m_decodingFailureReported = false;
        setFileControlsEnabled(false);
        return;
    }

    // An empty tempo table and an empty source duration tell timerElapsed that this file still
    // needs them; leaving old contents would keep the previous file's values on show.
    m_tempo.clear();
    m_bpmMenu->clear();
    m_bpmMenuButton->setEnabled(false);
    m_durFrom->clear();

    const QString trackName = m_processor.getTrackName();
    // The range stays 0 to 0 while loading, and timerElapsed sets the real one when the block
    // count is final.
    m_progress->setRange(0, 0);
    m_progress->setOverrideText(trackName);
    m_progress->setTextVisible(true);

    Settings::setTrackName(path, trackName);
    Korrin::RecentFiles::getInstance().addFile(path);
    setFileControlsEnabled(true);
    loadSavedLoops();
}

void Interface::openMostRecent()
{
    const QStringList recent = Korrin::RecentFiles::getInstance().getRecent();
    if (!recent.isEmpty()) open(recent.first());
}

void Interface::setFileControlsEnabled(bool enabled)
{
    m_saveButton->setEnabled(enabled);
    m_playButton->setEnabled(enabled);
    m_dragButton->setEnabled(enabled);
    // Looks the actions up by object name, so an action named "save" anywhere below this window
    // follows along.
    for (QAction *a : findChildren<QAction *>("save")) a->setEnabled(enabled);
    refreshSavedLoopsMenu();
}

void Interface::resetProgressBar()
{
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
}

void Interface::showPlayPosition()
{
    m_progress->setValue(m_processor.getPlayPosition());
}

void Interface::rewind()
{
    m_processor.rewind();
    // While playing, the poll step keeps the views current. When stopped there may be no poll
    // running, so they are updated here.
    if (!m_processor.isPlaying()) {
        showPlayPosition();
        updateLiveLevel();
        updatePlayButtonState();
    }
}

void Interface::play()
{
    m_processor.play();
    startPollingEvents();
}

void Interface::pause()
{
    m_processor.pause();
    updateLiveLevel();
    updatePlayButtonState();
}

void Interface::togglePlay()
{
    // A shortcut can arrive while the button is disabled; its state stands for whether there is a
    // file to play.
    if (!m_playButton->isEnabled()) return;
    m_processor.togglePlay();
    updateLiveLevel();
    updatePlayButtonState();
}

void Interface::toggleLoop()
{
    m_processor.toggleLoop();
}

void Interface::previewRangeStart(float proportion)
{
    m_processor.preview(proportion);
}

void Interface::previewRangeEnd(float proportion)
{
    m_processor.preview(proportion);
}

void Interface::previewProportion(float proportion)
{
    m_processor.preview(proportion);
    m_processor.jumpToProportion(proportion);
    if (!m_processor.isPlaying()) showPlayPosition();
}

void Interface::endPreview()
{
    m_processor.endPreview();
}

void Interface::jumpToProportion(float proportion)
{
    m_processor.jumpToProportion(proportion);
    if (!m_processor.isPlaying()) showPlayPosition();
}

void Interface::setRangeStart(float proportion)
{
    clearDragExport();
    m_processor.setRangeStart(proportion);
    // When stopped, a start moved past the play position would leave that position outside the
    // range: with the position at 0.2 and a start of 0.5, playback is rewound.
    if (!m_processor.isPlaying() && proportion > m_processor.getPlayProportion()) {
        m_processor.rewind();
        showPlayPosition();
    }
}

void Interface::setRangeEnd(float proportion)
{
    clearDragExport();
    m_processor.setRangeEnd(proportion);
}

void Interface::setRangeStartToPlayPosition()
{
    // Stopped at a range boundary, taking the play position would change little or nothing, so the
    // command clears this end of the range instead, to 0 here and to 1 for the end.
    const bool reset = !m_processor.isPlaying() && m_processor.isPlayPositionAtRangeBoundary();
    m_progress->setRangeStart(reset ? 0.f : m_processor.getPlayProportion());
}

void Interface::setRangeEndToPlayPosition()
{
    const bool reset = !m_processor.isPlaying() && m_processor.isPlayPositionAtRangeBoundary();
    m_progress->setRangeEnd(reset ? 1.f : m_processor.getPlayProportion());
}

void Interface::startPollingEvents()
{
    // Ten polls a second. Starting a QTimer that already runs just restarts it, so callers need
    // not check first.
    m_pollTimer->start(100);
}

void Interface::stopPollingEvents()
{
    m_pollTimer->stop();
}

void Interface::updateLiveLevel()
{
    if (!m_processor.isPlaying()) {
        m_levelControl->hideLiveLevel();
    } else {
        m_levelControl->showLiveLevel(m_processor.getLiveLevel());
    }
}

// Acts only when the playing state differs from the icon shown, so it can be called after any
// transport step. m_pauseShown must change together with the icon, or the next switch would be
// missed.
void Interface::updatePlayButtonState()
{
    const bool playing = m_processor.isPlaying();
    if (playing && !m_pauseShown) {
        const Korrin::Symbol pause = Korrin::pauseSymbol();
        m_playButton->setDrawing(pause.elements, pause.viewRect);
        m_playButton->setToolTip(tr("Pause"));
        m_playButton->update();
        startPollingEvents();
        m_pauseShown = true;
    } else if (!playing && m_pauseShown) {
        const Korrin::Symbol play = Korrin::playSymbol();
        m_playButton->setDrawing(play.elements, play.viewRect);
        m_playButton->setToolTip(tr("Play"));
        m_playButton->update();
        showPlayPosition();
        // One last trainer step and position update happen before the timer stops, as no further
        // poll would deliver them.
        pollSpeedTrainer();
        stopPollingEvents();
        handlePendingAudioDeviceChanges();
        m_pauseShown = false;
    }
}

// One poll step: it follows the load, reports its failures, fills the duration fields and starts
// the tempo estimate. The status is fetched once, so the decisions on load state and block count
// rest on the same snapshot.
void Interface::timerElapsed()
{
    pollSpeedTrainer();
    const Processor::Status status = m_processor.getStatus();

    // Playback is paused first so that updatePlayButtonState, called last, finds it stopped and
    // switches the icon back.
    auto failLoad = [this] {
        if (m_processor.isPlaying()) m_processor.pause();
        setFileControlsEnabled(false);
        resetProgressBar();
        stopPollingEvents();
        updatePlayButtonState();
    };

    bool complete = false;
    switch (status.readStatus) {
    case Processor::NoFile:
        stopPollingEvents();
        break;
    case Processor::Reading:
        m_progress->setValue(status.blockCount);
        m_progress->update(); // the outline grows as blocks arrive
        break;
    case Processor::ReadCancelled:
        resetProgressBar();
        stopPollingEvents();
        break;
    case Processor::DecodingFailed:
        // Without a single block there is nothing to play and the load fails. With some blocks,
        // the part that was decoded is kept and handled like a complete load.
        if (status.blockCount == 0) {
            // Paused before the box opens, since playback would otherwise run on behind it.
            if (m_processor.isPlaying()) m_processor.pause();
            // Once per file, like the other load reports.
            if (!m_decodingFailureReported) {
                // Set before the box is shown: a modal box runs its own event loop, in which the
                // poll timer still fires, and a later flag would let boxes pile up.
                m_decodingFailureReported = true;
                showCriticalMessage(this, tr("Failed to read file"),
                                    tr("Unable to read or decode the file. It may be in an unsupported format or protected with a DRM mechanism."));
            }
            failLoad();
            return;
        }
        if (!m_decodingFailureReported) {
            m_decodingFailureReported = true;
            showCriticalMessage(this, tr("Failure during decoding"),
                                tr("The file could not be completely read or decoded. It may be corrupted or in an unsupported format. Load may be incomplete."));
        }
        complete = true;
        break;
    case Processor::OutOfMemory:
        if (m_processor.isPlaying()) m_processor.pause();
        if (!m_tooLargeReported) {
            m_tooLargeReported = true;
            showCriticalMessage(this, tr("File too large"),
                                tr("This program needs to load the whole audio file into memory.  This file is too large to be loaded."));
            setFileControlsEnabled(false);
        }
        failLoad();
        return;
    case Processor::ReadComplete:
        complete = true;
        break;
    }

    if (complete) {
        // Runs once per file, as the text set here is no longer empty on the next poll. For
        // example, 441000 frames at 44100 Hz give 10 seconds.
        if (m_durFrom->text().isEmpty() && status.sampleRate > 0) {
            const double seconds = double(status.totalFrames) / status.sampleRate;
            m_durFrom->setText(QString("%L1").arg(seconds, 0, 'f', 4));
            // Keeps durToChange from turning the rounded duration back into a slightly different
            // ratio.
            const QSignalBlocker blocker(m_durTo);
            m_durTo->setValue(seconds * status.timeRatio);
        }
        if (status.blockCount > 0) {
            // From here the bar shows the play position instead of the load progress.
            m_progress->setRange(0, status.blockCount);
            m_progress->setValue(status.playPosition);
            m_progress->repaint();
        }
        updateLiveLevel();
        // Polling ends only when the load is over and nothing plays; during playback it still
        // moves the bar and the level.
        if (!m_processor.isPlaying()) {
            updatePlayButtonState();
            stopPollingEvents();
        }
    }

    if (m_tempo.isEmpty() && status.blockCount > 0 && status.blockSize > 0) {
        // Whole blocks in ten seconds, times four: at 44100 Hz with 1024-frame blocks that is 430
        // * 4 = 1720. Longer files thus get their tempo before loading ends, shorter ones at
        // completion.
        const int fortySeconds = 4 * int(std::floor(double(status.sampleRate) * 10.0 / status.blockSize));
        if (status.readStatus == Processor::ReadComplete || status.blockCount > fortySeconds) {
            setupTempoMenu();
        }
    }
}

}
