/*
 * Checks that a ring buffer moves only as many samples as fit or are available, logs each
 * shortfall and keeps samples in order. The suite shares one application object, set up before the
 * first test. The log test overfills and overdrains a buffer, then reads the log file back by
 * name.
 */
#include "app/RingBuffer.h"

#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <memory>

namespace {

class KorrinRingBuffer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        // QCoreApplication keeps references to argc and argv, so they must outlive this function.
        static int argc = 1;
        static char name[] = "korrin_ringbuffer_tests";
        static char *argv[] = {name, nullptr};
        s_app = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("Quorvel");
        QCoreApplication::setApplicationName("Tessaly Audio Ring Buffer Test");
    }

    static void TearDownTestSuite()
    {
        // The log is closed while the application object still exists.
        Vantor::Debug::close();
        delete s_app;
        s_app = nullptr;
    }

    static QString logText()
    {
        QFile f(Vantor::Debug::log().fileName());
        if (!f.open(QIODevice::ReadOnly)) return QString();
        return QString::fromUtf8(f.readAll());
    }

    static QCoreApplication *s_app;
};

QCoreApplication *KorrinRingBuffer::s_app = nullptr;

TEST_F(KorrinRingBuffer, WarningsGoToTheDebugLogNotStandardError)
{
    ASSERT_TRUE(Vantor::Debug::log().isOpen());
    Korrin::RingBuffer<float> levels(2);
    const float in[3] = {0.1f, 0.2f, 0.3f};
    testutil::StreamCapture err;
    EXPECT_EQ(levels.write(in, 3), 2);
    // Only two samples were stored, so out[2] stays unset and is not checked.
    float out[3];
    EXPECT_EQ(levels.read(out, 3), 2);
    EXPECT_EQ(levels.readOne(), 0.f);
    EXPECT_EQ(err.text(), "");

    const QString log = logText();
    EXPECT_TRUE(log.contains("]: WARNING: RingBuffer::write: 3 requested, only room for 2\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("]: WARNING: RingBuffer::read: 3 requested, only 2 available\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("]: WARNING: RingBuffer::readOne: no sample available\n")) << log.toStdString();
}

TEST_F(KorrinRingBuffer, PassesLevelsInOrderAcrossTheWrap)
{
    // Twenty values pass through room for three, two per round, so a block must sometimes straddle
    // the end of the storage.
    Korrin::RingBuffer<float> levels(3);
    float next = 0.f, expect = 0.f;
    for (int round = 0; round < 10; ++round) {
        const float in[2] = {next, next + 1.f};
        next += 2.f;
        ASSERT_EQ(levels.write(in, 2), 2);
        EXPECT_EQ(levels.readOne(), expect++);
        EXPECT_EQ(levels.readOne(), expect++);
        EXPECT_EQ(levels.readSpace(), 0);
        // Once drained, the full capacity of 3 is writable again.
        EXPECT_EQ(levels.writeSpace(), 3);
    }
}

}
