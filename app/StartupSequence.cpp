#include "StartupSequence.h"

#include "Debug.h"
#include "LogAdapters.h"
#include "Processor.h"
#include "SignalWatcher.h"
#include "SingleInstance.h"
#include "VantorApplication.h"

#include "Interface.h"

#include "zmaudiostream/PrintableText.h"

#include <QApplication>
#include <QFontInfo>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <memory>

namespace Vantor {

namespace {
// The platform may call these on any thread: log, then hand over to the
// window's thread.
void deviceListChanged(void *context)
{
    Debug::log() << "audioDeviceListChanged called" << endl;
    QMetaObject::invokeMethod(static_cast<Interface *>(context), "audioDeviceListChanged",
                              Qt::QueuedConnection);
}

void defaultInputChanged(void *context)
{
    Debug::log() << "audioDefaultInputDeviceChanged called" << endl;
    QMetaObject::invokeMethod(static_cast<Interface *>(context), "audioDefaultInputDeviceChanged",
                              Qt::QueuedConnection);
}

void defaultOutputChanged(void *context)
{
    Debug::log() << "audioDefaultOutputDeviceChanged called" << endl;
    QMetaObject::invokeMethod(static_cast<Interface *>(context), "audioDefaultOutputDeviceChanged",
                              Qt::QueuedConnection);
}

void setApplicationFont()
{
    QFont font = QApplication::font();
    QFont wanted = font;
    wanted.setFamily("Segoe UI");
    if (QFontInfo(wanted).family() == "Segoe UI") font = wanted;
    font.setPointSize(10);
    font.setWeight(57);
    QApplication::setFont(font);
}
}

int runStartupSequence(VantorApplication &app, const StartupOptions &options)
{
    if (!options.iconFound) {
        Debug::log() << "Note: Failed to find icon files in resources" << endl;
    }

    setApplicationFont();
    Tessaly::TessalyStretcher::setDefaultDebugLevel(options.verbose ? 2 : 1);

    auto afLog = std::make_unique<AFLogCallback>();
    brindlewick::AudioFactory::setLogCallback(afLog.get());

    // The playback stretcher logs from the audio callback, which must not
    // wait for the log file: its messages are queued and written from here.
    auto tessalyLog = std::make_shared<TessalyLogCallback>(true);
    QTimer logFlush;
    QObject::connect(&logFlush, &QTimer::timeout, [tessalyLog] { tessalyLog->flush(); });
    logFlush.start(250);
    auto processor = std::make_unique<Processor>(tessalyLog);
    Debug::log() << "main: Created processor" << endl;

    auto window = std::make_unique<Interface>(*processor);
    Debug::log() << "main: Created interface" << endl;
    // From here a termination signal closes the window as the user would,
    // so that what it stores on closing is stored.
    static std::atomic<bool> quitRequested{false};
    SignalWatcher::setQuitHandler([] {
        quitRequested.store(true);
        QMetaObject::invokeMethod(qApp, "closeAllWindows", Qt::QueuedConnection);
        QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
    });

    AudioDeviceMonitor::registerCallback(deviceListChanged, defaultInputChanged,
                                         defaultOutputChanged, window.get());
    Debug::log() << "main: Registered audio device change callbacks" << endl;

    app.setInterface(window.get());
    // Later launches hand their files to this window from here on, also
    // while a first-run dialog holds up the rest of the start.
    auto singleInstance = std::make_unique<SingleInstance>(window.get());
    singleInstance->listen(SingleInstance::socketPath());

    window->show();
    Debug::log() << "main: Showed interface" << endl;
    window->welcome();

    if (!options.files.isEmpty()) {
        Debug::log() << "main: Opening file argument from command line: "
                     << brindlewick::printableText(options.files.first().toStdString()) << endl;
        window->open(options.files.first());
    }

    Debug::log() << "main: And we're running" << endl;
    // A signal that came while a dialog ran its own loop ended that loop,
    // not this one, which has not started yet.
    const int status = quitRequested.load() ? 0 : app.exec();
    SignalWatcher::setQuitHandler(nullptr);
    Debug::log() << "main: Application closed, cleaning up" << endl;

    singleInstance.reset();
    app.setInterface(nullptr);
    window.reset();
    processor.reset();
    logFlush.stop();
    brindlewick::AudioFactory::setLogCallback(nullptr);
    afLog.reset();
    tessalyLog.reset();
    return status;
}

}
