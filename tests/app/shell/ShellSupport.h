// What the shell tests share: captured console lines and a fresh standard user-defaults store.
#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <mutex>

#include "foundation/Console.h"
#include "foundation/UserDefaults.h"

namespace shelltest {

class ConsoleCapture {
  public:
    ConsoleCapture() {
        foundation::setConsoleSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_ << line;
        });
    }
    ~ConsoleCapture() { foundation::setConsoleSink(nullptr); }
    QStringList take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    QStringList lines_;
};

// Points the standard store at a new empty file for the life of this object.
class FreshDefaults {
  public:
    FreshDefaults() { foundation::UserDefaults::setStandardFilePath(dir_.filePath("d.ini")); }
    QString path() const { return dir_.filePath("d.ini"); }

  private:
    QTemporaryDir dir_;
};

}  // namespace shelltest
