/*
 * Builds the photo-library picker for one image and the coordinator that answers it. The
 * controller is made with the coordinator as its delegate; when the pick ends, the coordinator
 * loads the first result's image and writes it through the binding it copied from its parent. The
 * load's completion captures the coordinator, so the coordinator lives until the load answers.
 */
#include "ImagePicker.h"

#include "foundation/MainQueue.h"

namespace qv::pickers {

std::shared_ptr<ImagePicker::Coordinator> ImagePicker::makeCoordinator() const {
    return std::make_shared<Coordinator>(*this);
}

photos::PickerConfiguration ImagePicker::makeConfiguration() {
    photos::PickerConfiguration configuration;
    configuration.filter = photos::PickerConfiguration::Filter::images;
    return configuration;
}

std::shared_ptr<photos::PickerViewController> ImagePicker::makeUIViewController(
    std::shared_ptr<Coordinator> coordinator) const {
    auto picker = std::make_shared<photos::PickerViewController>(makeConfiguration());
    picker->delegate = std::move(coordinator);
    return picker;
}

void ImagePicker::Coordinator::picker(photos::PickerViewController& picker,
                                      std::vector<photos::PickerResult> results) {
    picker.dismiss();
    // A cancelled sheet gives an empty list; the sheet is already closed, and the binding keeps
    // its previous value.
    if (results.empty()) return;
    const auto provider = results.front().itemProvider;
    if (!provider || !provider->canLoadImage()) return;
    provider->loadImage(
        [self = shared_from_this()](std::optional<QImage> image, std::optional<photos::ItemError>) {
            // The binding is written only from the main queue, whatever thread the completion runs
            // on.
            foundation::dispatchAsyncMain(
                [binding = self->parent.image, image = std::move(image)]() mutable {
                    binding.setWrappedValue(std::move(image));
                });
        });
}

}  // namespace qv::pickers
