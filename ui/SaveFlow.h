// Save As from the main window: the file dialog, then the current section
// rendered on a worker thread behind a progress dialog with Cancel.
#pragma once

#include <QString>

class QWidget;

namespace Vantor {

class Processor;

// "Song (80%, -2)" style: the track name with the change in it (no
// extension): the speed in percent, then the pitch change in semitones
// when there is one. Characters that cannot stand in a file name become
// "-".
QString defaultSaveName(const QString &trackName, double timeRatio, double pitchScale);

// Its parts: "80%" (the speed), and "-2" or "+0.5" (semitones; empty when
// the pitch is unchanged).
QString speedChangeText(double timeRatio);
QString pitchChangeText(double pitchScale);

// The path the user typed, with ".wav" or ".opus" kept, or else the chosen
// format's extension added: the extension picks the format, so "x.mp3"
// would otherwise be a WAV file under a misleading name.
QString withAudioExtension(const QString &path, const QString &formatExtension);

// The whole Save As flow; returns the path written, or empty (cancelled or
// failed; a failure has been shown in a critical box).
QString saveProcessedAs(QWidget *parent, Processor &processor, const QString &startDirectory);

// Its second half, without the file dialog: renders the current range to
// `path` behind a modal progress dialog (object name "saveProgress") and
// shows a failure. While the file is still loading it waits for the load
// to end, so that the range means what the position bar shows then.
// Returns true when the file was written.
bool saveProcessedTo(QWidget *parent, Processor &processor, const QString &path);

}
