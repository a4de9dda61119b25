// take-screenshots: pictures of the real main window for the help book.
//
//     take-screenshots <output folder> <name>...
//
// writes <output folder>/<name>.png for each name it knows (see `shots`
// below): the window in the Day theme with a short recording loaded, a
// range chosen and the speed and pitch changed, the whole window and parts
// of it. It runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise, in a private home, so the user's settings are never touched.
// An unknown name fails, so the build's list and this one stay in step.
#include "BatchDialog.h"
#include "Interface.h"
#include "MessageBoxes.h"

#include "AlternativeDial.h"
#include "ComboThing.h"
#include "DraggableRangeProgressBar.h"

#include "Processor.h"
#include "SilentLogger.h"

#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Vantor;

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// A few bars of plucked notes, so the recording has something to show.
void writeRecording(const QString &path)
{
    const int rate = 44100;
    const double notes[] = { 220.0, 277.18, 329.63, 440.0, 329.63, 277.18, 246.94, 293.66 };
    const double noteSeconds = 0.5;
    const int repeats = 6;
    const size_t frames = size_t(rate * noteSeconds * 8 * repeats);
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const int note = int(t / noteSeconds) % 8;
        const double since = std::fmod(t, noteSeconds);
        const double v = 0.4 * std::exp(-4.0 * since) * std::sin(2 * M_PI * notes[note] * t);
        samples[2 * i] = float(v);
        samples[2 * i + 1] = float(0.8 * v);
    }
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, rate));
    if (!w) fail("cannot write " + path);
    w->putInterleavedFrames(frames, samples.data());
}

void waitFor(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000) fail(QString("timed out waiting for %1").arg(what));
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void settle()
{
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The part of `within` that holds every widget given, with a margin.
QPixmap around(QWidget *within, const QList<QWidget *> &widgets, int margin)
{
    QRect r;
    for (QWidget *w : widgets) r |= QRect(w->mapTo(within, QPoint(0, 0)), w->size());
    return within->grab(r.adjusted(-margin, -margin, margin, margin) & within->rect());
}

template <typename T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(name);
    if (!w) fail(QString("no widget \"%1\"").arg(name));
    return w;
}

}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <name>...\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No sound is needed for pictures; don't wait for a device.
    qputenv("PULSE_SERVER", "unix:/nonexistent/tessaly-screenshots");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());

    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quorvel");
    QCoreApplication::setApplicationName("Tessaly Audio");
    QCoreApplication::setApplicationVersion("3.0.3");
    QDir::addSearchPath("icons", ":/icons");
    QDir::addSearchPath("stylesheets", ":/qss");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));

    // The program's font, as its start-up sets it.
    QFont font = QApplication::font();
    font.setPointSize(10);
    font.setWeight(57);
    QApplication::setFont(font);

    setMessageObserver([](const QString &, const QString &) {});

    try {
        const QDir out(QString::fromLocal8Bit(argv[1]));
        if (!out.exists() && !QDir().mkpath(out.path())) fail("cannot create " + out.path());

        const QString recording = home.filePath("Evening Practice.wav");
        writeRecording(recording);

        // The sound library reports every device it fails to probe on
        // standard error; none is needed here, so neither is the report.
        const int savedStderr = dup(2);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 2);
        Processor processor(std::make_shared<SilentLogger>());
        Interface window(processor);
        if (savedStderr >= 0) {
            dup2(savedStderr, 2);
            close(savedStderr);
        }
        if (devNull >= 0) close(devNull);
        window.show();
        settle();
        window.open(recording);
        waitFor([&] { return !window.isPollTimerActive(); }, "the recording to load");

        // As a turn of each dial would.
        child<Korrin::AlternativeDial>(&window, "speed")->setValue(88);
        window.speedChange(88);
        child<Korrin::AlternativeDial>(&window, "semitones")->setValue(-2);
        window.pitchSemisChange(-2);
        auto *bar = child<Korrin::DraggableRangeProgressBar>(&window, "playprogress");
        // A section whose handles leave the name readable.
        bar->setRangeStart(0.1f);
        bar->setRangeEnd(0.9f);
        window.jumpToProportion(0.3f);
        settle();

        std::unique_ptr<BatchDialog> batch;
        auto openPanel = [&] {
            if (!child<QWidget>(&window, "speedbox")->isVisible()) window.toggleExtras();
            settle();
        };

        // Two saved loops, the later one chosen; the window's state stays.
        auto saveLoops = [&] {
            openPanel();
            if (child<Korrin::ComboThing>(&window, "savedloops")->count() > 0) return;
            window.saveCurrentLoopAs("Verse");
            bar->setRangeStart(0.4f);
            bar->setRangeEnd(0.6f);
            window.pitchSemisChange(0);
            window.saveCurrentLoopAs(QString::fromUtf8(u8"Solo, bars 17\u201324"));
            bar->setRangeStart(0.1f);
            bar->setRangeEnd(0.9f);
            window.pitchSemisChange(-2);
            settle();
        };

        const std::map<QString, std::function<QPixmap()>> shots = {
            { "main-window", [&] {
                  if (child<QWidget>(&window, "speedbox")->isVisible()) window.toggleExtras();
                  settle();
                  return window.grab();
              } },
            { "main-window-options", [&] { openPanel(); return window.grab(); } },
            { "transport", [&] {
                  return around(&window, { child<QWidget>(&window, "rewind"), child<QWidget>(&window, "loop") }, 6);
              } },
            { "position-bar", [&] { return around(&window, { bar }, 6); } },
            { "speed-box", [&] { openPanel(); return child<QGroupBox>(&window, "speedbox")->grab(); } },
            { "pitch-box", [&] { openPanel(); return child<QGroupBox>(&window, "pitchbox")->grab(); } },
            { "options-box", [&] { openPanel(); return child<QGroupBox>(&window, "optbox")->grab(); } },
            { "misc-box", [&] { openPanel(); return child<QGroupBox>(&window, "miscbox")->grab(); } },
            { "practice-box", [&] {
                  saveLoops();
                  // The trainer on, as it shows during its first pass.
                  auto *trainer = child<QCheckBox>(&window, "trainer");
                  trainer->setChecked(true);
                  settle();
                  const QPixmap picture = child<QGroupBox>(&window, "practicebox")->grab();
                  trainer->setChecked(false);
                  child<Korrin::AlternativeDial>(&window, "speed")->setValue(88);
                  window.speedChange(88);
                  return picture;
              } },
            { "saved-loops-menu", [&] {
                  saveLoops();
                  auto *selector = child<Korrin::ComboThing>(&window, "savedloops");
                  selector->buttonClicked();
                  settle();
                  const QPixmap picture = selector->menu()->grab();
                  selector->menu()->hide();
                  return picture;
              } },
            { "batch-dialog", [&] {
                  BatchRequest request;
                  request.timeRatio = processor.getTimeRatio();
                  request.pitchScale = processor.getPitchScale();
                  request.targetTempo = 120.0;
                  batch = std::make_unique<BatchDialog>(request, &window);
                  batch->setFolder(home.path());
                  batch->show();
                  settle();
                  return batch->grab();
              } },
        };

        for (int i = 2; i < argc; ++i) {
            const QString name = QString::fromLocal8Bit(argv[i]);
            const auto shot = shots.find(name);
            if (shot == shots.end()) fail("no picture called \"" + name + "\"");
            const QPixmap picture = shot->second();
            const QString file = out.filePath(name + ".png");
            if (picture.isNull() || !picture.save(file, "PNG")) fail("cannot write " + file);
        }
        if (batch) batch->hide();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "take-screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
