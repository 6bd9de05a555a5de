// Runs test code in a forked child: for resource limits and for file permissions as a normal user
// sees them, which root would ignore. The child reports through its exit status.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <functional>

namespace testsupport {

inline constexpr uid_t kNobodyId = 65534;

// The exit status of `body` run in a child, or -1 when the child died of a signal.
inline int runInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child only: root gives up its rights and becomes `nobody`, so permissions apply to it.
inline bool dropRootInChild() {
    if (::geteuid() != 0) return true;
    return ::setgid(kNobodyId) == 0 && ::setuid(kNobodyId) == 0;
}

// Hands `path` to `nobody` when running as root (so the child of dropRootInChild may change it).
inline bool giveToNobodyIfRoot(const QString& path) {
    if (::geteuid() != 0) return true;
    return ::lchown(QFile::encodeName(path).constData(), kNobodyId, kNobodyId) == 0;
}

inline bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace testsupport
