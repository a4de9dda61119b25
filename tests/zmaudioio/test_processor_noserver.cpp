// With no sound server at all, choosing a device fails with its reason and
// playing only warns.
#include "SilentLogger.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace Vantor;

TEST(ProcessorWithoutSound, DeviceFailsAndPlayWarns)
{
    QTemporaryDir home;
    // Set before the Processor exists, so that the log file opens inside the temporary directory
    // and not in the user's own data.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    int argc = 1;
    char name[] = "test";
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tessaly Audio Tests");

    const QString logPath = home.path() + "/Tessaly Audio Tests/log/debug.log";
    {
        // The inner block destroys the Processor before the log is closed and read.
        Processor p(std::make_shared<SilentLogger>());
        std::string error;
        EXPECT_FALSE(p.selectPlaybackDevice(Processor::DeviceSelection(), error));
        EXPECT_NE(error.find("Device unavailable"), std::string::npos) << error;
        p.play();
        EXPECT_TRUE(p.isPlaying()); // silently: nothing pulls samples
        p.pause();
    }
    // Closes the log first, so that all its text is in the file when it is read back.
    Debug::close();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The reason must reach the log as well as the error string checked above.
    EXPECT_TRUE(text.contains("Processor::selectPlaybackDevice: Failed to create playback target: error is \""));
    EXPECT_TRUE(text.contains("]: WARNING: Processor::setPlaying: No playback target has been opened, no sound will be heard\n"));
    EXPECT_TRUE(text.contains("]: (You need to call Processor::selectPlaybackDevice)\n"));
}
