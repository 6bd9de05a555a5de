// A sandbox for the edit view model's tests: settings, work folder, library, review store and console
// in a folder of the test's own, one key window on screen, and a way to let the main queue run.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../platform/media/MediaTestSupport.h"
#include "EventLoopWait.h"
#include "ads/Ads.h"
#include "foundation/Console.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "photos/PhotoLibrary.h"
#include "ui/Application.h"
#include "ui/StoreReview.h"

namespace edittest {

using qvtest::runFor;
using qvtest::waitUntil;

class Console {
public:
    void attach() {
        foundation::setConsoleSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    static void detach() { foundation::setConsoleSink(nullptr); }
    std::vector<QString> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const QString& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<QString> lines_;
};

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        const QString root = QString::fromStdString(dir.path().string());
        foundation::UserDefaults::setStandardFilePath(root + "/defaults.ini");
        foundation::UserDefaults::standard().registerDefaults({{"targetTypeIndexKey", 6}});
        foundation::setTemporaryDirectory(root + "/tmp");
        photos::PhotoLibrary::shared().setFolderPath(root + "/library");
        ui::StoreReview::setStoreFilePath(root + "/review.ini");
        ads::setConfiguration({/*loadDelayMs=*/5, /*failLoads=*/false});
        console.attach();
        showKeyWindow();
    }
    void TearDown() override {
        Console::detach();
        ui::Application::shared().connectedScenes.clear();
        // Let the main queue release what tests left on it while the folders still exist.
        runFor(20);
    }

    // One foreground-active window scene with a key window whose root is "ContentView".
    std::shared_ptr<ui::ViewController> showKeyWindow() {
        auto root = std::make_shared<ui::ViewController>();
        root->name = "ContentView";
        auto window = std::make_shared<ui::Window>();
        window->isKeyWindow = true;
        window->rootViewController = root;
        auto scene = std::make_shared<ui::Scene>();
        scene->activationState = ui::ActivationState::foregroundActive;
        scene->windows = {window};
        ui::Application::shared().connectedScenes = {scene};
        return root;
    }

    std::string path(const std::string& name) const { return dir / name; }
    QString qpath(const std::string& name) const { return QString::fromStdString(dir / name); }

    mediatest::TempDir dir;
    Console console;
};

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace edittest
