// One image file from the document browser, read and decoded at once, written through a binding.
// No screen presents it.
#pragma once

#include <QImage>
#include <QStringList>
#include <memory>
#include <optional>

#include "Binding.h"
#include "photos/Picker.h"

namespace qv::pickers {

struct DocumentPicker {
    Binding<std::optional<QImage>> image;

    class Coordinator;

    std::shared_ptr<Coordinator> makeCoordinator() const;
    std::shared_ptr<photos::DocumentPickerViewController> makeUIViewController(
        std::shared_ptr<Coordinator> coordinator) const;
};

class DocumentPicker::Coordinator : public photos::DocumentPickerDelegate {
  public:
    explicit Coordinator(DocumentPicker parent) : parent(std::move(parent)) {}
    const DocumentPicker parent;

    // Main thread, without a hop: the first file read whole and decoded; no image when it
    // cannot be read or decoded. An empty pick writes nothing.
    void documentPicker(photos::DocumentPickerViewController& picker,
                        const QStringList& urls) override;
};

}  // namespace qv::pickers
