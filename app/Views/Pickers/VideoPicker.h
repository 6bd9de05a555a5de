// The photo-library picker for the one video to edit: the picked video's file is copied into the
// work folder and the copy's path goes to the home screen's video binding; a failed copy raises an
// alert through the alert binding instead.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "AlertTypes.h"
#include "Binding.h"
#include "photos/Picker.h"

namespace qv::pickers {

struct VideoPicker {
    Binding<std::optional<QString>> videoURL;
    Binding<std::optional<AlertTypes>> alert;

    class VideoCoordinator;

    std::shared_ptr<VideoCoordinator> makeCoordinator() const;
    // Videos only, one at a time, handed over as the library holds them.
    static photos::PickerConfiguration makeConfiguration();
    std::shared_ptr<photos::PickerViewController> makeUIViewController(
        std::shared_ptr<VideoCoordinator> coordinator) const;
};

class VideoPicker::VideoCoordinator : public photos::PickerViewControllerDelegate,
                                      public std::enable_shared_from_this<VideoCoordinator> {
  public:
    explicit VideoCoordinator(VideoPicker parent) : parent(std::move(parent)) {}
    const VideoPicker parent;

    // Main thread. Dismisses first, whatever the outcome; then loads the first result's movie.
    void picker(photos::PickerViewController& picker,
                std::vector<photos::PickerResult> results) override;
    // The load's completion, on the item provider's thread: copies the file into the work
    // folder before returning (the source is valid only until then) and posts the copy's path,
    // or the error as an alert, to the main queue.
    void importPickedFile(const std::optional<QString>& url,
                          const std::optional<photos::ItemError>& error);
};

}  // namespace qv::pickers
