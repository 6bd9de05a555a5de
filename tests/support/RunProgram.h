// Runs a helper program (ffmpeg making a test clip) and waits for it. Spawned through the C
// library rather than QProcess: QProcess starts its child with a raw clone() that the thread
// checker never sees, after which it loses track of the main thread's locks.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

extern char** environ;

namespace qvtest {

// The program's exit status, or -1 when it could not be started or died of a signal.
inline int runProgram(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvtest
