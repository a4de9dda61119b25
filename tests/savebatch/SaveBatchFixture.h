// Helpers of the save and batch tests: audio files in and out, and driving
// modal dialogs from inside their own event loops.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sbtest {

void writeAudio(const QString &path, const std::vector<float> &interleaved, int channels, int rate);

struct Decoded {
    std::vector<float> interleaved;
    int channels = 0;
    int rate = 0;
    size_t frames() const { return channels ? interleaved.size() / size_t(channels) : 0; }
    std::vector<float> left() const;
};
Decoded readAudio(const QString &path);

// The same signal in both channels.
std::vector<float> stereo(const std::vector<float> &mono);

// A click (a short decaying burst) on every beat.
std::vector<float> clicks(int rate, double seconds, double bpm);

// Bits per sample in a RIFF file's "fmt " chunk, or -1.
int wavBitsPerSample(const QString &path);

// Every entry of a folder, hidden ones too (a leftover ".part" file).
QStringList entriesOf(const QString &folder);

// An AAC file in an MP4 container whose audio sample entry is renamed to
// `fourcc` ("mp4a" leaves it as encoded; "drms" makes it look like a
// FairPlay protected file). False when this build cannot encode AAC.
bool makeMp4Audio(const QString &path, const char *fourcc);

// Turns the event loop until `done` holds or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 120000);

// Puts a name in a file dialog's name field as a user typing it would.
// QFileDialog::selectFile leaves the field alone while it has the focus,
// which it has or not depending on when the window manager activates the
// dialog.
inline void typeFileName(QFileDialog *d, const QString &name)
{
    if (auto *edit = d->findChild<QLineEdit *>("fileNameEdit")) {
        edit->setText(name);
    } else {
        d->selectFile(name);
    }
}

// Once a modal widget of type T (with this object name, if given) is the
// active one, runs `action` on it, from inside its event loop. Gives up
// after a minute, closing whatever is modal then so that the test fails
// instead of hanging.
template <typename T>
void whenModal(std::function<void(T *)> action, const QString &objectName = QString())
{
    auto *timer = new QTimer(qApp);
    auto *ticks = new int(0);
    QObject::connect(timer, &QTimer::timeout, timer, [=]() {
        T *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (w && (objectName.isEmpty() || w->objectName() == objectName)) {
            timer->stop();
            timer->deleteLater();
            delete ticks;
            action(w);
            return;
        }
        if (++*ticks > 6000) {
            timer->stop();
            timer->deleteLater();
            delete ticks;
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " "
                          << objectName.toStdString() << " appeared";
            if (QWidget *m = QApplication::activeModalWidget()) m->close();
        }
    });
    timer->start(10);
}

}
