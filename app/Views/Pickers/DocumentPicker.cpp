/*
 * Builds a single-selection document picker for image files, and its coordinator decodes the first
 * picked file into the image binding. The coordinator holds its own copy of the picker value, so
 * the binding stays reachable after that value is gone.
 */
#include "DocumentPicker.h"

#include <QFile>

namespace qv::pickers {

std::shared_ptr<DocumentPicker::Coordinator> DocumentPicker::makeCoordinator() const {
    return std::make_shared<Coordinator>(*this);
}

std::shared_ptr<photos::DocumentPickerViewController> DocumentPicker::makeUIViewController(
    std::shared_ptr<Coordinator> coordinator) const {
    auto picker = std::make_shared<photos::DocumentPickerViewController>(
        QStringList{QString::fromLatin1(photos::kTypeImage)}, true);
    picker->allowsMultipleSelection = false;
    picker->delegate = std::move(coordinator);
    return picker;
}

void DocumentPicker::Coordinator::documentPicker(photos::DocumentPickerViewController&,
                                                 const QStringList& urls) {
    if (urls.isEmpty()) return;
    QFile file(urls.first());
    QImage image;
    if (file.open(QIODevice::ReadOnly)) image = QImage::fromData(file.readAll());
    // If the open fails, the image stays null, as it does for undecodable data, so both cases
    // write no image.
    parent.image.setWrappedValue(image.isNull() ? std::nullopt : std::optional<QImage>(image));
}

}  // namespace qv::pickers
