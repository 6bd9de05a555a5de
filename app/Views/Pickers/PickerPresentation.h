// One presentation of a video picker, from the sheet's opening to its end: the coordinator and
// then the controller are made once, when the sheet opens, and the sheet's result is handed to
// them. The screen that presents the sheet owns this while the sheet is shown. Main thread.
#pragma once

#include <QVariantList>
#include <functional>
#include <memory>

#include "DocumentVideoPicker.h"
#include "VideoPicker.h"

namespace qv::pickers {

class VideoPickerPresentation {
  public:
    // `dismiss` closes the sheet (the presenter's flag set to false); the coordinator calls it
    // first when the pick ends. It may destroy this presentation.
    VideoPickerPresentation(const VideoPicker& picker, std::function<void()> dismiss);
    // PhotoPickerSheet's finishedPicking(results).
    void finishPicking(const QVariantList& results);
    const std::shared_ptr<photos::PickerViewController>& controller() const { return controller_; }

  private:
    std::shared_ptr<VideoPicker::VideoCoordinator> coordinator_;
    std::shared_ptr<photos::PickerViewController> controller_;
};

class DocumentVideoPickerPresentation {
  public:
    explicit DocumentVideoPickerPresentation(const DocumentVideoPicker& picker);
    // DocumentPickerDialog's pickedDocuments(urls).
    void pickDocuments(const QVariantList& urls);
    const std::shared_ptr<photos::DocumentPickerViewController>& controller() const {
        return controller_;
    }

  private:
    std::shared_ptr<DocumentVideoPicker::Coordinator> coordinator_;
    std::shared_ptr<photos::DocumentPickerViewController> controller_;
};

}  // namespace qv::pickers
