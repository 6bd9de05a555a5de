// One image from the photo library, written through a binding. No screen presents it.
#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <vector>

#include "Binding.h"
#include "photos/Picker.h"

namespace qv::pickers {

struct ImagePicker {
    Binding<std::optional<QImage>> image;

    class Coordinator;

    std::shared_ptr<Coordinator> makeCoordinator() const;
    // Images, with every other setting at its default.
    static photos::PickerConfiguration makeConfiguration();
    std::shared_ptr<photos::PickerViewController> makeUIViewController(
        std::shared_ptr<Coordinator> coordinator) const;
};

class ImagePicker::Coordinator : public photos::PickerViewControllerDelegate,
                                 public std::enable_shared_from_this<Coordinator> {
  public:
    explicit Coordinator(ImagePicker parent) : parent(std::move(parent)) {}
    const ImagePicker parent;

    // Main thread: dismisses, then loads the first result's image; the load's error is
    // dropped and the image (or no image) is written on the main queue.
    void picker(photos::PickerViewController& picker,
                std::vector<photos::PickerResult> results) override;
};

}  // namespace qv::pickers
