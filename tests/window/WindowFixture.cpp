/*
 * Gives each test cleared settings, its own processor and window, and a record of the message
 * boxes raised. Settings and the message observer are prepared before the window is built, so its
 * start-up already runs under them. Loading is awaited by running the event loop until a condition
 * holds. The free functions supply input: a playable tone, and a stream that fails part way.
 */
#include "WindowFixture.h"

#include "Debug.h"
#include "RecentFiles.h"
#include "SilentLogger.h"

#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"
#include "zmaudiostream/StreamRegistration.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <cmath>
#include <stdexcept>

namespace windowtest {

void WindowTest::SetUp()
{
    QSettings().clear();
    // Comes after the clear, as this shared object outlives single tests and could otherwise carry
    // entries over.
    Korrin::RecentFiles::getInstance().reload();
    logStart = logLines().size();
    Vantor::setMessageObserver([this](const QString &title, const QString &text) {
        boxes.push_back({ title, text });
    });
    makeWindow();
}

void WindowTest::TearDown()
{
    // The window closes while the observer is still set, so boxes raised on closing are recorded.
    // The observer captures this fixture and must be gone before the fixture is.
    closeWindow();
    Vantor::setMessageObserver(nullptr);
}

void WindowTest::makeWindow()
{
    closeWindow();
    processor = std::make_unique<Vantor::Processor>(std::make_shared<Vantor::SilentLogger>());
    window = std::make_unique<Vantor::Interface>(*processor);
    QCoreApplication::processEvents();
}

void WindowTest::closeWindow()
{
    // The window was built on a reference to the processor, so it has to go first.
    window.reset();
    processor.reset();
}

bool WindowTest::waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Runs the event loop, so the timers that done() may depend on can fire.
        QTest::qWait(10);
    }
    return true;
}

void WindowTest::openAndLoad(const QString &path)
{
    window->open(path);
    // A failed assertion leaves this function alone; the calling test carries on.
    ASSERT_TRUE(waitFor([&] { return !window->isPollTimerActive(); })) << "load never finished";
}

QStringList WindowTest::titles() const
{
    QStringList t;
    for (const Box &b : boxes) t << b.title;
    return t;
}

int WindowTest::count(const QString &title) const
{
    return titles().count(title);
}

QStringList WindowTest::logLines()
{
    QFile f(Vantor::Debug::log().fileName());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n');
}

QStringList WindowTest::logSince() const
{
    return logLines().mid(logStart);
}

QString writeTone(const QString &path, double seconds, double frequency)
{
    const size_t frames = size_t(std::lround(seconds * 44100));
    const std::vector<float> mono = testutil::sine(frequency, 44100.0, frames, 0.5);
    std::vector<float> stereo(frames * 2);
    for (size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), 2, 44100));
    // The writer is destroyed on return, before the caller can open the file.
    w->putInterleavedFrames(frames, stereo.data());
    return path;
}

namespace {
// Takes its length from the file name: "5000.brokenaudio" yields 5000 frames, a name that is no
// number yields none.
class BrokenReadStream : public brindlewick::AudioReadStream
{
public:
    explicit BrokenReadStream(std::string path)
    {
        m_limit = size_t(QFileInfo(QString::fromStdString(path)).baseName().toLongLong());
        m_channelCount = 2;
        m_sampleRate = 44100;
    }

protected:
    size_t getFrames(size_t count, float *frames) override
    {
        // A request that crosses the limit is cut short first. With a limit of 1000 and requests
        // of 600, the calls give 600, then 400, then throw.
        if (m_done >= m_limit) throw std::runtime_error("damaged frame");
        const size_t n = std::min(count, m_limit - m_done);
        for (size_t i = 0; i < n * 2; ++i) frames[i] = 0.25f;
        m_done += n;
        return n;
    }

private:
    size_t m_limit = 0;
    size_t m_done = 0;
};
}

void registerBrokenReader()
{
    brindlewick::registerReadStreams();
    // Static, so repeated calls register the reader once.
    static brindlewick::AudioReadStreamBuilder<BrokenReadStream> builder(
        "tessaly-test:BrokenReadStream", { "brokenaudio" });
}

}
