// The document-browser picker for the one video to edit: the path of the platform's copy of the
// picked movie file goes to the home screen's video binding as it is.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "Binding.h"
#include "photos/Picker.h"

namespace qv::pickers {

struct DocumentVideoPicker {
    Binding<std::optional<QString>> videoURL;

    class Coordinator;

    std::shared_ptr<Coordinator> makeCoordinator() const;
    // Movie files, one at a time, as a copy that belongs to the application.
    std::shared_ptr<photos::DocumentPickerViewController> makeUIViewController(
        std::shared_ptr<Coordinator> coordinator) const;
};

class DocumentVideoPicker::Coordinator : public photos::DocumentPickerDelegate {
  public:
    explicit Coordinator(DocumentVideoPicker parent) : parent(std::move(parent)) {}
    const DocumentVideoPicker parent;

    // Main thread, at once: the first path, or none for an empty list. The file is neither
    // checked nor copied again, and the dialog closes by itself.
    void documentPicker(photos::DocumentPickerViewController& picker,
                        const QStringList& urls) override;
};

}  // namespace qv::pickers
