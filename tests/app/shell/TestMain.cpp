// The shell tests run on a Qt GUI event loop (offscreen unless a platform is chosen), with the
// standard user defaults in a folder of their own.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "foundation/UserDefaults.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    foundation::UserDefaults::setStandardFilePath(dir.filePath("defaults.ini"));
    return RUN_ALL_TESTS();
}
