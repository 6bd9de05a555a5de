/*
 * Decides whether a file is a movie or an image by its MIME type, and hands picked files to
 * callers through item providers. fileConformsToType maps a type identifier to a MIME prefix and
 * checks the file against it. ItemProvider's load methods do their checks on the shared work
 * queue, so their completions run on a worker thread. The picker controllers pass results or URLs
 * on to their delegates, and dismiss runs its handler once.
 */
#include "photos/Picker.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>

#include <mutex>

#include "foundation/WorkQueue.h"

namespace photos {

namespace {

// Any identifier other than these two maps to an empty prefix, for which fileConformsToType
// answers false.
QString mimePrefixFor(const QString& typeIdentifier) {
    if (typeIdentifier == QLatin1String(kTypeMovie)) return QStringLiteral("video/");
    if (typeIdentifier == QLatin1String(kTypeImage)) return QStringLiteral("image/");
    return {};
}

// Adds nothing to ItemProvider. forFile wraps each one in a shared_ptr, which the shared_from_this
// calls in the load methods need.
class FileItemProvider final : public ItemProvider {
  public:
    explicit FileItemProvider(QString path) : ItemProvider(std::move(path)) {}
};

}  // namespace

// With byNameOnly only the extension is consulted; otherwise Qt's default matching may also look
// at the contents. A type matches when its own name or any of its ancestors starts with the
// prefix.
bool fileHasMimePrefix(const QString& path, const QString& prefix, bool byNameOnly) {
    // Qt's MIME database locks inside a library the thread checker cannot see; lookups from
    // several threads take this lock too, so that the hand-over is visible.
    static std::mutex lookups;
    std::lock_guard lock(lookups);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(
        path, byNameOnly ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    if (mime.name().startsWith(prefix)) return true;
    for (const QString& ancestor : mime.allAncestors())
        if (ancestor.startsWith(prefix)) return true;
    return false;
}

bool fileConformsToType(const QString& path, const QString& typeIdentifier) {
    const QString prefix = mimePrefixFor(typeIdentifier);
    // A missing path or a directory fails before any MIME lookup.
    if (prefix.isEmpty() || !QFileInfo(path).isFile()) return false;
    return fileHasMimePrefix(path, prefix, false);
}

// Filters for a file dialog; an unknown identifier allows all files.
QStringList nameFiltersForType(const QString& typeIdentifier) {
    if (typeIdentifier == QLatin1String(kTypeMovie))
        return {QStringLiteral("Movies (*.mov *.mp4 *.m4v *.mkv *.avi *.webm *.mpg *.mpeg *.3gp)")};
    if (typeIdentifier == QLatin1String(kTypeImage))
        return {
            QStringLiteral("Images (*.png *.jpg *.jpeg *.heic *.webp *.gif *.bmp *.tif *.tiff)")};
    return {QStringLiteral("All files (*)")};
}

std::shared_ptr<ItemProvider> ItemProvider::forFile(QString path) {
    return std::make_shared<FileItemProvider>(std::move(path));
}

bool ItemProvider::hasItemConformingToTypeIdentifier(const QString& typeIdentifier) const {
    return fileConformsToType(path_, typeIdentifier);
}

void ItemProvider::loadFileRepresentation(const QString& typeIdentifier,
                                          FileCompletion completion) {
    // The checks run when the task runs, not when the item was picked, so a file removed or
    // changed in the meantime is reported then. On success the completion gets the file's own
    // path, not a copy.
    foundation::WorkQueue::shared().async(
        [self = shared_from_this(), typeIdentifier, completion = std::move(completion)] {
            if (!QFileInfo(self->path_).isFile()) {
                completion(std::nullopt,
                           ItemError{QString("The file \u201C%1\u201D is no longer available.")
                                         .arg(QFileInfo(self->path_).fileName())});
            } else if (!self->hasItemConformingToTypeIdentifier(typeIdentifier)) {
                completion(std::nullopt,
                           ItemError{QString("The file \u201C%1\u201D is not of the type %2.")
                                         .arg(QFileInfo(self->path_).fileName(), typeIdentifier)});
            } else {
                completion(self->path_, std::nullopt);
            }
        });
}

bool ItemProvider::canLoadImage() const {
    return hasItemConformingToTypeIdentifier(QLatin1String(kTypeImage));
}

// Decodes the whole file at full size with its orientation applied. On failure the reader's error
// text is passed to the completion.
void ItemProvider::loadImage(ImageCompletion completion) {
    foundation::WorkQueue::shared().async(
        [self = shared_from_this(), completion = std::move(completion)] {
            QImageReader reader(self->path_);
            reader.setAutoTransform(true);
            QImage image = reader.read();
            if (image.isNull()) {
                completion(std::nullopt, ItemError{reader.errorString()});
            } else {
                completion(std::move(image), std::nullopt);
            }
        });
}

// Drops values that are not PickerResult and results without a provider, so the list can be
// shorter than its input.
std::vector<PickerResult> pickerResultsFromVariant(const QVariantList& list) {
    std::vector<PickerResult> results;
    for (const QVariant& value : list) {
        if (value.metaType() != QMetaType::fromType<PickerResult>()) continue;
        PickerResult result = value.value<PickerResult>();
        if (result.itemProvider) results.push_back(std::move(result));
    }
    return results;
}

// The handler runs at most once, however often dismiss is called.
void PickerViewController::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    if (dismissHandler) dismissHandler();
}

void PickerViewController::finishPicking(std::vector<PickerResult> results) {
    // Held for the call: a delegate may drop the controller while it answers.
    if (const auto d = delegate) d->picker(*this, std::move(results));
}

void DocumentPickerViewController::pickDocuments(const QStringList& urls) {
    if (const auto d = delegate) d->documentPicker(*this, urls);
}

}  // namespace photos
