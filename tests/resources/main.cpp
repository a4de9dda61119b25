// Painting icons needs a GUI application object; no window is shown.
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keeps the debug log out of the user's own data folder.
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication::setOrganizationName("Quorvel");
    QGuiApplication::setApplicationName("Tessaly Audio resource tests");
    QGuiApplication app(argc, argv);
    // The program registers this prefix at start-up.
    QDir::addSearchPath("app-icon", ":/app-icon");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
