/*
 * Makes the photo-library video picker and the coordinator that imports its pick. picker() closes
 * the sheet and asks the first result's provider for a movie file. importPickedFile() then copies
 * that file under its own name into the folder that VideoFileManager gives. Only the main queue
 * writes the parent's bindings: the copy's path on success, or an alert on failure.
 */
#include "VideoPicker.h"

#include <QFileInfo>

#include "VideoFileManager.h"
#include "foundation/Console.h"
#include "foundation/FileManager.h"
#include "foundation/MainQueue.h"

namespace qv::pickers {

std::shared_ptr<VideoPicker::VideoCoordinator> VideoPicker::makeCoordinator() const {
    return std::make_shared<VideoCoordinator>(*this);
}

photos::PickerConfiguration VideoPicker::makeConfiguration() {
    photos::PickerConfiguration configuration;
    configuration.filter = photos::PickerConfiguration::Filter::videos;
    // One video at most, so only the first result is ever used.
    configuration.selectionLimit = 1;
    configuration.preferredAssetRepresentationMode =
        photos::PickerConfiguration::AssetRepresentationMode::current;
    return configuration;
}

std::shared_ptr<photos::PickerViewController> VideoPicker::makeUIViewController(
    std::shared_ptr<VideoCoordinator> coordinator) const {
    auto picker = std::make_shared<photos::PickerViewController>(makeConfiguration());
    picker->delegate = std::move(coordinator);
    return picker;
}

void VideoPicker::VideoCoordinator::picker(photos::PickerViewController& picker,
                                           std::vector<photos::PickerResult> results) {
    picker.dismiss();
    if (results.empty()) return;
    const std::shared_ptr<photos::ItemProvider> provider = results.front().itemProvider;
    // The same type identifier is used for the check and for the load, so a provider that has no
    // movie item is never asked to load one.
    const QString movie = QString::fromLatin1(photos::kTypeMovie);
    if (!provider || !provider->hasItemConformingToTypeIdentifier(movie)) return;
    // The completion holds the coordinator, so a copy that ends after the sheet has gone still
    // reaches the bindings.
    provider->loadFileRepresentation(
        movie, [self = shared_from_this()](std::optional<QString> url,
                                           std::optional<photos::ItemError> error) {
            self->importPickedFile(url, error);
        });
}

void VideoPicker::VideoCoordinator::importPickedFile(
    const std::optional<QString>& url, const std::optional<photos::ItemError>& /*error*/) {
    // Without a file, nothing is posted, neither a path nor an alert.
    if (!url) return;
    foundation::debugPrint(*url);
    // The last component and its extension; a name that only starts with a dot has none.
    const QString name = QFileInfo(*url).fileName();
    // For example, a source file clip.MOV gives dot 4 and extension MOV, so the output is asked
    // for with clip.MOV and .MOV. A name such as .hidden gives dot 0 and an empty extension.
    const qsizetype dot = name.lastIndexOf('.');
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    const QString destination = VideoFileManager::makeOutputUrl(name, "." + extension);
    foundation::debugPrint(destination);

    std::optional<foundation::FileError> failure;
    // An earlier copy at the destination is removed first. If that removal fails, the copy is
    // skipped and the removal error becomes the alert.
    if (foundation::fileExists(destination)) failure = foundation::removeItem(destination);
    if (!failure) failure = foundation::copyItem(*url, destination);

    if (failure) {
        // The alert's title is the error's localized description. The binding and the title are
        // copied into the task, which therefore reads nothing from the coordinator.
        foundation::dispatchAsyncMain(
            [alert = parent.alert, title = failure->localizedDescription] {
                alert.setWrappedValue(AlertTypes::defaultButton(title));
            });
    } else {
        foundation::dispatchAsyncMain(
            [videoURL = parent.videoURL, destination] { videoURL.setWrappedValue(destination); });
    }
}

}  // namespace qv::pickers
