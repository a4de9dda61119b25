// Widget tests need an application object before any widget exists.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keeps the debug log out of the user's own data folder.
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName("Quorvel");
    QApplication::setApplicationName("Tessaly Audio widget tests");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
