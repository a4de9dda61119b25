// The look tests run in a private home, so settings start empty and the
// user's own are never touched; the search paths are those the program
// registers at start.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    QApplication::setOrganizationName("Quorvel");
    QApplication::setApplicationName("Tessaly Audio");
    QApplication::setApplicationVersion("3.0.3");
    QApplication app(argc, argv);
    QDir::addSearchPath("icons", ":/icons");
    QDir::addSearchPath("stylesheets", ":/qss");
    QDir::addSearchPath("help", ":/help");
    QDir::addSearchPath("about", ":/about");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
