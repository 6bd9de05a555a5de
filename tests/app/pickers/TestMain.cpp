// The pickers' tests run on a Qt event loop: the main queue is the test's own thread. The copy of a
// large file runs in a process of its own ("--child copy <source> <temporary folder>"), so that its
// peak memory is its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>

int runCopyChild(const char* source, const char* temporaryFolder);

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "copy") == 0) {
        QCoreApplication app(argc, argv);
        return runCopyChild(argv[3], argv[4]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
