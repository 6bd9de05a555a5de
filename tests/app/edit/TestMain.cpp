// The edit tests run on a Qt event loop: the main queue is the test's own thread. A test that needs a
// process of its own (under a file-size limit) runs this binary again with "--child".
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>

int runChildScenario(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChildScenario(argc - 2, argv + 2);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
