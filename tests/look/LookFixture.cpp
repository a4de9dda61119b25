/*
 * Gives each test cleared settings, a record of message box titles and a mark in the debug log,
 * and builds or tears down the window and its processor on request.
 */
#include "LookFixture.h"

#include "Debug.h"
#include "MessageBoxes.h"
#include "SilentLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace looktest {

namespace {
QStringList logLines()
{
    QFile f(Vantor::Debug::log().fileName());
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Whole lines only: the text ends with a line feed.
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
}

void LookTest::SetUp()
{
    QSettings().clear();
    // The log is not emptied between tests; the line count taken here is what logSince() skips.
    logStart = logLines().size();
    Vantor::setMessageObserver([this](const QString &title, const QString &) { boxes << title; });
}

void LookTest::TearDown()
{
    closeWindow();
    // The observer captures this fixture, so it must be gone before the fixture is destroyed.
    Vantor::setMessageObserver(nullptr);
}

void LookTest::makeWindow()
{
    closeWindow();
    processor = std::make_unique<Vantor::Processor>(std::make_shared<Vantor::SilentLogger>());
    window = std::make_unique<Vantor::Interface>(*processor);
    QCoreApplication::processEvents();
}

void LookTest::closeWindow()
{
    // The window was built on a reference to the processor, so it has to go first.
    window.reset();
    processor.reset();
}

QStringList LookTest::logSince() const
{
    QStringList lines = logLines().mid(logStart);
    // Without the "@<ms> [<thread>]: " prefix.
    for (QString &line : lines) line = line.mid(line.indexOf("]: ") + 3);
    return lines;
}

QString storedTheme()
{
    QSettings s;
    s.beginGroup("General");
    return s.contains("theme") ? s.value("theme").toString() : QString("<absent>");
}

}
