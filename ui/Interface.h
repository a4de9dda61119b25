// The program's main window: builds every control, forwards what the user
// does to the Processor, polls it for progress and position, and keeps the
// user's choices in the settings store.
//
// One class, several files, split by concern: Interface.cpp (construction
// and layout), InterfaceTransport.cpp (open, transport, the poll step),
// InterfaceDevices.cpp (device menu and device changes), InterfaceSpeed.cpp
// and InterfacePitch.cpp (the speed, tempo and pitch views),
// InterfaceOptions.cpp (option selectors, detailed options, save, batch),
// InterfacePractice.cpp (saved loops and the speed trainer),
// InterfaceDrag.cpp (drop, recent files, drag export), InterfaceLook.cpp
// (themes and help).
#pragma once

#include "AboutDialog.h"
#include "SavedLoops.h"
#include "TempoCandidates.h"
#include "VantorApplication.h"

#include <QMainWindow>
#include <QString>

#include <deque>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTemporaryDir;
class QTimer;

namespace Korrin {
class AlternativeDial;
class BurgerButton;
class ComboThing;
class DragLabel;
class DraggableRangeProgressBar;
class LevelControl;
class NaiveSvgButton;
class TessalyLabel;
}

namespace Vantor {

class Processor;
class RenderTask;
enum class PitchSource;

class Interface : public QMainWindow, public FileOpenTarget
{
    Q_OBJECT

public:
    Interface(Processor &processor, QWidget *parent = nullptr);
    ~Interface() override;

    // State the tests and the start-up sequence look at.
    bool isPollTimerActive() const;
    int getCompactWidth() const { return m_compactWidth; }
    const TempoCandidates &getTempoCandidates() const { return m_tempo; }

    // "Audio files (*.ext ...)\nAll files (*.*)" from the readable extensions.
    static QString openFileFilter();

    // Themes: the code chosen (0 automatic, 1 day, 2 evening, 3 night) and
    // the platform's own, found once at start (0 light, 1 dark and blue,
    // 2 dark). setTheme applies and stores a code.
    int getThemeCode() const { return m_themeCode; }
    int getSystemThemeCode() const { return m_systemThemeCode; }
    void setTheme(int code);

public slots:
    void open() ;
    void open(QString path) override;
    void openMostRecent();
    void save();
    void batch();
    void help();
    void helpClicked();
    void about();
    void about(AboutDialog::Type type);
    void welcome();

    void rewind();
    void play();
    void pause();
    void togglePlay();
    void toggleLoop();
    void previewRangeStart(float proportion);
    void previewRangeEnd(float proportion);
    void previewProportion(float proportion);
    void endPreview();
    void jumpToProportion(float proportion);
    void setRangeStart(float proportion);
    void setRangeEnd(float proportion);
    void setRangeStartToPlayPosition();
    void setRangeEndToPlayPosition();
    void toggleExtras();
    void timerElapsed();
    void startPollingEvents();
    void stopPollingEvents();
    void updatePlayButtonState();
    void updateLiveLevel();

    void deviceOptChanged(int index);
    void audioDeviceListChanged();
    void audioDefaultInputDeviceChanged();
    void audioDefaultOutputDeviceChanged();
    void handlePendingAudioDeviceChanges();
    void volumeChanged(float gain);
    void newerVersionFound(QString) {}

    // Speed and tempo.
    void speedChange(int position);
    void speedDoubleClicked();
    void speedUp();
    void slowDown();
    void bpmFromChange(double from);
    void bpmToChange(double to);
    void tapTempoPressed();
    void bpmMenuButtonClicked();
    void bpmMenuTriggered();
    void setupTempoMenuFromCurrent();
    void durToChange(double seconds);

    // Pitch.
    void pitchSemisChange(int semitones);
    void pitchSemisDoubleClicked();
    void pitchCentsSpinChange(int);
    void pitchSemisSpinChange(int semitones);
    void pitchOctsSpinChange(int);
    void pitchUp();
    void pitchDown();

    // Processing options.
    void formantChanged(bool preserved);
    void finerOptChanged(int index);
    void stereoOptChanged(int index);
    void crispOptChanged(int index);
    void themeOptChanged(int index);

    // Practice (InterfacePractice.cpp): saved loops of the open file and
    // the speed trainer. saveCurrentLoop and renameSavedLoop ask for a name.
    void saveCurrentLoop();
    void saveCurrentLoopAs(const QString &name);
    void renameSavedLoop();
    void renameSavedLoopTo(const QString &name);
    void deleteSavedLoop();
    void chooseSavedLoop(int index);
    void nextSavedLoop();
    void previousSavedLoop();
    void toggleSpeedTrainer();
    void speedTrainerOptChanged();

    // Drop, recent files, drag export.
    void recentFilesChanged();
    void recentFileActivated();
    void dragClicked();
    void dragExportCancelled();

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    // Construction (Interface.cpp).
    void buildMainColumn();
    void buildExtras();
    QGroupBox *buildSpeedBox();
    QGroupBox *buildPitchBox();
    QGroupBox *buildOptionBox();
    QGroupBox *buildMiscBox();
    QGroupBox *buildPracticeBox();
    void createShortcuts();
    void applyTheme();
    void setInitialTheme();
    QLabel *caption(const QString &text);

    // Practice (InterfacePractice.cpp).
    void loadSavedLoops();
    void refreshSavedLoopsMenu();
    void applySpeedTrainer(bool on);
    void pollSpeedTrainer();
    void showSpeedTrainerPass();

    // File state (InterfaceTransport.cpp).
    void setFileControlsEnabled(bool enabled);
    void resetProgressBar();
    void showPlayPosition();

    // Devices (InterfaceDevices.cpp).
    void buildDeviceMenu();

    // Views of the time ratio and the pitch scale (InterfaceSpeed.cpp,
    // InterfacePitch.cpp). The control that caused a change is skipped.
    enum class RatioView { None, Dial, SourceTempo, TargetTempo, Duration };
    void setTimeRatio(double ratio, RatioView cause);
    void refreshRatioViews(RatioView cause);
    void applyPitchFromFields(PitchSource source);
    void refreshPitchViews(PitchSource source);
    void setupTempoMenu();

    // Drag export (InterfaceDrag.cpp).
    void setDragButtonIdle();
    void dragExportFinished(bool ok, QString error, bool cancelled);
    void clearDragExport();
    void stopDragExport();
    void rebuildTempoMenu(float reference);
    void setSourceTempoKeepingTarget(double tempo);

    Processor &m_processor;

    QTimer *m_pollTimer = nullptr;
    TempoCandidates m_tempo;
    std::deque<int> m_pendingDeviceChanges;
    bool m_automaticDevice = true;
    bool m_pauseShown = false;
    bool m_tooLargeReported = false;
    bool m_decodingFailureReported = false;
    int m_compactWidth = 0;
    int m_themeCode = 1;
    int m_systemThemeCode = 0;

    RenderTask *m_dragTask = nullptr;
    bool m_dragCancelRequested = false;
    QString m_dragExportPath;
    std::unique_ptr<QTemporaryDir> m_dragFolder;

    Korrin::TessalyLabel *m_strip = nullptr;
    QFrame *m_mainFrame = nullptr;
    QLabel *m_extrasBar = nullptr;
    QFrame *m_extras = nullptr;

    Korrin::AlternativeDial *m_speedDial = nullptr;
    Korrin::AlternativeDial *m_pitchDial = nullptr;
    Korrin::NaiveSvgButton *m_rewindButton = nullptr;
    Korrin::NaiveSvgButton *m_playButton = nullptr;
    Korrin::NaiveSvgButton *m_loopButton = nullptr;
    Korrin::DraggableRangeProgressBar *m_progress = nullptr;
    QPushButton *m_loadButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    Korrin::BurgerButton *m_moreButton = nullptr;

    QDoubleSpinBox *m_bpmFrom = nullptr;
    QDoubleSpinBox *m_bpmTo = nullptr;
    Korrin::NaiveSvgButton *m_bpmMenuButton = nullptr;
    QMenu *m_bpmMenu = nullptr;
    Korrin::NaiveSvgButton *m_tapButton = nullptr;
    Korrin::NaiveSvgButton *m_bpmLock = nullptr;
    QLineEdit *m_durFrom = nullptr;
    QDoubleSpinBox *m_durTo = nullptr;

    QSpinBox *m_cents = nullptr;
    QSpinBox *m_semis = nullptr;
    QSpinBox *m_octs = nullptr;
    QCheckBox *m_formant = nullptr;

    Korrin::ComboThing *m_engine = nullptr;
    Korrin::ComboThing *m_stereo = nullptr;
    QLabel *m_crispCaption = nullptr;
    Korrin::ComboThing *m_crisp = nullptr;

    Korrin::ComboThing *m_themeSelector = nullptr;
    QList<int> m_themeCodes; // theme code of each selector item
    Korrin::ComboThing *m_deviceSelector = nullptr;
    Korrin::LevelControl *m_levelControl = nullptr;
    QLabel *m_levelLabel = nullptr;
    Korrin::NaiveSvgButton *m_dragButton = nullptr;
    QProgressBar *m_dragProgress = nullptr;
    Korrin::DragLabel *m_dragLabel = nullptr;
    QPushButton *m_helpButton = nullptr;
    QPushButton *m_batchButton = nullptr;

    SavedLoops m_savedLoops;
    int m_currentLoop = -1; // the saved loop last chosen or saved, -1 none
    Korrin::ComboThing *m_loopSelector = nullptr;
    Korrin::NaiveSvgButton *m_saveLoopButton = nullptr;
    QCheckBox *m_trainer = nullptr;
    QLabel *m_trainerPass = nullptr;
    QSpinBox *m_trainerStart = nullptr;
    QSpinBox *m_trainerTarget = nullptr;
    QSpinBox *m_trainerStep = nullptr;
    QSpinBox *m_trainerPasses = nullptr;
    int m_shownTrainerPass = -1;
};

}
