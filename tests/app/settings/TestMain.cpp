// The settings tests run on a Qt GUI event loop (links and mail go through the desktop services),
// offscreen, with the English string table.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "foundation/LocalizedStrings.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    foundation::loadLocalizedStrings("en");
    return RUN_ALL_TESTS();
}
