/*
 * Takes the program from its raw arguments to its exit status. main wraps guardedMain, turning an
 * escaped exception into a message and status 1, and closes the log after either outcome. Inside
 * guardedMain the order matters: the display check precedes the application object, the
 * application's names precede the hand-over and the settings, the hand-over precedes the first log
 * line, and the options are parsed before runStartupSequence builds the window. The application
 * object and the translators are locals there, so they outlive that call.
 */
#include "Debug.h"
#include "SignalWatcher.h"
#include "SingleInstance.h"
#include "StartupSequence.h"
#include "VantorApplication.h"

#include "zmaudiostream/AudioReadStreamFactory.h"

#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace Vantor;

namespace {

const char *const kVersion = "3.0.3";

// The control register belongs to the calling thread; the OR leaves its other bits, such as the
// rounding mode, as they were.
void setDenormalsAreZero()
{
#if defined(__SSE__) || defined(__x86_64__)
    // Flush-to-zero and denormals-are-zero: decaying filter and reverb tails
    // would otherwise cost orders of magnitude more per sample.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// Reads argv by hand because the answer is needed before the application object exists, and the
// command line parser works only after that. The loop starts at 1 to skip the program name.
bool wantsOnlyTextOutput(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "-v") || !std::strcmp(a, "--version") ||
            !std::strcmp(a, "-h") || !std::strcmp(a, "--help") ||
            !std::strcmp(a, "--help-all") || !std::strcmp(a, "-?")) {
            return true;
        }
    }
    return false;
}

bool haveDisplay()
{
    // Qt aborts on an empty platform name rather than choosing one.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// "x86_64" and "i386" give "Intel", "arm" and "arm64" give "ARM"; another name is returned
// unchanged. The result is used in the log's first line.
QString processorFamily()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch.startsWith("x86") || arch.startsWith("i386")) return "Intel";
    if (arch.startsWith("arm")) return "ARM";
    return arch;
}

QString platformName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel.isEmpty()) return QSysInfo::productType();
    // Raises the first letter only: "linux" becomes "Linux".
    return kernel.left(1).toUpper() + kernel.mid(1);
}

// Looks in the resources for the locale's languages in order of preference, for example
// vantor_de.qm for base "vantor". The application keeps a pointer to the translator without owning
// it, so the caller's object must live as long as texts are translated.
void loadTranslation(QTranslator &translator, const QLocale &locale,
                     const QString &base, const char *loaded, const char *failed)
{
    if (translator.load(locale, base, "_", ":/i18n", ".qm")) {
        Debug::log() << loaded << endl;
    } else {
        Debug::log() << failed << endl;
    }
    // Installed even after a failed load: an empty translator finds no texts, and the source
    // strings show.
    QCoreApplication::installTranslator(&translator);
}

QString supportedExtensions()
{
    QStringList list;
    for (const auto &e : brindlewick::AudioReadStreamFactory::getSupportedFileExtensions()) {
        list << QString::fromStdString(e);
    }
    return list.join(" ");
}

int guardedMain(int argc, char **argv)
{
    setDenormalsAreZero();

    // Naming happens before the application object exists, so name the
    // thread that will become its main thread.
    QThread::currentThread()->setObjectName("Main");

    // High-DPI scaling is settled when the application object is constructed, so this attribute
    // pair is set ahead of it.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);

    if (!haveDisplay()) {
        if (wantsOnlyTextOutput(argc, argv)) {
            // --help and --version need no window: let them work on a
            // machine without a display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            // Without a display, constructing the application object would abort, so the launch
            // ends here with a plain message and status 1.
            std::fprintf(stderr, "tessaly-audio: no display available (DISPLAY and WAYLAND_DISPLAY are unset)\n");
            return 1;
        }
    }

    VantorApplication app(argc, argv);

    QDir::addSearchPath("icons", ":/icons");
    QDir::addSearchPath("app-icon", ":/app-icon");
    QDir::addSearchPath("stylesheets", ":/qss");

    QIcon icon;
    bool iconFound = false;
    for (int size : {16, 32, 64, 128, 256, 512}) {
        // A size whose image is missing is skipped, and one that loads is enough to set the icon.
        // The outcome is carried in iconFound and logged later, since logging here would open the
        // log before the hand-over check.
        QImage image(QString("app-icon:/vantor-icon-%1-%2.png").arg("other").arg(size));
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
            iconFound = true;
        }
    }
    if (iconFound) QApplication::setWindowIcon(icon);

    // QSettings objects built without arguments find their store through these names, and the
    // socket path depends on the application's identity too. Set after the hand-over, they would
    // make a launch look in a different place from the running program.
    QCoreApplication::setOrganizationName("Quorvel");
    QCoreApplication::setOrganizationDomain("quorvel.com");
    QCoreApplication::setApplicationName("Tessaly Audio");
    QGuiApplication::setDesktopFileName("tessaly-audio");
    QCoreApplication::setApplicationVersion(kVersion);

    // A launch while the program runs hands its file to the running window
    // and leaves, before opening the log would truncate the running one's.
    if (SingleInstance::handOverToRunningInstance(app.arguments())) return 0;

    SignalWatcher::install({2, 15});

    Debug::log() << "Tessaly Audio v" << kVersion << " (" << platformName() << " "
                 << int(QSysInfo::WordSize) << "-bit, " << processorFamily()
                 << ") starting" << endl;

    const QLocale locale;
    Debug::log() << "main: Loading translations for current UI language [first of: "
                 << locale.uiLanguages().join(",") << "]" << endl;
    QTranslator qtTranslator;
    loadTranslation(qtTranslator, locale, "qtbase",
                    "main: Loaded Qt base translations",
                    "main: Failed to load Qt base translations for preferred language");
    // Qt asks the translator installed last first, so the application's own texts take precedence
    // over Qt's where both have one.
    QTranslator appTranslator;
    loadTranslation(appTranslator, locale, "vantor",
                    "main: Loaded app translations",
                    "main: Failed to load app translations for preferred language");

    QDir::addSearchPath("help", ":/help");
    QDir::addSearchPath("about", ":/about");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString("\nTessaly Audio is a convenient and flexible interactive utility for\n"
                "changing the speed and pitch of audio recordings.\n\n"
                "Copyright %1 Quorvel. Distributed without warranty.").arg("2023"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption clearConfig(
        "clear-config", "Clear the configuration and reset to factory settings.");
    const QCommandLineOption whatsNew("whats-new", "Show the What's New dialog.");
    const QCommandLineOption verbose("verbose", "Write very verbose information to log file.");
    parser.addOption(clearConfig);
    parser.addOption(whatsNew);
    parser.addOption(verbose);
    parser.addPositionalArgument(
        "file", QString("Audio file to open (supported: %1).").arg(supportedExtensions()),
        "[<file>]");
    // For --help, --version or an unknown option this call prints its text and ends the process,
    // so nothing below runs. The options must all be added before it, or they would count as
    // unknown.
    parser.process(app);

    // Both branches change the stored settings before the window is built, so the window starts
    // from the changed state. With both options given, clearing wins and the other branch is
    // skipped.
    if (parser.isSet(clearConfig)) {
        QSettings settings;
        settings.clear();
    } else if (parser.isSet(whatsNew)) {
        QSettings settings;
        settings.beginGroup("Version");
        settings.setValue("Last Run Version", QString());
        settings.endGroup();
    }

    StartupOptions options;
    options.files = parser.positionalArguments();
    options.verbose = parser.isSet(verbose);
    options.iconFound = iconFound;

    const int status = runStartupSequence(app, options);
    Debug::log() << "main: Done" << endl;
    return status;
}

}

int main(int argc, char **argv)
{
    int status = 1;
    try {
        status = guardedMain(argc, argv);
    } catch (const std::exception &e) {
        // Writing to the log can throw as well; swallowing that here lets the message still reach
        // stderr and the log still be closed.
        try {
            Debug::log() << "Uncaught exception at top level: " << e.what() << " - exiting" << endl;
        } catch (...) {
        }
        std::fprintf(stderr, "Uncaught exception at top level: %s - exiting\n", e.what());
        status = 1;
    } catch (...) {
        try {
            Debug::log() << "Unknown exception at top level - exiting" << endl;
        } catch (...) {
        }
        std::fprintf(stderr, "Unknown exception at top level - exiting\n");
        status = 1;
    }
    // By now guardedMain has returned or unwound, so its application object and translators are
    // gone, and what their destruction logs still reaches an open log.
    Debug::close();
    return status;
}
