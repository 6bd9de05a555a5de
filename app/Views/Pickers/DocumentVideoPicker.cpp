/*
 * Builds a single-selection document picker for movie files, and its coordinator writes the first
 * picked path into the video URL binding. The coordinator keeps its own copy of the picker value,
 * so the binding outlives it.
 */
#include "DocumentVideoPicker.h"

namespace qv::pickers {

std::shared_ptr<DocumentVideoPicker::Coordinator> DocumentVideoPicker::makeCoordinator() const {
    return std::make_shared<Coordinator>(*this);
}

std::shared_ptr<photos::DocumentPickerViewController> DocumentVideoPicker::makeUIViewController(
    std::shared_ptr<Coordinator> coordinator) const {
    auto picker = std::make_shared<photos::DocumentPickerViewController>(
        QStringList{QString::fromLatin1(photos::kTypeMovie)}, true);
    picker->allowsMultipleSelection = false;
    picker->delegate = std::move(coordinator);
    return picker;
}

void DocumentVideoPicker::Coordinator::documentPicker(photos::DocumentPickerViewController&,
                                                      const QStringList& urls) {
    // An empty pick writes no URL here, while the image picker writes nothing at all.
    parent.videoURL.setWrappedValue(urls.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(urls.first()));
}

}  // namespace qv::pickers
