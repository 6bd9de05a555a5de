// Runs the edit view model as the edit screen does, for the media benchmarks: its settings, work
// folder and library in a folder of the run's own, and its main queue pumped while waiting.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <string>

#include "EditViewModel.h"
#include "ads/Ads.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "photos/PhotoLibrary.h"

namespace mediabench {

inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// A view model on `clip` with subject face and pixellate at 0.3, its previews finished.
inline std::shared_ptr<qv::EditViewModel> faceViewModel(const std::string& clip, const std::string& root) {
    const QString r = QString::fromStdString(root);
    QDir().mkpath(r);
    foundation::UserDefaults::setStandardFilePath(r + "/defaults.ini");
    foundation::setTemporaryDirectory(r + "/tmp");
    photos::PhotoLibrary::shared().setFolderPath(r + "/library");
    foundation::UserDefaults::standard().setInteger(1, "fileTypeIndexKey");  // MPEG-4, as the baseline
    auto vm = qv::EditViewModel::make();
    vm->setSelectedTargetType(qv::BlurTargetType::face);
    vm->loadVideo(QString::fromStdString(clip));
    pumpUntil([&] { return !vm->isConverting(); }, 60000);
    return vm;
}

// One save through the view model; false when it ended in an alert.
inline bool exportThroughViewModel(qv::EditViewModel& vm) {
    vm.exportVideo();
    if (!pumpUntil([&] { return !vm.isVideoProcessing(); }, 600000)) return false;
    return !vm.hasAlert();
}

}  // namespace mediabench
