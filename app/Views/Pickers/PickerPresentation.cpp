/*
 * Bridges the QML sheets to the two video pickers. Each presentation makes a coordinator and a
 * controller once, at construction, and forwards the sheet's results to the controller. The
 * controller then hands them to its delegate.
 */
#include "PickerPresentation.h"

#include <QUrl>

namespace qv::pickers {

// The member order matters: coordinator_ is declared first, so it is already made when
// makeUIViewController receives it. If the members were swapped, the controller would get an empty
// delegate.
VideoPickerPresentation::VideoPickerPresentation(const VideoPicker& picker,
                                                 std::function<void()> dismiss)
    : coordinator_(picker.makeCoordinator()),
      controller_(picker.makeUIViewController(coordinator_)) {
    controller_->dismissHandler = std::move(dismiss);
}

void VideoPickerPresentation::finishPicking(const QVariantList& results) {
    // Kept by the call: dismissing may end this presentation while the coordinator answers.
    const auto controller = controller_;
    controller->finishPicking(photos::pickerResultsFromVariant(results));
}

DocumentVideoPickerPresentation::DocumentVideoPickerPresentation(const DocumentVideoPicker& picker)
    : coordinator_(picker.makeCoordinator()),
      controller_(picker.makeUIViewController(coordinator_)) {}

void DocumentVideoPickerPresentation::pickDocuments(const QVariantList& urls) {
    QStringList paths;
    for (const QVariant& url : urls) {
        paths << (url.metaType() == QMetaType::fromType<QUrl>() ? url.toUrl().toLocalFile()
                                                                : url.toString());
    }
    // Held for the call, as in finishPicking.
    const auto controller = controller_;
    controller->pickDocuments(paths);
}

}  // namespace qv::pickers
